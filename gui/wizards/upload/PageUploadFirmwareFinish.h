#pragma once

#include "gui/wizards/WizardValueStore.h"
#include "gui/wizards/WizPageBase.h"

#include <memory>

class QLabel;
class QStandardItemModel;
class QTreeView;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CPageUploadFirmwareFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 443;
  CPageUploadFirmwareFinish(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardFinish() override;

protected:
  void OnInitPage() override;

private:
  quarn::shell::AppContext& m_context;
  // The current reader's logon at Finish, on a worker; the sheet closes once it is over.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_logonCall;
  bool m_loggedOn = false;
  QLabel* m_finalError = nullptr;
  QLabel* m_summary = nullptr;
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
};
