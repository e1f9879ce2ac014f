// Three simulated readers (addresses 1 to 3 on COM3: "Entrance", "Office", "Store") behind the
// real API, a program context over them with reader 1 as the current reader, and the GUI
// thread as the apartment the readers' events come to. Each reader's installer code is
// stored, so logons need no dialog; the logon dialog, when asked, is cancelled.
#pragma once

#include "EnglishTexts.h"
#include "FakeServices.h"
#include "SimulatedReaders.h"

#include "gui/shell/AppContext.h"
#include "gui/shell/ComEventLoop.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"

#include "api/objects/Event.h"
#include "api/objects/EventDatabase.h"
#include "api/objects/User.h"
#include "api/objects/UserDatabase.h"
#include "api/objects/UserGroup.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace quarn::test {

class ReaderOpTest : public SimulatedReadersTest {
protected:
  static constexpr SHORT kPort = 3;
  static constexpr LONG kCode = 1234;

  void SetUp() override
  {
    SimulatedReadersTest::SetUp();
    ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
    m_databaseClasses = {RegisterClassObject<CUserDatabase>(), RegisterClassObject<CUser>(),
                         RegisterClassObject<CUserGroup>(), RegisterClassObject<CEventDatabase>(),
                         RegisterClassObject<CEvent>()};
    ASSERT_TRUE(texts.Loaded());
    bus = &AddBus(kPort, {1, 2, 3});
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](quarn::sim::CSimReader& r) {
        r.serialNumber = 1000 + a;
        r.name = a == 1 ? "Entrance" : a == 2 ? "Office" : "Store";
        r.installerPin = kCode;
        r.userPin = 5678;
      });
    context.options = std::make_unique<COptionsInfo>();
    context.options->SynchronizeClock = false;
    context.options->SynchronizeClockAfterReset = false;
    context.messageBox = &messages;
    context.launcher = &launcher;
    auto account = std::make_shared<CLogonAccount>();
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
  }
  void TearDown() override
  {
    context.currentReader = nullptr;
    current.reset();
    context.api.Release();
    QCoreApplication::processEvents();
    quarn::shell::LeaveComEventLoop();
    for (DWORD cookie : m_databaseClasses)
      CoRevokeClassObject(cookie);
    SimulatedReadersTest::TearDown();
  }

  // Connects the API (after a test has set its readers up) and stores the installer code of
  // each reader.
  void Open()
  {
    context.api = Connect({kPort});
    for (BYTE a : {1, 2, 3}) {
      CReaderInfo record(Reader(kPort, a), 0);
      record.SetPassword(llInstaller, kCode);
      record.Save();
    }
    current = std::make_unique<CReaderInfo>(Reader(kPort, 1), 0);
    context.currentReader = current.get();
  }

  void Sim(BYTE address, const std::function<void(quarn::sim::CSimReader&)>& change)
  {
    ASSERT_TRUE(bus->Update(address, change)) << int(address);
  }
  template <class T>
  T FromSim(BYTE address, const std::function<T(quarn::sim::CSimReader&)>& read)
  {
    T value{};
    bus->Update(address, [&](quarn::sim::CSimReader& r) { value = read(r); });
    return value;
  }
  int Restarts(BYTE address)
  {
    return FromSim<int>(address, [](quarn::sim::CSimReader& r) { return r.restarts; });
  }

  // Waits until no reader's reset worker runs any more: its end event comes before the
  // worker is gone, and a reset asked for meanwhile is refused as already running.
  void ResetsOver()
  {
    for (BYTE a : {1, 2, 3})
      EXPECT_TRUE(Until([&] {
        ECollectingStatus status = csReady;
        return Reader(kPort, a)->get_IsResetting(&status) != S_OK || status == csReady;
      }));
  }

  // Waits (events running) until done; virtual time goes on as real time does.
  static bool Until(const std::function<bool()>& done, int milliseconds = 30000)
  {
    return QTest::qWaitFor(done, milliseconds);
  }
  void Advance(std::chrono::milliseconds time)
  {
    m_clock.clock().Advance(static_cast<std::uint64_t>(std::chrono::nanoseconds(time).count()));
  }

  template <class T>
  static T* Child(QWidget* dialog, const char* name)
  {
    return dialog->findChild<T*>(QString::fromLatin1(name));
  }

  EnglishTexts texts;
  quarn::sim::CSimBus* bus = nullptr;
  quarn::shell::AppContext context;
  FakeMessageBox messages;
  FakeDialogLauncher launcher;
  std::unique_ptr<CReaderInfo> current;

private:
  std::vector<DWORD> m_databaseClasses;
};

}  // namespace quarn::test
