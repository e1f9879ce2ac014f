// Simulated readers with event logs and card holders behind the real API, the English
// texts for the program and the API, and the GUI thread as the COM apartment, for the
// tests of the events pane and of the collection export.
#pragma once

#include "EnglishTexts.h"
#include "SimulatedReaders.h"

#include "ComEventLoop.h"

#include "api/objects/Event.h"
#include "api/objects/EventDatabase.h"
#include "api/objects/User.h"
#include "api/objects/UserDatabase.h"
#include "api/objects/UserGroup.h"
#include "api/objects/TimeBlock.h"
#include "api/objects/TimeScheme.h"
#include "LanguageLibrary.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

namespace quarn::test {

// Reader clock seconds (since 2000-01-01) of a local date and time.
inline DWORD ReaderSeconds(int year, int month, int day, int hour = 0, int minute = 0)
{
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  DATE date = 0;
  SystemTimeToVariantTime(&t, &date);
  return static_cast<DWORD>(std::llround((date - 36526.0) * 86400.0));
}

inline DATE LocalDate(int year, int month, int day, int hour = 0, int minute = 0)
{
  return 36526.0 + ReaderSeconds(year, month, day, hour, minute) / 86400.0;
}

class EventsReadersTest : public SimulatedReadersTest {
protected:
  void SetUp() override
  {
    SimulatedReadersTest::SetUp();
    m_more = {RegisterClassObject<CEventDatabase>(), RegisterClassObject<CEvent>(),
              RegisterClassObject<CUserDatabase>(),  RegisterClassObject<CUser>(),
              RegisterClassObject<CUserGroup>(),     RegisterClassObject<CTimeScheme>(),
              RegisterClassObject<CTimeBlock>()};
    RegisterProgId(CLSID_Event, u"QuarnAPI.Event.1");
    RegisterProgId(CLSID_User, u"QuarnAPI.User.1");
    // The API's texts: the built English module.
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    const std::string path = std::string(QUARN_LANG_0409_DIR) + "/../x";
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"LanguagePath", quarn::platform::Utf8ToUtf16(path).c_str()));
    ASSERT_TRUE(LoadLanguageLibrary());
    ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
  }
  void TearDown() override
  {
    quarn::shell::LeaveComEventLoop();
    m_app.Release();
    FreeLanguageLibrary();
    for (DWORD cookie : m_more)
      CoRevokeClassObject(cookie);
    SimulatedReadersTest::TearDown();
  }

  // A simulated reader with its access codes and name, to be found by Connect.
  static void SetUpReader(quarn::sim::CSimBus& bus, BYTE address, DWORD serial, const std::string& name)
  {
    bus.Update(address, [&](quarn::sim::CSimReader& r) {
      r.serialNumber = serial;
      r.installerPin = 1111;
      r.userPin = 2222;
      r.name = name;
    });
  }
  static void LogOn(IProximityReader* reader)
  {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, reader->Logon(llInstaller, 1111, VARIANT_FALSE, &ok));
    ASSERT_EQ(VARIANT_TRUE, ok);
  }

  // Runs the event loop until done() holds (or about 20 s pass).
  template <class Done>
  static bool PumpUntil(Done done)
  {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > 20000)
        return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  EnglishTexts m_texts;

private:
  std::vector<DWORD> m_more;
};

}  // namespace quarn::test
