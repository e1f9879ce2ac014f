#include "ScheduledJobs.h"

#include "AppContext.h"
#include "DialogLauncher.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>

namespace quarn::shell {

int SynchronizeClocksJob(::IApplication* api)
{
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  if (!api || FAILED(api->SynchronizeClocks(&succeeded)))
    return 1;
  return succeeded == VARIANT_TRUE ? 0 : 1;
}

int ArchiveEventsJob(IDialogLauncher& dialogs, QWidget* owner)
{
  DialogRequest archive;
  archive.id = DialogId::ArchiveProgress;
  return dialogs.Run(owner, archive) == 1 ? 0 : 1;
}

CScheduledJobs::CScheduledJobs(CSingleInstance& instance, AppContext& context, IDialogLauncher& dialogs)
  : m_instance(instance), m_context(context), m_dialogs(dialogs), m_clockCall(std::make_unique<CBackgroundCall>(this))
{
  connect(&m_instance, &CSingleInstance::StartTask, this, &CScheduledJobs::OnStartTask);
}

CScheduledJobs::~CScheduledJobs()
{
  disconnect(&m_instance, nullptr, this, nullptr);
  // A clock job still running is not cut off either way: the readers it is setting get
  // their clocks, and its requester is told its result.
  const bool clockRunning = m_clockCall->IsRunning();
  m_clockCall.reset();  // waits for the worker; its queued result is dropped
  if (clockRunning && m_running) {
    QApplication::restoreOverrideCursor();
    Finish(*m_running, m_clockResult->load());
  }
}

void CScheduledJobs::EndAfterRunningJob()
{
  disconnect(&m_instance, nullptr, this, nullptr);
  // Jobs that came after the running one are not started: their requesters learn that the
  // program ended before telling a result.
  m_waiting.clear();
  if (!m_clockCall->IsRunning())
    return;
  QEventLoop loop;
  m_endLoop = &loop;
  loop.exec();
  m_endLoop = nullptr;
}

void CScheduledJobs::OnStartTask(int job, int ticket)
{
  m_waiting.emplace_back(job, ticket);
  RunNext();
}

void CScheduledJobs::RunNext()
{
  while (!m_running && !m_waiting.empty()) {
    const auto [job, ticket] = m_waiting.front();
    m_waiting.pop_front();
    m_running = ticket;
    if (!m_context.api || (job != 1 && job != 2)) {
      Finish(ticket, 1);
      continue;
    }
    if (job == 1) {
      Finish(ticket, ArchiveEventsJob(m_dialogs, m_context.mainFrame));
      continue;
    }
    CComPtr<::IApplication> api = m_context.api;
    auto result = std::make_shared<std::atomic<int>>(1);
    m_clockResult = result;
    const bool started = m_clockCall->Start([this, api, result, ticket]() -> CBackgroundCall::Done {
      *result = SynchronizeClocksJob(api);
      return [this, result, ticket] {
        QApplication::restoreOverrideCursor();
        Finish(ticket, result->load());
        if (m_endLoop) {
          m_endLoop->quit();
          return;
        }
        RunNext();
      };
    });
    if (!started) {
      Finish(ticket, 1);
      continue;
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
  }
}

void CScheduledJobs::Finish(int ticket, int result)
{
  m_running.reset();
  m_instance.FinishTask(ticket, result);
}

}  // namespace quarn::shell
