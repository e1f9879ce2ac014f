// Three simulated readers (addresses 3, 1, 2 on one bus) behind the real API, logged on,
// with a context whose services record what the users pane asks of them.
#pragma once

#include "EventLoopWaits.h"
#include "FakeFrame.h"
#include "GuiReaderFixture.h"

#include "gui/panes/PageUsers.h"
#include "gui/shell/base/FrameServices.h"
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

class UsersPaneTest : public GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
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
    context.options->ShowWarnings = false;
    context.frame = &frame;
    frame.printer.folder = QString::fromStdString(m_root.string());
  }
  void TearDown() override
  {
    current.reset();
    GuiReaderTest::TearDown();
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

  // Runs the GUI thread's events until the pane's read has finished.
  static bool WaitForRead(quarn::panes::CPageUsers& pane, int timeoutMs = 20000)
  {
    return PumpUntil([&pane] { return !pane.IsReadPending(); }, timeoutMs);
  }

  // Runs the GUI thread's events until the end of a paste into the reader at address: the
  // clipboard's text read, the reader's upload (the API's worker) over and its events
  // delivered, the bus at rest: whatever the paste sent is in the bus's frames and the pane
  // shows what it stored. False only after a hang.
  bool PasteOver(const quarn::panes::CPageUsers& pane, SHORT address)
  {
    auto* reader = static_cast<CProximityReader*>(Reader(kUsersPort, address).p);
    return PumpUntil([&] { return !pane.IsPasteReading() && !reader->IsRunning(0); }) && bus->WaitIdle() &&
           RunPostedEvents();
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
      if (pane.Model().Text(row, quarn::panes::colCardNumber).endsWith(tail))
        return row;
    return -1;
  }

  UsersFrame frame;
  std::unique_ptr<CReaderInfo> current;
  std::unique_ptr<QWidget> host;
};

}  // namespace quarn::test
