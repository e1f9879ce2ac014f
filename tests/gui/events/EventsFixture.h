// Simulated readers with event logs and card holders behind the real API, the English
// texts for the program and the API, and the GUI thread as the COM apartment, for the
// tests of the events pane and of the collection export.
#pragma once

#include "GuiReaderFixture.h"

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

class EventsReadersTest : public GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    RegisterProgId(CLSID_Event, u"QuarnAPI.Event.1");
    RegisterProgId(CLSID_User, u"QuarnAPI.User.1");
    LoadApiTexts();
    DeliverEvents();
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
};

}  // namespace quarn::test
