/*
 * Last page of the wizard, which turns the shared result and reader records into a sentence and a
 * list.
 */
#pragma once

#include "NetworkSettingsData.h"
#include "gui/wizards/WizPageBase.h"

class QLabel;
class QStandardItemModel;
class QTreeView;

class CPageNetworkSettingsFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 427;
  explicit CPageNetworkSettingsFinish(NetworkSettingsData& data);
  int OnSetActive() override;
  int OnWizardBack() override { return -1; }

protected:
  void OnInitPage() override;

private:
  NetworkSettingsData& m_data;
  /* These three are null until OnInitPage; the page owns them as their Qt parent. */
  QLabel* m_result = nullptr;
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
};
