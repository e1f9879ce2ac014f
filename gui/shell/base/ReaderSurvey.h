// A pane's survey of its readers: the facts a pane needs of them (names, logged-on state,
// databases, counts) may each wait behind another thread's exchange, so they are asked on a
// worker and handed to the GUI thread. A dropped survey (the pane left or gone) goes on
// without the pane and its result is discarded.
#pragma once

#include "BackgroundCall.h"
#include "ReaderLogon.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quarn::shell {

// What every survey does whatever its facts: its worker, its chain of reader logons and the
// dropping of both.
class CReaderSurveyBase {
public:
  // One for each reader: why it is not logged on after its logon (None: it is).
  using LoggedOn = std::vector<ReaderFailure>;

  CReaderSurveyBase(const CReaderSurveyBase&) = delete;
  CReaderSurveyBase& operator=(const CReaderSurveyBase&) = delete;

  // From a start until its result has run, the logons' dialogs included.
  bool IsRunning() const { return m_call->IsRunning() || m_loggingOn; }
  // Lets a running survey go; its result is dropped (a logon dialog on screen stays, and
  // nothing follows it).
  void Drop();

protected:
  CReaderSurveyBase();
  ~CReaderSurveyBase();

  // Runs work on the worker and its result on the GUI thread; when no worker can be made,
  // both here, as the read must go on.
  void Run(CBackgroundCall::Work work);
  // Logs the readers on one after another in their order, each as EnsureReaderLoggedOn does
  // for a record made of it (its dialog when showDialog): the record's identity and the
  // logon's reader commands on the worker, the record and the dialog on the GUI thread.
  // Then runs done with whether each reader is logged on.
  void LogOnReaders(std::vector<CComPtr<IProximityReader>> readers, bool showDialog, const ReaderLogonContext& context,
                    std::function<void(LoggedOn&)> done);

private:
  struct LogonChain;
  void LogOnNext(const std::shared_ptr<LogonChain>& chain);

  std::unique_ptr<CBackgroundCall> m_call = std::make_unique<CBackgroundCall>();
  // What a chain's next step checks: a dropped or gone survey's chain stops.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
  bool m_loggingOn = false;
};

template <class Facts>
class CReaderSurvey : public CReaderSurveyBase {
public:
  using Work = std::function<std::vector<Facts>()>;
  using Done = std::function<void(std::vector<Facts>&)>;

  CReaderSurvey() = default;

  // Runs work on a worker and done with its facts on the GUI thread. The caller starts no
  // survey while one runs.
  void Start(Work work, Done done)
  {
    Run([work, done]() -> CBackgroundCall::Done {
      auto facts = std::make_shared<std::vector<Facts>>(work());
      return [done, facts] { done(*facts); };
    });
  }

  // Logs on the readers of the facts that are not (LogOnReaders), then asks each reader
  // logged on here for its facts again on the worker (Facts::LoggedOnHere) and runs done
  // with the facts; a reader that could not be logged on keeps loggedOn false and is told why
  // (Facts::logonFailure). Without such readers done runs at once.
  void LogOnThen(std::vector<Facts> facts, bool showDialog, const ReaderLogonContext& context, Done done)
  {
    std::vector<CComPtr<IProximityReader>> readers;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < facts.size(); ++i)
      if (facts[i].reader && !facts[i].loggedOn) {
        readers.push_back(facts[i].reader);
        at.push_back(i);
      }
    if (readers.empty()) {
      done(facts);
      return;
    }
    auto held = std::make_shared<std::vector<Facts>>(std::move(facts));
    LogOnReaders(std::move(readers), showDialog, context, [this, held, at, done](LoggedOn& loggedOn) {
      std::vector<std::size_t> here;
      for (std::size_t k = 0; k < at.size(); ++k) {
        (*held)[at[k]].logonFailure = loggedOn[k];
        if (loggedOn[k] == ReaderFailure::None)
          here.push_back(at[k]);
      }
      if (here.empty()) {
        done(*held);
        return;
      }
      Start(
          [held, here] {
            for (std::size_t i : here)
              (*held)[i].LoggedOnHere();
            return *held;
          },
          done);
    });
  }
};

}  // namespace quarn::shell
