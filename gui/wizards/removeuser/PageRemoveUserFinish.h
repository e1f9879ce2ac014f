/*
 * Declares the finish page of the remove-user wizard, which works on the RemoveUserData shared by
 * the wizard's pages. It keeps only a reference, so that data must outlive the page.
 */
#pragma once

#include "RemoveUserData.h"
#include "gui/wizards/WizPageBase.h"

class QCheckBox;
class QLabel;
class QStandardItemModel;

class CPageRemoveUserFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 433;
  explicit CPageRemoveUserFinish(RemoveUserData& data);
  int OnSetActive() override;
  int OnWizardFinish() override;

protected:
  void OnInitPage() override;

private:
  RemoveUserData& m_data;
  QStandardItemModel* m_rows = nullptr;
  QLabel* m_summary = nullptr;
  QCheckBox* m_removeAnother = nullptr;
};
