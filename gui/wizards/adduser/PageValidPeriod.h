/*
 * Wizard page for the period in which a user is valid, with a date and a time picker for each
 * bound.
 */
#pragma once

#include "AddUserData.h"
#include "gui/wizards/WizPageBase.h"

class CNoteCtrl;
class QDateEdit;
class QRadioButton;
class QTimeEdit;

class CPageValidPeriod : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 453;
  explicit CPageValidPeriod(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  /* Enables the pickers and shows the note only for a limited period. */
  void EnablePeriod();
  /* Keeps the end at or after the start. */
  void DateChanged();

  AddUserData& m_data;
  QRadioButton* m_always = nullptr;
  QRadioButton* m_between = nullptr;
  QDateEdit* m_fromDate = nullptr;
  QTimeEdit* m_fromTime = nullptr;
  QDateEdit* m_toDate = nullptr;
  QTimeEdit* m_toTime = nullptr;
  CNoteCtrl* m_note = nullptr;
};
