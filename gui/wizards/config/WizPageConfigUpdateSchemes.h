// The time-scheme update page of the configuration wizard: reads the readers' time schemes
// and user groups and writes the program's 16 time schemes into them (the new readers of a
// simple run, else every found reader); a reader that refused a write shows so in its row
// and in the page's closing text. The reads and writes wait on the line on a worker while
// the rows show how far each reader is; meanwhile the wizard offers no button and shows the
// busy cursor. Without time schemes the page is never shown.
#pragma once

#include "ConfigPageBase.h"
#include "gui/wizards/WizardValueStore.h"

#include "gui/shell/automation/ProcessEventBase.h"
#include "gui/shell/base/BackgroundCall.h"
#include "platform/base/Types.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Interfaces.h"
#include "platform/com/OleAuto.h"

#include <QList>
#include <QPixmap>

#include "QuarnAPI.h"

#include <memory>
#include <vector>

class CProgressListViewCtrl;
class CTimeSchemeInfo;
class QLabel;
class QStandardItemModel;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CWizPageConfigUpdateSchemes : public CConfigPageBase, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  CWizPageConfigUpdateSchemes(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigUpdateSchemes() override;

  bool IsDone() const { return m_done; }
  // Next was pressed and the readers are being read and written.
  bool IsUpdating() const { return m_updating; }

  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;

protected:
  void OnInitPage() override;

private:
  // A reader of the update and its row.
  struct Target {
    CComPtr<IProximityReader> reader;
    int row = -1;
  };

  CWizardValueStore::ReaderList Readers() const;
  // The update runs reader by reader, each step's reader commands on the worker and the rows,
  // the sinks and the texts on this thread.
  void Update();
  void UpdateNext();
  void ReadGroups(const Target& target, CComPtr<IUserDatabase> users);
  void WriteSchemes(const Target& target);
  void ReaderWritten(const Target& target, bool written);
  void FinishUpdate();
  // Runs work on the worker and what it returns afterwards here; both here when no worker
  // could be made.
  void OnWorker(quarn::shell::CBackgroundCall::Work work);
  int RowOfSerialNumber(LONG serial) const;
  // The row of a reader of the update, found by the object (no reader command).
  int RowOf(IProximityReader* reader) const;

  bool m_done = false;
  bool m_updating = false;
  bool m_failed = false;
  std::shared_ptr<CTimeSchemeInfo> m_schemes;  // read by the worker while it writes
  std::vector<Target> m_targets;
  size_t m_next = 0;
  QList<QPixmap> m_images;
  CProgressListViewCtrl* m_list = nullptr;
  QStandardItemModel* m_rows = nullptr;
  QLabel* m_status = nullptr;
  // The reader commands of the update: they wait on the line. Left to end on its own when
  // the page goes.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
};
