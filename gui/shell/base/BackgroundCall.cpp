#include "BackgroundCall.h"

#include "platform/base/Sync.h"
#include "platform/base/Thread.h"
#include "platform/com/Apartment.h"
#include "platform/com/Com.h"

#include <QCoreApplication>

#include <atomic>
#include <memory>

namespace quarn::shell {

namespace {

std::atomic<int> g_leftRunning{0};

}  // namespace

// The receiver of a left call: it owns the call from then on and lives under the
// application, which deletes it (and so waits for the worker) if the worker outlives it.
class CBackgroundCall::Keeper : public QObject {
public:
  std::unique_ptr<CBackgroundCall> call;
};

CBackgroundCall::CBackgroundCall() : m_ownReceiver(std::make_unique<Keeper>())
{
  m_receiver = m_ownReceiver.get();
}

struct CBackgroundCall::Job {
  CBackgroundCall* owner;
  std::weak_ptr<CBackgroundCall*> alive;
  Work work;
};

CBackgroundCall::~CBackgroundCall()
{
  m_alive.reset();  // a result already queued is dropped
  if (m_thread) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    if (m_left)
      --g_leftRunning;
  }
}

void CBackgroundCall::Leave(std::unique_ptr<CBackgroundCall> call)
{
  if (!call || !call->m_thread || !call->m_ownReceiver)
    return;  // not running, or its receiver is its owner's: it ends here
  auto* keeper = static_cast<Keeper*>(call->m_ownReceiver.release());
  call->m_left = true;
  ++g_leftRunning;
  keeper->call = std::move(call);
  keeper->setParent(QCoreApplication::instance());
}

bool CBackgroundCall::StartLeft(Work work)
{
  auto call = std::make_unique<CBackgroundCall>();
  if (!call->Start(std::move(work)))
    return false;
  call->m_keepsResult = true;
  Leave(std::move(call));
  return true;
}

int CBackgroundCall::LeftRunning()
{
  return g_leftRunning.load();
}

bool CBackgroundCall::Start(Work work)
{
  if (m_thread || !work)
    return false;
  if (!m_alive)
    m_alive = std::make_shared<CBackgroundCall*>(this);
  auto* job = new Job{this, m_alive, std::move(work)};
  m_thread = CreateThread(nullptr, 0, &CBackgroundCall::Run, job, 0, nullptr);
  if (!m_thread) {
    delete job;
    return false;
  }
  return true;
}

DWORD CBackgroundCall::Run(void* parameter)
{
  std::unique_ptr<Job> job(static_cast<Job*>(parameter));
  const bool joined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  Done done = job->work();
  job->work = nullptr;  // what the work held goes inside the apartment
  if (joined)
    CoUninitialize();
  // The owner waits for this thread before it goes, so the receiver is alive here; the
  // queued result then checks that the owner still is.
  QMetaObject::invokeMethod(
      job->owner->m_receiver,
      [alive = std::move(job->alive), done = std::move(done)] {
        if (auto owner = alive.lock())
          (*owner)->Finish(done);
      },
      Qt::QueuedConnection);
  return 0;
}

void CBackgroundCall::Finish(const Done& done)
{
  // The worker has handed its result over and touches nothing of this object any more: its
  // handle is let go without waiting for its last steps (a worker not yet scheduled again on
  // a busy machine would hold the GUI thread).
  CloseHandle(m_thread);
  m_thread = nullptr;
  if (m_left) {
    // The call goes with its keeper; nobody waits for the result, which runs only when the
    // call was started left.
    --g_leftRunning;
    m_left = false;
    m_receiver->deleteLater();
    if (m_keepsResult && done)
      done();
    return;
  }
  if (done)
    done();
}

}  // namespace quarn::shell
