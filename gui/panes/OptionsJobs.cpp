/*
 * Runs the scheduler's commands on workers, strictly one request after another. Each request takes
 * a turn number on the caller's thread before its worker starts; the worker waits until that
 * number is served, runs its commands and gives the turn up, then returns a function that delivers
 * the outcome. Reads deliver theirs into the state and times of COptionsJobs and emit
 * StateChanged, while changes touch nothing of the object and only report a failure. Every turn
 * taken must be ended, even when no worker starts, or all later requests wait forever.
 */
#include "OptionsJobs.h"

#include "PaneTextIds.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ResourceText.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace quarn::panes {

using namespace quarn::panes::text;

namespace {

// The turns of the scheduler's commands: taken on the window's thread when the work is asked
// for (never waiting), waited for on the worker.
class CSchedulerTurns {
public:
  static std::uint64_t Take()
  {
    std::lock_guard lock(s_mutex);
    return s_next++;
  }
  static void Wait(std::uint64_t turn)
  {
    std::unique_lock lock(s_mutex);
    // The condition is tested under the mutex before sleeping, so a turn that was served before
    // its worker got here is not missed.
    s_changed.wait(lock, [turn] { return s_serving == turn; });
  }
  // The turn is over (or its work never started): the next one goes.
  static void End(std::uint64_t turn)
  {
    std::lock_guard lock(s_mutex);
    // Turns may end out of order. With 3 being served and the worker of 4 not started, End(4) only
    // stores 4; End(3) then removes 3 and 4 and moves on to 5.
    s_ended.insert(turn);
    while (s_ended.erase(s_serving) > 0)
      ++s_serving;
    // All waiters share one condition variable but wait for different turns, so waking just one
    // could wake the wrong one.
    s_changed.notify_all();
  }

private:
  static inline std::mutex s_mutex;
  static inline std::condition_variable s_changed;
  static inline std::uint64_t s_next = 0;
  static inline std::uint64_t s_serving = 0;
  static inline std::set<std::uint64_t> s_ended;
};

// The worker's turn, from its start to its end.
struct SchedulerTurn {
  explicit SchedulerTurn(std::uint64_t turn) : turn(turn) { CSchedulerTurns::Wait(turn); }
  ~SchedulerTurn() { CSchedulerTurns::End(turn); }
  // A copy would end the turn when it is destroyed, while the original's commands may still be
  // running.
  SchedulerTurn(const SchedulerTurn&) = delete;
  SchedulerTurn& operator=(const SchedulerTurn&) = delete;
  std::uint64_t turn;
};

}  // namespace

COptionsJobs::COptionsJobs(std::shared_ptr<ITaskScheduler> scheduler, QObject* parent)
  : QObject(parent), m_scheduler(std::move(scheduler))
{
}

COptionsJobs::~COptionsJobs()
{
  quarn::shell::CBackgroundCall::Leave(std::move(m_read));
}

void COptionsJobs::Read()
{
  // One read per object: a failed or timed-out one is not repeated.
  if (m_state != State::NotRead)
    return;
  if (!m_scheduler) {
    m_state = State::NoScheduler;
    emit StateChanged();
    return;
  }
  struct Answer {
    SchedulerResult result = SchedulerResult::Ok;
    std::map<QString, QTime> times;
  };
  // Taken before the worker starts, so the order of the requests counts and not the order in which
  // workers get going.
  const std::uint64_t turn = CSchedulerTurns::Take();
  m_read = std::make_unique<quarn::shell::CBackgroundCall>();
  m_state = State::Reading;
  // The worker uses its own copies of the scheduler pointer and the names; this is only passed on
  // to the returned function.
  const bool started = m_read->Start(
      [this, turn, scheduler = m_scheduler, names = m_names]() -> quarn::shell::CBackgroundCall::Done {
        auto answer = std::make_shared<Answer>();
        {
          // The inner block ends the turn before the result is delivered, so the next request need
          // not wait for that.
          SchedulerTurn held(turn);
          answer->result = StartSchedulerService(scheduler.get());
          for (const QString& name : names) {
            if (answer->result != SchedulerResult::Ok)
              break;
            bool exists = false;
            int hour = 0;
            int minute = 0;
            answer->result = ReadScheduledTaskTime(scheduler.get(), name, &exists, &hour, &minute);
            if (exists)
              answer->times[name] = QTime(hour, minute);
          }
        }
        return [this, answer] {
          m_state = answer->result == SchedulerResult::Ok         ? State::Read
                    : answer->result == SchedulerResult::TimedOut ? State::TimedOut
                                                                  : State::Failed;
          // Times are kept only from a complete read: if the first job is found and the second
          // times out, Time() finds neither.
          if (m_state == State::Read)
            m_times = answer->times;
          emit StateChanged();
        };
      });
  // Without a worker no SchedulerTurn exists to end the turn.
  if (!started) {
    CSchedulerTurns::End(turn);
    m_state = State::Failed;
  }
  emit StateChanged();
}

std::optional<QTime> COptionsJobs::Time(const QString& name) const
{
  const auto it = m_times.find(name);
  return it == m_times.end() ? std::nullopt : std::optional<QTime>(it->second);
}

QString COptionsJobs::StateText() const
{
  switch (m_state) {
  case State::NotRead:
  case State::Read:
  case State::NoScheduler:
    return QString();
  case State::Reading:
    return quarn::shell::ResourceString(kSchedulerReading);
  case State::TimedOut:
    return quarn::shell::ResourceString(kSchedulerReadNoAnswer, static_cast<long>(kSchedulerCommandSeconds));
  case State::Failed:
    return quarn::shell::ResourceString(kSchedulerReadFailed);
  }
  return QString();
}

void COptionsJobs::WriteLeft(const QString& name, const QString& comment, const QString& parameters, QTime time,
                             quarn::shell::IMessageBoxService* messages)
{
  ChangeLeft([name, comment, parameters, time](
                 ITaskScheduler* scheduler) { return WriteScheduledTask(scheduler, name, comment, parameters, time); },
             false, messages);
}

void COptionsJobs::RemoveLeft(const QString& name, quarn::shell::IMessageBoxService* messages)
{
  ChangeLeft([name](ITaskScheduler* scheduler) { return DeleteScheduledTask(scheduler, name); }, true, messages);
}

// The worker may outlast this object, so it captures copies and never this; messages is a plain
// pointer and must stay valid until the outcome is told.
void COptionsJobs::ChangeLeft(std::function<SchedulerResult(ITaskScheduler*)> change, bool removal,
                              quarn::shell::IMessageBoxService* messages)
{
  const std::uint64_t turn = CSchedulerTurns::Take();
  const bool started = quarn::shell::CBackgroundCall::StartLeft([turn, scheduler = m_scheduler,
                                                                 change = std::move(change), removal,
                                                                 messages]() -> quarn::shell::CBackgroundCall::Done {
    SchedulerResult result = SchedulerResult::Failed;
    {
      SchedulerTurn held(turn);
      result = change(scheduler.get());
    }
    return [result, removal, messages] {
      if (messages)
        TellScheduledTaskFailure(*messages, result, removal);
    };
  });
  if (!started) {
    CSchedulerTurns::End(turn);
    if (messages)
      TellScheduledTaskFailure(*messages, SchedulerResult::Failed, removal);
  }
}

}  // namespace quarn::panes
