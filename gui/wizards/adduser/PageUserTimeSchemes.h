/*
 * Wizard page that assigns a time scheme to the shared record, with a combo box driving a preview
 * grid.
 */
#pragma once

#include "AddUserData.h"
#include "gui/wizards/WizPageBase.h"

class CTimeZonesCtrl;
class QComboBox;

class CPageUserTimeSchemes : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 347;
  explicit CPageUserTimeSchemes(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  /* Redraws the grid from the scheme whose id the current row carries. */
  void ShowSelectedScheme();

  AddUserData& m_data;
  QComboBox* m_schemes = nullptr;
  CTimeZonesCtrl* m_grid = nullptr;
};
