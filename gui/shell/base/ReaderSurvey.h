// A pane's survey of its readers: the facts a pane needs of them (names, logged-on state,
// databases, counts) may each wait behind another thread's exchange, so they are asked on a
// worker and handed to the GUI thread. A dropped survey (the pane left or gone) goes on
// without the pane and its result is discarded.
#pragma once

#include "BackgroundCall.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quarn::shell {

template <class Facts>
class CReaderSurvey {
public:
  using Work = std::function<std::vector<Facts>()>;
  using Done = std::function<void(std::vector<Facts>&)>;

  CReaderSurvey() = default;
  ~CReaderSurvey() { CBackgroundCall::Leave(std::move(m_call)); }
  CReaderSurvey(const CReaderSurvey&) = delete;
  CReaderSurvey& operator=(const CReaderSurvey&) = delete;

  bool IsRunning() const { return m_call && m_call->IsRunning(); }

  // Runs work on a worker and done with its facts on the GUI thread. The caller starts no
  // survey while one runs; when no worker can be made the readers are asked here, as the
  // read must go on.
  void Start(Work work, Done done)
  {
    const bool started = m_call->Start([work, done]() -> CBackgroundCall::Done {
      auto facts = std::make_shared<std::vector<Facts>>(work());
      return [done, facts] { done(*facts); };
    });
    if (!started) {
      std::vector<Facts> facts = work();
      done(facts);
    }
  }

  // Lets a running survey go; its result is dropped.
  void Drop()
  {
    if (!IsRunning())
      return;
    CBackgroundCall::Leave(std::move(m_call));
    m_call = std::make_unique<CBackgroundCall>();
  }

private:
  std::unique_ptr<CBackgroundCall> m_call = std::make_unique<CBackgroundCall>();
};

}  // namespace quarn::shell
