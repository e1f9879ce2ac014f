// Three simulated readers (addresses 3, 1, 2 on one bus) behind the real API, logged on,
// with a context whose services record what the users pane asks of them.
#pragma once

#include "EnglishTexts.h"
#include "FakeFrame.h"
#include "FakeServices.h"
#include "SimulatedReaders.h"

#include "api/objects/Event.h"
#include "api/objects/EventDatabase.h"
#include "api/objects/TimeBlock.h"
#include "api/objects/TimeScheme.h"
#include "api/objects/User.h"
#include "api/objects/UserDatabase.h"
#include "api/objects/UserGroup.h"
#include "gui/panes/PageUsers.h"
#include "gui/shell/AppContext.h"
#include "gui/shell/ComEventLoop.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTreeView>

#include <map>

namespace quarn::test {

// The main window's recorder, also counting the search-results pages shown.
class UsersFrame : public FakeFrame {
public:
  void ShowSearchResults() override { ++searchResultsShown; }
  int searchResultsShown = 0;
};

inline constexpr SHORT kUsersPort = 4;
inline constexpr LONG kInstallerCode = 4321;

class UsersPaneTest : public SimulatedReadersTest {
protected:
  void SetUp() override
  {
    // The GUI thread is the apartment the API's events are delivered to.
    ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
    SimulatedReadersTest::SetUp();
    ASSERT_TRUE(texts.Loaded());
    for (DWORD cookie : {RegisterClassObject<CUserDatabase>(), RegisterClassObject<CUser>(),
                         RegisterClassObject<CUserGroup>(), RegisterClassObject<CTimeScheme>(),
                         RegisterClassObject<CTimeBlock>(), RegisterClassObject<CEventDatabase>(),
                         RegisterClassObject<CEvent>()})
      m_userCookies.push_back(cookie);
    // The users' XML elements are named by their class.
    RegisterProgId(CLSID_User, u"QuarnAPI.User.1");
    bus = &AddBus(kUsersPort, {3, 1, 2});
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](quarn::sim::CSimReader& r) {
        r.serialNumber = 2000 + a;
        r.name = "Door " + std::string(1, static_cast<char>('A' + a - 1));
        r.installerPin = kInstallerCode;
        r.userPin = 1111;
      });
    context.options = std::make_unique<COptionsInfo>();
    context.options->SynchronizeClock = false;
    context.options->ShowWarnings = false;
    context.messageBox = &messages;
    context.launcher = &launcher;
    context.frame = &frame;
    frame.printer.folder = QString::fromStdString(m_root.string());
    auto account = std::make_shared<CLogonAccount>();
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
  }
  void TearDown() override
  {
    current.reset();
    context.api.Release();
    for (DWORD cookie : m_userCookies)
      CoRevokeClassObject(cookie);
    SimulatedReadersTest::TearDown();
    QCoreApplication::processEvents();
    quarn::shell::LeaveComEventLoop();
  }

  // Connects the API (after the test put its users into the readers) and logs every reader on.
  void ConnectAndLogOn()
  {
    context.api = Connect({kUsersPort});
    for (SHORT a : {1, 2, 3}) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(S_OK, Reader(kUsersPort, a)->Logon(llInstaller, kInstallerCode, VARIANT_TRUE, &ok));
      ASSERT_EQ(VARIANT_TRUE, ok);
    }
  }
  void MakeCurrent(SHORT address)
  {
    current = std::make_unique<CReaderInfo>(Reader(kUsersPort, address), 0);
    context.currentReader = current.get();
  }

  void Sim(BYTE address, const std::function<void(quarn::sim::CSimReader&)>& change)
  {
    ASSERT_TRUE(bus->Update(address, change));
  }
  static quarn::sim::SimUser SimUser(std::uint64_t card, const std::string& name, BYTE level = 0, BYTE group = 0)
  {
    quarn::sim::SimUser user;
    user.cardID = card;
    user.cardType = 0;
    user.level = level;
    user.name = name;
    user.group = group;
    return user;
  }
  void AddSimUser(BYTE address, const quarn::sim::SimUser& user)
  {
    Sim(address, [&](quarn::sim::CSimReader& r) { r.users.users.push_back(user); });
  }
  std::vector<quarn::sim::SimUser> SimUsers(BYTE address)
  {
    std::vector<quarn::sim::SimUser> users;
    bus->Update(address, [&](quarn::sim::CSimReader& r) { users = r.users.users; });
    return users;
  }

  // Runs the GUI thread's events until the pane's read has finished.
  static bool WaitForRead(quarn::panes::CPageUsers& pane, int timeoutMs = 20000)
  {
    QElapsedTimer timer;
    timer.start();
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (pane.IsReadPending() && timer.elapsed() < timeoutMs);
    QCoreApplication::processEvents();
    return !pane.IsReadPending();
  }
  static void Pump(int ms = 50)
  {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  // A pane made, created in a window and activated, its first read finished.
  std::unique_ptr<quarn::panes::CPageUsers> ActivePane(bool allReaders, LONG filter = -1)
  {
    auto pane = std::make_unique<quarn::panes::CPageUsers>(context, allReaders, filter);
    host = std::make_unique<QWidget>();
    host->resize(900, 500);
    pane->Create(host.get(), 0);
    pane->Window()->resize(900, 500);
    host->show();
    EXPECT_TRUE(pane->Activate());
    EXPECT_TRUE(WaitForRead(*pane));
    return pane;
  }
  // The row of the pane whose card number ends with the digits.
  static int RowOfCard(quarn::panes::CPageUsers& pane, const QString& tail)
  {
    for (int row = 0; row < pane.Model().RowCount(); ++row)
      if (pane.Model().Row(row).text[quarn::panes::colCardNumber].endsWith(tail))
        return row;
    return -1;
  }

  EnglishTexts texts;
  quarn::sim::CSimBus* bus = nullptr;
  quarn::shell::AppContext context;
  FakeMessageBox messages;
  FakeDialogLauncher launcher;
  UsersFrame frame;
  std::unique_ptr<CReaderInfo> current;
  std::unique_ptr<QWidget> host;

private:
  std::vector<DWORD> m_userCookies;
};

}  // namespace quarn::test
