#include "ComServer.h"

#include "AppContext.h"
#include "QuarnLib.h"
#include "WTLApplication.h"

#include "platform/base/Text.h"
#include "platform/com/Apartment.h"
#include "platform/com/Com.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace quarn::shell {

namespace {

// How long the server stays once no object is held: a client that creates its next object
// within this time finds the server still there.
constexpr int kLastReleaseGraceMs = 5000;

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
  std::u16string lastTried;
  LoadProgramLanguage(&lastTried);  // without it LoadString answers empty texts
  // No window: no OEM block, reader API, account or current network. The objects that need
  // them answer as the automation objects do without them (E_UNEXPECTED, E_FAIL for the API).

  CProgramServer server;
  bool servedElsewhere = false;
  if (!server.Start(&servedElsewhere)) {
    // No window to tell it in: whoever started the server learns why on its standard error.
    CComPtr<IErrorInfo> error;
    CComBSTR why;
    if (GetErrorInfo(0, &error) == S_OK && error)
      error->GetDescription(&why);
    std::fprintf(stderr, "Quarn: cannot serve automation clients%s%s\n", why.Length() ? ": " : "",
                 quarn::platform::Utf16ToUtf8(why.view()).c_str());
    return 1;
  }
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
  return result;
}

}  // namespace quarn::shell
