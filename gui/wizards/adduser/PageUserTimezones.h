/*
 * Wizard page with three access radios, one for each plain user level. The level itself lives in
 * the shared record, not in the page.
 */
#pragma once

#include "AddUserData.h"
#include "gui/wizards/WizPageBase.h"

class QRadioButton;

class CPageUserTimezones : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 426;
  explicit CPageUserTimezones(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  AddUserData& m_data;
  QRadioButton* m_day = nullptr;
  QRadioButton* m_night = nullptr;
  QRadioButton* m_both = nullptr;
};
