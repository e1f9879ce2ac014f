// The configuration wizard's file-system change page: changes the readers picked on the
// choice page (CWizPageConfigSelectFileSystem) one after the other, each through the API's
// SetFileSystem, and shows the steps of each change.
//
// With "RestoreData" each reader is saved into a backup file before its change; a reader
// that cannot be saved is not changed. The backups of failed changes are kept and named in
// the closing message.
#pragma once

#include "ClockDeadline.h"
#include "ConfigPageBase.h"
#include "gui/wizards/PageRead.h"
#include "gui/wizards/WizardValueStore.h"

#include "gui/shell/automation/ProcessEventBase.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderInfo.h"
#include "platform/base/Types.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Interfaces.h"
#include "platform/com/OleAuto.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "QuarnAPI.h"

#include <memory>
#include <optional>
#include <vector>

class CProgressListViewCtrl;
class CReaderInfo;
class QLabel;
class QStandardItemModel;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CWizPageConfigFileSystem : public CConfigPageBase, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  static constexpr DWORD kLogonPauseMs = 1100;
  static constexpr DWORD kClockPauseMs = 500;

  CWizPageConfigFileSystem(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigFileSystem() override;

  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

  bool IsDone() const { return m_done; }
  bool IsChanging() const { return m_changing; }
  // The selected readers' layouts are being read.
  bool IsReading() const { return m_read.IsRunning(); }
  // The serial numbers of the readers whose change failed, in order.
  const std::vector<LONG>& FailedReaders() const { return m_failed; }
  const QStringList& KeptBackups() const { return m_keptBackups; }

protected:
  void OnInitPage() override;

private:
  // Reads the selected readers' layouts on the worker, then fills the list.
  void Read();
  void Fill(const CWizardValueStore::ReaderList& selected, const std::vector<int>& layouts);
  // The next reader of the selection, or the end of the change.
  void ChangeNext();
  // Saves the reader when its data is restored (on the worker), then starts its change.
  void ChangeReader(CReaderInfo& record);
  // Starts the reader's change on the worker (the start asks the reader for its layout).
  void StartChange(CReaderInfo& record, const QString& backup);
  void ChangeStarted(CReaderInfo& record, const QString& backup, HRESULT hr);
  // The running change's end, as its finished event tells it.
  void ChangeEnded(HRESULT result);
  void ReaderDone(int row, bool failed, UINT text);
  void FinishChange();
  int RowOf(LONG serial) const;
  void SetRow(int row, UINT text, int image);

  QLabel* m_status = nullptr;
  CProgressListViewCtrl* m_list = nullptr;
  QStandardItemModel* m_model = nullptr;
  QList<QPixmap> m_images;
  CWizardValueStore::ReaderList m_selected;  // held while the page runs through it
  CReaderInfo* m_position = nullptr;         // the reader being changed, or next
  int m_target = 0;
  bool m_restore = true;
  bool m_changing = false;
  bool m_done = false;
  bool m_removed = false;               // the failed readers have left their networks: Next goes on
  CComPtr<IProximityReader> m_running;  // the reader whose change runs
  bool m_starting = false;              // its start has not returned yet
  std::optional<HRESULT> m_endedEarly;  // its end, when it came before the start returned
  QString m_runningBackup;
  std::vector<LONG> m_failed;
  QStringList m_failedNames;
  QStringList m_keptBackups;
  CClockDeadline m_pause;
  // The reader commands of the change that wait on the line: logon, backup, clock.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
  CPageRead m_read{this};  // the selected readers' layouts
};
