// The program's side over simulated readers, for the tests of its windows: the English
// texts, a context whose message box and dialog launcher are scriptable fakes, an installer
// account and no clock setting after logons, the readers' event databases and events served
// besides what SimulatedReadersTest serves, and the bus the test's readers are on. A test
// whose windows follow the API's asynchronous work calls DeliverEvents() first, so that the
// API's events come to the GUI thread.
#pragma once

#include "EnglishTexts.h"
#include "FakeServices.h"
#include "SimulatedReaders.h"

#include "api/objects/Event.h"
#include "api/objects/EventDatabase.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/base/LogonAccount.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace quarn::test {

class SimulatedProgramTest : public SimulatedReadersTest {
protected:
  void SetUp() override
  {
    SimulatedReadersTest::SetUp();
    m_eventClasses = {RegisterClassObject<CEventDatabase>(), RegisterClassObject<CEvent>()};
    ASSERT_TRUE(texts.Loaded());
    context.options = std::make_unique<COptionsInfo>();
    context.options->SynchronizeClock = false;
    context.options->SynchronizeClockAfterReset = false;
    context.messageBox = &messages;
    context.launcher = &launcher;
    SetLevel(LOGON_LEVEL_INSTALLER);
  }
  void TearDown() override
  {
    context.currentReader = nullptr;
    context.api.Release();
    QCoreApplication::processEvents();
    for (DWORD cookie : m_eventClasses)
      CoRevokeClassObject(cookie);
    SimulatedReadersTest::TearDown();
    if (m_deliversEvents) {
      QCoreApplication::processEvents();
      quarn::shell::LeaveComEventLoop();
    }
  }

  // The GUI thread becomes the apartment the API's events are delivered to.
  void DeliverEvents()
  {
    ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
    m_deliversEvents = true;
  }
  void SetLevel(DWORD level)
  {
    auto account = std::make_shared<CLogonAccount>();
    account->SetLevel(level);
    context.currentAccount = account;
  }

  // The simulated reader at the address of the test's bus.
  void Sim(BYTE address, const std::function<void(quarn::sim::CSimReader&)>& change)
  {
    ASSERT_TRUE(bus && bus->Update(address, change)) << int(address);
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
  std::vector<quarn::sim::SimUser> SimUsers(BYTE address)
  {
    return FromSim<std::vector<quarn::sim::SimUser>>(address, [](quarn::sim::CSimReader& r) { return r.users.users; });
  }

  template <class T>
  static T* Child(QWidget* window, const char* name)
  {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  // Waits (events running) until done; virtual time goes on as real time does.
  static bool Until(const std::function<bool()>& done, int milliseconds = 30000)
  {
    return QTest::qWaitFor(done, milliseconds);
  }

  EnglishTexts texts;
  quarn::shell::AppContext context;
  FakeMessageBox messages;
  FakeDialogLauncher launcher;
  quarn::sim::CSimBus* bus = nullptr;

private:
  std::vector<DWORD> m_eventClasses;
  bool m_deliversEvents = false;
};

}  // namespace quarn::test
