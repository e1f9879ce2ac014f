// The scheduled jobs: setting the clocks of all readers (run mode 2) and archiving their
// events (run mode 1), done by a scheduled run itself or by the interactive instance that
// the run handed its job to (CScheduledJobs).
#pragma once

#include "gui/shell/base/BackgroundCall.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

class QEventLoop;
class QWidget;

namespace quarn::shell {

class AppContext;
class CSingleInstance;
class IDialogLauncher;

// The clock job: the API's SynchronizeClocks; 0 when every reader's clock was set, else 1.
// It waits on the readers: never on the GUI thread of a window.
int SynchronizeClocksJob(::IApplication* api);
// The archive job: the archive progress dialog, modal over owner; 0 when the archive was
// made, else 1.
int ArchiveEventsJob(IDialogLauncher& dialogs, QWidget* owner);

// The jobs handed to the interactive instance, one at a time in the order they came, each
// result told back to its requester. The clock job's reader work runs on a worker, so a
// silent reader never holds the window; the program shows a busy cursor meanwhile (it
// stays usable). The archive runs in its progress dialog over the main window.
class CScheduledJobs : public QObject {
public:
  CScheduledJobs(CSingleInstance& instance, AppContext& context, IDialogLauncher& dialogs);
  // A clock job still running is waited for and its result told (EndAfterRunningJob
  // leaves nothing to wait for).
  ~CScheduledJobs() override;
  CScheduledJobs(const CScheduledJobs&) = delete;
  CScheduledJobs& operator=(const CScheduledJobs&) = delete;

  // From the start of a job until its result is told.
  bool IsRunning() const { return m_running.has_value(); }

  // The program is ending and its window is gone: no job starts any more, and a clock job
  // still running is not cut off (a write is never left half-way on the line) but runs to
  // its end, its result told to its requester. The event loop runs meanwhile, so the GUI
  // thread waits on nothing; this returns once no job runs.
  void EndAfterRunningJob();

private:
  void OnStartTask(int job, int ticket);
  void RunNext();
  void Finish(int ticket, int result);

  CSingleInstance& m_instance;
  AppContext& m_context;
  IDialogLauncher& m_dialogs;
  std::deque<std::pair<int, int>> m_waiting;  // job and ticket
  std::optional<int> m_running;               // the ticket of the job running
  // The running clock job's result, set on its worker (1 until it is done).
  std::shared_ptr<std::atomic<int>> m_clockResult;
  std::unique_ptr<CBackgroundCall> m_clockCall;
  QEventLoop* m_endLoop = nullptr;  // EndAfterRunningJob's, while it waits for the clock job
};

}  // namespace quarn::shell
