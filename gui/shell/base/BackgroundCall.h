// Reader work that may wait on a silent reader's time-outs, run away from the GUI thread:
// the work runs on a worker thread of the multithreaded apartment (API objects are
// free-threaded), and what it returns runs afterwards on the receiver's thread through the
// event loop, as the API's own workers report back. One call runs at a time.
#pragma once

#include "platform/base/Types.h"

#include <QObject>

#include <functional>
#include <memory>

namespace quarn::shell {

class CBackgroundCall {
public:
  // The result: runs on the receiver's thread once the work is done.
  using Done = std::function<void()>;
  using Work = std::function<Done()>;

  explicit CBackgroundCall(QObject* receiver) : m_receiver(receiver) {}
  // Waits for a running worker (its result is dropped), serving the apartment's incoming
  // calls meanwhile. The receiver must still be alive then.
  ~CBackgroundCall();
  CBackgroundCall(const CBackgroundCall&) = delete;
  CBackgroundCall& operator=(const CBackgroundCall&) = delete;

  // Starts work on a new worker; false (nothing started) while another call runs or when no
  // thread could be made. Whatever work captured lives on the worker until it ends.
  bool Start(Work work);
  // From Start until its result has run (or was dropped).
  bool IsRunning() const { return m_thread != nullptr; }

private:
  struct Job;
  static DWORD Run(void* parameter);
  void Finish(const Done& done);

  QObject* m_receiver;
  HANDLE m_thread = nullptr;
  std::shared_ptr<CBackgroundCall*> m_alive;  // what a queued result checks
};

}  // namespace quarn::shell
