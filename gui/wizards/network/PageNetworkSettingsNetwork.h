#pragma once

#include "NetworkSettingsData.h"
#include "gui/wizards/WizPageBase.h"

class QStandardItemModel;
class QTreeView;

class CPageNetworkSettingsNetwork : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 428;
  explicit CPageNetworkSettingsNetwork(NetworkSettingsData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  void Fill();
  // Loads the record of the selected row's port (port 0 without a selection).
  void LoadSelected();

  NetworkSettingsData& m_data;
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
};
