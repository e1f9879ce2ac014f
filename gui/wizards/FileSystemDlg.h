// The file-system dialog: the installer chooses a memory layout of the readers and writes it
// to the current reader or to every reader, keeping their users and parameters when asked.
// After the confirmation the layout list becomes a progress list with one row per reader.
//
// Its result is 1 when it is closed after a run in which every reader took the layout, 2 in
// every other case. A run with any failed reader ends as failed (whatever reader finished
// last), and the backups of the readers whose change failed are kept and named in the note.
// A reader already at the chosen layout counts as done at once.
#pragma once

#include "ReaderOpSupport.h"

#include "gui/shell/automation/ProcessEventBase.h"

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QDialog>
#include <QStringList>

#include <deque>
#include <map>
#include <vector>
#include <memory>

class CNoteCtrl;
class CProgressListViewCtrl;
class QCheckBox;
class QLabel;
class QPushButton;
class QStandardItemModel;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CFileSystemDlg : public QDialog, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 405;
  static constexpr int kClosedAfterSuccess = 1;
  static constexpr int kClosed = 2;
  // Role of the layout rows: drawn ghosted (the reader's current layout).
  static constexpr int kCurrentLayoutRole = Qt::UserRole + 1;

  // Reads the current reader's layout (unknown without a reader or when it cannot be read)
  // and its firmware version on a worker; the list waits for them (disabled meanwhile).
  explicit CFileSystemDlg(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  ~CFileSystemDlg() override;

  int CurrentLayout() const { return m_current; }
  bool ExtendedLayouts() const { return m_extended; }
  bool IsRunning() const { return m_running > 0 || m_starting; }
  // Whether the reader's layout and firmware version are being read.
  bool IsReadingReader() const;
  // The run has ended (successfully or not).
  bool IsDone() const { return m_done; }
  bool Succeeded() const { return m_done && !m_failed; }
  // The backups kept after failed changes.
  const QStringList& KeptBackups() const { return m_keptBackups; }

  // Escape and the window's close button act as the Cancel (or Close) button, and only
  // while it is enabled: a running change is not left behind.
  void reject() override;

protected:
  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

private:
  enum class State { Running, Succeeded, Failed };
  struct Entry {
    CComPtr<IUnknown> reader;
    int row = -1;
    QString backup;
    State state = State::Running;
  };

  // The entry of a reader whose change runs, for an event of a layout change; else null.
  Entry* RunningEntry(EProcessType type, IDispatch* source);
  void FillLayouts();
  // Takes the layout and the firmware version read of the current reader.
  void ReaderRead(int layout, LONG firmware);
  // The width the list's columns need.
  int ListWidth() const;
  void OnSelectionChanged();
  void OnOk();
  // A reader of the run as a worker read it.
  struct Target {
    CComPtr<IProximityReader> reader;
    QString name;
    LONG serial = -1;
  };
  void StartAll(const std::vector<Target>& targets);
  void StartOne(const Target& target);
  // The backups are read on a worker, one reader after the other (users and parameters at
  // the line's pace); each reader's layout changes once its backup is safe.
  void NextBackup();
  void BackedUp(IUnknown* key, const QString& path);
  // The layout changes start on a worker, one reader after the other (the start of a change
  // is an exchange with the reader).
  void ChangeLayout(Entry& entry);
  void NextChange();
  void LayoutChangeStarted(IUnknown* key, HRESULT hr);
  void Finish(Entry& entry, bool failed, UINT text);
  void EndIfDone();
  int SelectedLayout() const;

  quarn::shell::AppContext& m_context;
  int m_current = 255;
  bool m_extended = false;
  int m_newLayout = 0;
  bool m_restore = true;

  CProgressListViewCtrl* m_list = nullptr;
  QStandardItemModel* m_model = nullptr;
  QList<QPixmap> m_images;
  QLabel* m_usage = nullptr;
  QCheckBox* m_restoreBox = nullptr;
  QCheckBox* m_allReaders = nullptr;
  CNoteCtrl* m_note = nullptr;
  QLabel* m_currentLabel = nullptr;
  QLabel* m_currentValue = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;

  std::map<IUnknown*, Entry> m_run;          // by the reader's identity
  std::deque<CComPtr<IUnknown>> m_toBackUp;  // readers whose backup waits for the worker
  std::unique_ptr<quarn::shell::CBackgroundCall> m_backupCall;
  std::deque<CComPtr<IUnknown>> m_toChange;  // readers whose change waits for the worker
  std::unique_ptr<quarn::shell::CBackgroundCall> m_changeCall;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_startCall;  // the names of the run's readers
  std::unique_ptr<quarn::shell::CBackgroundCall> m_readCall;   // the reader's layout and firmware
  QStringList m_keptBackups;
  int m_running = 0;
  bool m_starting = false;
  bool m_failed = false;
  bool m_done = false;
};
