#pragma once

#include "ConfigPageBase.h"
#include "gui/wizards/WizardValueStore.h"

#include <memory>
#include <vector>

class CNetworkInfo;
class QComboBox;
class QListWidget;

namespace quarn::shell {
class AppContext;
}

class CWizPageConfigNetworks : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigNetworks(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigNetworks() override;
  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  // Lists the API's networks; the number of new ones, -1 without the collection.
  int Fill();
  // Writes every row's record (scan flag from its tick, the stored speed). Nothing when the
  // last fill could not list the networks: the stored records are kept as they are.
  void Save();

  QListWidget* m_list = nullptr;
  QComboBox* m_speed = nullptr;
  bool m_listed = false;                                  // the last fill had the API's networks
  std::vector<std::unique_ptr<CNetworkInfo>> m_networks;  // one per row
};
