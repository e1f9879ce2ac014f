// The GUI thread as the COM runtime's single-threaded apartment: calls that other threads
// queue for it (events of API workers, calls through proxies) are run by Qt's event loop.
#pragma once

class QObject;

namespace quarn::shell {

// Enters the calling thread's single-threaded apartment and hooks its call queue into the
// event loop of context's thread. False when the thread is in the multithreaded apartment.
// Call LeaveComEventLoop before context goes.
bool EnterComEventLoop(QObject* context);
void LeaveComEventLoop();

}  // namespace quarn::shell
