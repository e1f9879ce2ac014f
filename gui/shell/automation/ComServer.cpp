#include "ComServer.h"

#include "AppContext.h"
#include "QuarnLib.h"
#include "WTLApplication.h"

#include "gui/shell/base/NetworkInfo.h"

#include "platform/com/Apartment.h"

#include <QCoreApplication>
#include <QTimer>

namespace quarn::shell {

namespace {

// A short grace after the last release, so that a client that creates its next object at
// once finds the server still there.
constexpr int kLastReleaseGraceMs = 1500;

// The network the objects answer for without an operator to choose one: the API's first.
std::unique_ptr<CNetworkInfo> FirstNetwork(::IApplication* api)
{
  CComPtr<::ICollection> networks;
  LONG count = 0;
  if (!api || FAILED(api->get_ReaderNetworks(&networks)) || !networks || FAILED(networks->get_Count(&count)) ||
      count <= 0)
    return nullptr;
  CComVariant first;
  if (FAILED(networks->get_FirstItem(&first)) || (first.vt != VT_DISPATCH && first.vt != VT_UNKNOWN) ||
      !first.punkVal)
    return nullptr;
  CComPtr<IReaderNetwork> network;
  if (FAILED(first.punkVal->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&network))))
    return nullptr;
  return std::make_unique<CNetworkInfo>(network);
}

}  // namespace

CProgramServer::CProgramServer()
    : m_server(std::make_unique<quarn::com::CLocalServer>(quarn::com::CApartment::Current()))
{
}

CProgramServer::~CProgramServer()
{
  Stop();
}

bool CProgramServer::Start(bool* servedElsewhere)
{
  bool elsewhere = true;
  for (const CLSID* clsid : {&quarnlib::CLSID_Application, &quarnlib::CLSID_AccountInfo}) {
    const HRESULT hr = m_server->Serve(*clsid);
    if (FAILED(hr))
      return false;
    elsewhere = elsewhere && hr == S_FALSE;
  }
  if (servedElsewhere)
    *servedElsewhere = elsewhere;
  return true;
}

void CProgramServer::Stop()
{
  m_server->Stop();
}

int RunComServerOnly(int idleTimeoutMs)
{
  AppContext context;
  context.MakeCurrent();
  context.oem = std::make_unique<COEMInfo>();
  context.oem->Read();
  std::u16string lastTried;
  LoadProgramLanguage(&lastTried);  // without it LoadString answers empty texts
  std::unique_ptr<CNetworkInfo> network;
  if (SUCCEEDED(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                 reinterpret_cast<void**>(&context.api)))) {
    network = FirstNetwork(context.api);
    context.currentNetwork = network.get();
  }

  CProgramServer server;
  bool servedElsewhere = false;
  if (!server.Start(&servedElsewhere))
    return 1;
  // Two clients that found no server at once each started one: the later one is not needed.
  if (servedElsewhere)
    return 0;
  quarn::com::CLocalServer& local = server.Server();
  QTimer ending;
  ending.setSingleShot(true);
  QObject::connect(&ending, &QTimer::timeout, [&local] {
    if (local.HeldObjectCount() == 0)
      QCoreApplication::quit();
  });
  local.SetLastReleaseCallback([&ending] { ending.start(kLastReleaseGraceMs); });
  // A start that no client follows ends too.
  ending.start(idleTimeoutMs);
  const int result = QCoreApplication::exec();
  server.Stop();
  context.currentNetwork = nullptr;
  network.reset();
  context.api.Release();
  return result;
}

}  // namespace quarn::shell
