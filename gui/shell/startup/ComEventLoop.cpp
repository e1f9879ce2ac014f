#include "ComEventLoop.h"

#include "platform/com/Apartment.h"

#include <QMetaObject>
#include <QObject>

namespace quarn::shell {

namespace {

// Runs on the queuing thread: asks the context's thread to run the queue.
void OnWorkQueued(void* context)
{
  QMetaObject::invokeMethod(
      static_cast<QObject*>(context), [] { quarn::com::RunQueuedCalls(); }, Qt::QueuedConnection);
}

}  // namespace

bool EnterComEventLoop(QObject* context)
{
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return false;
  return SUCCEEDED(quarn::com::SetWorkQueuedCallback(&OnWorkQueued, context));
}

void LeaveComEventLoop()
{
  quarn::com::SetWorkQueuedCallback(nullptr, nullptr);
  quarn::com::RunQueuedCalls();
  CoUninitialize();
}

}  // namespace quarn::shell
