/*
 * Declares the finish page of the transfer wizard. It borrows the transfer data, and its widgets
 * and row model are null until OnInitPage, which must therefore run before OnSetActive.
 */
#pragma once

#include "TransferSettingsInfo.h"
#include "gui/wizards/WizPageBase.h"

class QLabel;
class QStandardItemModel;
class QTreeView;

class CPageTransferSettingsFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 438;
  explicit CPageTransferSettingsFinish(CTransferSettingsInfo& info);
  int OnSetActive() override;
  int OnWizardFinish() override;

protected:
  void OnInitPage() override;

private:
  CTransferSettingsInfo& m_info;
  QLabel* m_summary = nullptr;
  QTreeView* m_list = nullptr;
  QStandardItemModel* m_rows = nullptr;
};
