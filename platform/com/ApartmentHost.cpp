// The runtime's host apartment and the activation hook that honours threading models.
#include "Apartment.h"
#include "Proxy.h"

#include "platform/base/Sync.h"

#include <condition_variable>
#include <thread>

namespace quarn::com {

namespace {

struct Host {
  std::thread thread;
  HANDLE stop = nullptr;
  std::shared_ptr<CApartment> apartment;
};

std::mutex g_hostMutex;
Host* g_host = nullptr;

void HostMain(Host* host, std::mutex* readyMutex, std::condition_variable* ready, bool* started)
{
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    // Notified under the lock: the starter's variable lives on its stack and goes as soon as
    // it sees `started`.
    std::lock_guard lock(*readyMutex);
    host->apartment = CApartment::Current();
    *started = true;
    ready->notify_all();
  }
  // The apartment's wait pump serves the queued calls while this waits.
  WaitForSingleObject(host->stop, INFINITE);
  CoUninitialize();
}

}  // namespace

std::shared_ptr<CApartment> HostApartment()
{
  std::lock_guard lock(g_hostMutex);
  if (g_host)
    return g_host->apartment;
  auto host = std::make_unique<Host>();
  host->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!host->stop)
    return nullptr;
  std::mutex readyMutex;
  std::condition_variable ready;
  bool started = false;
  host->thread = std::thread(HostMain, host.get(), &readyMutex, &ready, &started);
  {
    std::unique_lock wait(readyMutex);
    ready.wait(wait, [&] { return started; });
  }
  g_host = host.release();
  return g_host->apartment;
}

void ShutdownHostApartment()
{
  Host* host;
  {
    std::lock_guard lock(g_hostMutex);
    host = std::exchange(g_host, nullptr);
  }
  if (!host)
    return;
  SetEvent(host->stop);
  host->thread.join();
  CloseHandle(host->stop);
  delete host;
}

void InstallApartmentActivation()
{
  static std::once_flag once;
  std::call_once(once, [] {
    auto previous = std::make_shared<ActivationHook>();
    *previous = SetActivationHook([previous](const ActivationRequest& request, void** ppv) -> HRESULT {
      auto create = [&](void** out) -> HRESULT {
        if (*previous)
          return (*previous)(request, out);
        return request.factory->CreateInstance(request.outer, *request.iid, out);
      };
      bool apartmentBound = request.model == ThreadingModel::Apartment || request.model == ThreadingModel::Main;
      if (!apartmentBound || CurrentApartmentType() == ApartmentType::SingleThreaded)
        return create(ppv);
      // Created outside an STA: the object lives in the host apartment.
      if (!ppv)
        return E_POINTER;
      *ppv = nullptr;
      if (request.outer)
        return CLASS_E_NOAGGREGATION;
      std::shared_ptr<CApartment> host = HostApartment();
      if (!host)
        return E_OUTOFMEMORY;
      return host->Call([&]() -> HRESULT {
        IUnknown* object = nullptr;
        HRESULT hr = create(reinterpret_cast<void**>(&object));
        if (FAILED(hr))
          return hr;
        hr = WrapForApartment(object, *request.iid, host, ppv);
        object->Release();
        return hr;
      });
    });
  });
}

}  // namespace quarn::com
