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
  // A call with a receiver of its own on this thread: its owner can go while it runs (Leave).
  CBackgroundCall();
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

  // Lets the call go without waiting for its worker: a running call's result is dropped and
  // the call goes once its worker has ended, at the latest with the application (which then
  // waits for it). Only a call with a receiver of its own is left running; any other waits
  // as its destructor does. The work must hold by value whatever it uses.
  static void Leave(std::unique_ptr<CBackgroundCall> call);
  // Starts work on a worker that belongs to nobody but the application: its result still runs
  // on the GUI thread through the event loop, whoever started it and whether or not that is
  // still there (work whose outcome must be told). The application waits for it only when it
  // ends, and then drops its result. Work and result hold by value whatever they use; the
  // result may start another. False when no thread could be made.
  static bool StartLeft(Work work);
  // Left calls whose workers still run.
  static int LeftRunning();

private:
  struct Job;
  static DWORD Run(void* parameter);
  void Finish(const Done& done);

  class Keeper;

  QObject* m_receiver;
  std::unique_ptr<QObject> m_ownReceiver;  // with the default constructor
  bool m_left = false;
  bool m_keepsResult = false;  // left, and its result runs all the same (StartLeft)
  HANDLE m_thread = nullptr;
  std::shared_ptr<CBackgroundCall*> m_alive;  // what a queued result checks
};

}  // namespace quarn::shell
