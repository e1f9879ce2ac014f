// The users pane while the serial line is busy: another thread's exchange with a silent
// reader holds the line (its retry waits at a closed gate of the test's clock). Reader 1 has
// no name, so the API asks the line for it each time. What the pane asks of its readers
// (their list, names, logons, databases and counts, the one reader's count and the auto-read
// timer's count) runs on a worker, and the reader names the list shows are those the read
// took. The commands that change users (Delete, Cut, Move to level, Reset PIN codes), given by
// key and context menu, do their reader work on a worker too. The event loop never stands (the
// stall watchdog), the GUI thread never pauses on the clock, and once the line is free the
// results are those of before.
#include "BusyLine.h"
#include "GuiReaderFixture.h"

#include "api/link/QR9Message.h"

#include "gui/panes/PageUsers.h"
#include "gui/panes/UsersModel.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/PaneBase.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/UserInfo.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace users_line_busy {

using quarn::panes::CPageUsers;
using quarn::sim::CSimReader;

constexpr int kBound = 30000;  // ms: only bounds a hang

class UsersPaneLineBusyTest : public quarn::test::GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;
  static constexpr BYTE kSilent = 2;

  // Reader 1 without a name and reader 2 "Back door", logged on, each with two users. The
  // current reader is reader 1.
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    bus = &AddBus(kPort, {1, kSilent});
    for (BYTE a : {BYTE(1), kSilent})
      Sim(a, [a](CSimReader& r) {
        r.serialNumber = 7000 + a;
        r.name = a == 1 ? "" : "Back door";
        r.installerPin = 1111;
        for (std::uint64_t card : {100u + a, 200u + a}) {
          quarn::sim::SimUser user;
          user.cardID = card;
          user.name = "Held";
          r.users.users.push_back(user);
        }
      });
    context.api = Connect({kPort});
    for (BYTE a : {BYTE(1), kSilent}) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(S_OK, Reader(kPort, a)->Logon(llInstaller, 1111, VARIANT_FALSE, &ok));
    }
    current = std::make_unique<CReaderInfo>(Reader(kPort, 1), 0);
    context.currentReader = current.get();
    context.options->AutoReadUsers = 0;
  }
  void TearDown() override
  {
    line.reset();  // the line free before the pane waits for its workers
    pane.reset();
    context.currentReader = nullptr;
    current.reset();
    GuiReaderTest::TearDown();
  }

  void HoldLine() { ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent))); }
  void Over()
  {
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0);
  }

  CPageUsers& MakePane(bool allReaders)
  {
    pane = std::make_unique<CPageUsers>(context, allReaders);
    EXPECT_TRUE(pane->Create(&parent, 0));
    parent.show();
    return *pane;
  }
  bool ReadOver()
  {
    return QTest::qWaitFor([&] { return !pane->IsReadPending(); }, kBound);
  }
  // The reader column of every row.
  std::multiset<QString> ReadersShown() const
  {
    std::multiset<QString> names;
    for (int row = 0; row < pane->Model().RowCount(); ++row)
      names.insert(pane->Model().Text(row, quarn::panes::colReaders));
    return names;
  }
  static const std::multiset<QString>& BothReadersRows()
  {
    static const std::multiset<QString> rows{QString(), QString(), QStringLiteral("Back door"),
                                             QStringLiteral("Back door")};
    return rows;
  }

  // The row of the card (-1 when it is not listed), selected.
  int SelectCard(std::uint64_t card)
  {
    for (int row = 0; row < pane->Model().RowCount(); ++row)
      if (pane->Model().Row(row).record && pane->Model().Row(row).record->cardId == card) {
        pane->SelectRows({row});
        pane->View()->setFocus();
        return row;
      }
    return -1;
  }
  // Opens the list's context menu through the event loop and chooses the item of that menu
  // id with the keys, from the move-to submenu too, as the operator does.
  void ChooseFromContextMenu(int id)
  {
    auto* poll = new QTimer(pane->View());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, id] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu)
        return;
      for (QAction* action : menu->actions()) {
        const bool here = action->data().isValid() && action->data().toInt() == id;
        bool below = false;
        if (action->menu())
          for (QAction* inner : action->menu()->actions())
            below = below || (inner->data().isValid() && inner->data().toInt() == id);
        if (!here && !below)
          continue;
        menu->setActiveAction(action);
        QTest::keyClick(menu, here ? Qt::Key_Return : Qt::Key_Right);
        if (here)
          poll->deleteLater();
        return;
      }
    });
    poll->start(5);
    QWidget* viewport = pane->View()->viewport();
    const QPoint at = pane->View()->visualRect(pane->View()->currentIndex()).center();
    QCoreApplication::postEvent(viewport,
                                new QContextMenuEvent(QContextMenuEvent::Keyboard, at, viewport->mapToGlobal(at)));
  }
  bool CommandOver()
  {
    return QTest::qWaitFor([&] { return !pane->IsCommandRunning(); }, kBound);
  }
  // While the command waits on the line: the pane takes no command and shows it is busy.
  void ExpectWaiting()
  {
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->IsCommandRunning(); }, kBound));
    EXPECT_FALSE(pane->QueryCommand(quarn::shell::pcRefresh, 0, 0));
    EXPECT_FALSE(pane->QueryCommand(quarn::shell::pcDelete, 0, 0));
    EXPECT_FALSE(pane->DoCommand(quarn::shell::pcRefresh, {}, 0));
    EXPECT_EQ(pane->View()->cursor().shape(), Qt::BusyCursor);
  }
  quarn::sim::SimUser* SimUser(BYTE address, std::uint64_t card)
  {
    quarn::sim::SimUser* found = nullptr;
    bus->Update(address, [&](CSimReader& r) { found = r.users.Find(card, 0); });
    return found;  // the bus's own record: read it while the line rests
  }

  std::unique_ptr<CReaderInfo> current;
  QWidget parent;
  std::unique_ptr<CPageUsers> pane;
  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();
};

TEST_F(UsersPaneLineBusyTest, ThePaneOfEveryReaderAsksItsReadersOnAWorker)
{
  CPageUsers& users = MakePane(true);
  HoldLine();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("activate the users of every reader"), [&] { EXPECT_TRUE(users.Activate()); });
  EXPECT_TRUE(users.IsSurveying());
  EXPECT_TRUE(users.IsReadPending());
  // A refresh meanwhile is refused, and one forced through starts nothing.
  EXPECT_FALSE(users.QueryCommand(quarn::shell::pcRefresh, 0, 0));
  watchdog->Call(QStringLiteral("refresh during the survey"), [&] { users.DoCommand(quarn::shell::pcRefresh, {}, 0); });
  line->Release();
  ASSERT_TRUE(ReadOver());
  EXPECT_EQ(users.UserCount(), 4);
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  EXPECT_TRUE(users.View()->isEnabled());
  EXPECT_TRUE(messages.calls.empty());

  // Refreshed while the line is busy: the same rows once it is free.
  HoldLine();
  watchdog->Call(QStringLiteral("refresh the users"), [&] { users.DoCommand(quarn::shell::pcRefresh, {}, 0); });
  EXPECT_TRUE(users.IsSurveying());
  line->Release();
  ASSERT_TRUE(ReadOver());
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  EXPECT_TRUE(messages.calls.empty());

  // Deactivated while its readers are asked: the answer is dropped.
  HoldLine();
  watchdog->Call(QStringLiteral("refresh, then leave the pane"), [&] {
    users.DoCommand(quarn::shell::pcRefresh, {}, 0);
    users.Deactivate(0);
  });
  EXPECT_FALSE(users.IsReadPending());
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kBound));
  EXPECT_EQ(users.UserCount(), 0);
  Over();
}

TEST_F(UsersPaneLineBusyTest, TheListNamesItsReadersFromTheRead)
{
  CPageUsers& users = MakePane(true);
  users.Activate();
  ASSERT_TRUE(ReadOver());
  ASSERT_EQ(ReadersShown(), BothReadersRows());
  // The list filled again from the databases' users while the line is busy.
  CComPtr<ICollection> found;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_INPROC_SERVER, IID_ICollection,
                                   reinterpret_cast<void**>(&found)));
  CComPtr<IUserDatabase> first;
  for (BYTE a : {BYTE(1), kSilent}) {
    CComPtr<IUserDatabase> database;
    ASSERT_EQ(S_OK, Reader(kPort, a)->get_UserDatabase(&database));
    CComPtr<ICollection> held;
    ASSERT_EQ(S_OK, database->get_Users(&held));
    found->Merge(held);
    if (a == 1)
      first = database;
  }
  HoldLine();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("fill the users list"), [&] { users.FillFromCollection(found); });
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  // A collection of the unnamed reader that failed is named as the read took it.
  watchdog->Call(QStringLiteral("a failed collection"),
                 [&] { users.OnProcessFinished(ptCollectingUsers, first, E_FAIL); });
  line->Release();
  Over();
}

TEST_F(UsersPaneLineBusyTest, TheOneReaderPaneCountsOnAWorker)
{
  context.options->AutoReadUsers = 300000;
  CPageUsers& users = MakePane(false);
  HoldLine();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("activate the users of one reader"), [&] { EXPECT_TRUE(users.Activate()); });
  EXPECT_TRUE(users.IsSurveying());
  watchdog->Call(QStringLiteral("read again during the count"), [&] { users.ReadUsers(true); });
  line->Release();
  ASSERT_TRUE(ReadOver());
  EXPECT_EQ(users.UserCount(), 2);
  EXPECT_EQ(users.TotalCount(), 2);

  // The auto-read timer's count, asked with the line busy: the count has not changed, so
  // nothing is read and the list stays.
  HoldLine();
  watchdog->Call(QStringLiteral("the auto-read timer"), [&] { users.OnAutoReadTimer(); });
  EXPECT_TRUE(users.IsSurveying());
  line->Release();
  ASSERT_TRUE(ReadOver());
  EXPECT_EQ(users.UserCount(), 2);
  EXPECT_TRUE(messages.calls.empty());

  // Deactivated while the count is asked: its answer is dropped.
  HoldLine();
  watchdog->Call(QStringLiteral("read, then leave the pane"), [&] {
    users.ReadUsers(true);
    users.Deactivate(0);
  });
  EXPECT_FALSE(users.IsReadPending());
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kBound));
  EXPECT_EQ(users.UserCount(), 0);
  Over();
}

TEST_F(UsersPaneLineBusyTest, ThePaneLogsOnItsReadersOnWorkers)
{
  // Reader 1 is logged off with its code stored; the first try of its logon finds no answer,
  // so the logon's retry waits at the gate, away from the GUI thread.
  CComPtr<IProximityReader> first = Reader(kPort, 1);
  {
    CReaderInfo record(first, 0);
    record.SetPassword(llInstaller, 1111);
    ASSERT_TRUE(record.Save());
  }
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.only = qcLogon;
  ASSERT_EQ(S_OK, first->Logoff());
  bus->InjectFault(1, silence);
  CPageUsers& users = MakePane(true);
  watchdog->Reset();
  watchdog->Call(QStringLiteral("activate the users of every reader"), [&] { EXPECT_TRUE(users.Activate()); });
  ASSERT_TRUE(line->HoldWith([] {}));
  EXPECT_TRUE(users.IsSurveying());
  EXPECT_FALSE(users.QueryCommand(quarn::shell::pcRefresh, 0, 0));
  line->Release();
  ASSERT_TRUE(ReadOver());
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  EXPECT_EQ(S_OK, first->get_IsLoggedOn(&loggedOn));
  EXPECT_EQ(users.UserCount(), 4);
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  EXPECT_TRUE(users.View()->isEnabled());
  EXPECT_TRUE(messages.calls.empty());

  // A forced read logs the reader on again the same way.
  ASSERT_EQ(S_OK, first->Logoff());
  bus->InjectFault(1, silence);
  watchdog->Call(QStringLiteral("read the users again"), [&] { users.ReadUsers(true); });
  ASSERT_TRUE(line->HoldWith([] {}));
  EXPECT_TRUE(users.IsReadPending());
  line->Release();
  ASSERT_TRUE(ReadOver());
  EXPECT_EQ(S_OK, first->get_IsLoggedOn(&loggedOn));
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  EXPECT_TRUE(messages.calls.empty());
  Over();
}

TEST_F(UsersPaneLineBusyTest, LeavingThePaneDoesNotWaitForItsReadToStop)
{
  // The collection's second request finds no answer and waits at the gate; the pane is left
  // meanwhile.
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.only = qcSearchNextUserByLevel;
  bus->InjectFault(1, silence);
  CPageUsers& users = MakePane(false);
  users.Activate();
  ASSERT_TRUE(line->HoldWith([] {}));
  ASSERT_TRUE(users.IsReadPending());
  watchdog->Reset();
  watchdog->Call(QStringLiteral("leave the pane during its read"), [&] { EXPECT_TRUE(users.Deactivate(0)); });
  EXPECT_FALSE(users.IsReadPending());
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kBound));
  // The cancelled collection is over: the next activation reads the reader's users.
  users.Activate();
  ASSERT_TRUE(ReadOver());
  EXPECT_EQ(users.UserCount(), 2);
  EXPECT_TRUE(messages.calls.empty());
  Over();
}

TEST_F(UsersPaneLineBusyTest, RemovingMovingAndResettingWaitOnAWorker)
{
  Sim(1, [](CSimReader& r) {
    quarn::sim::SimUser user;
    user.cardID = 301;
    user.pin = 1234;
    user.pinTries = 0;
    r.users.users.push_back(user);
  });
  context.options->ShowWarnings = true;
  CPageUsers& users = MakePane(false);
  users.Activate();
  ASSERT_TRUE(ReadOver());
  ASSERT_EQ(users.UserCount(), 3);
  watchdog->Reset();

  // Delete, asked and answered Yes: the removal waits for the line on the worker.
  ASSERT_GE(SelectCard(101), 0);
  messages.answers = {quarn::shell::MessageAnswer::Yes};
  HoldLine();
  QTest::keyClick(users.View(), Qt::Key_Delete);
  ExpectWaiting();
  EXPECT_EQ(users.UserCount(), 3);
  line->Release();
  ASSERT_TRUE(CommandOver());
  EXPECT_EQ(users.UserCount(), 2);
  EXPECT_EQ(SimUser(1, 101), nullptr);
  EXPECT_EQ(users.View()->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(users.QueryCommand(quarn::shell::pcRefresh, 0, 0));

  // Cut from the context menu: copied, then removed on the worker.
  ASSERT_GE(SelectCard(201), 0);
  messages.answers = {quarn::shell::MessageAnswer::Yes};
  HoldLine();
  ChooseFromContextMenu(quarn::panes::idEditCut);
  ExpectWaiting();
  line->Release();
  ASSERT_TRUE(CommandOver());
  EXPECT_EQ(users.UserCount(), 1);
  EXPECT_EQ(SimUser(1, 201), nullptr);
  EXPECT_TRUE(users.CanPaste());

  // Move to level 2 from the submenu.
  ASSERT_GE(SelectCard(301), 0);
  HoldLine();
  ChooseFromContextMenu(quarn::panes::idMoveToFirst + 2);
  ExpectWaiting();
  line->Release();
  ASSERT_TRUE(CommandOver());
  ASSERT_NE(SimUser(1, 301), nullptr);
  EXPECT_EQ(SimUser(1, 301)->level, 2);
  EXPECT_EQ(users.FindChain(301)->level, 2);

  // Reset PIN codes, asked and answered Yes.
  ASSERT_GE(SelectCard(301), 0);
  messages.answers = {quarn::shell::MessageAnswer::Yes};
  HoldLine();
  ChooseFromContextMenu(quarn::panes::idResetPin);
  ExpectWaiting();
  line->Release();
  ASSERT_TRUE(CommandOver());
  EXPECT_EQ(SimUser(1, 301)->pinTries, 3);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4010, 4010, 4028}));
  Over();
}

// The failing road: a removal the reader does not take is said once the worker is over, and
// the row stays.
TEST_F(UsersPaneLineBusyTest, ARemovalThatFailsIsSaidAfterTheWorkerAndTheRowStays)
{
  context.options->ShowWarnings = false;
  CPageUsers& users = MakePane(false);
  users.Activate();
  ASSERT_TRUE(ReadOver());
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.only = qcDeleteUser;
  silence.count = -1;
  bus->InjectFault(1, silence);
  ASSERT_GE(SelectCard(101), 0);
  messages.ExpectOk({8370});
  watchdog->Reset();
  QTest::keyClick(users.View(), Qt::Key_Delete);
  EXPECT_TRUE(users.IsCommandRunning());
  EXPECT_TRUE(messages.calls.empty());
  ASSERT_TRUE(CommandOver());
  bus->ClearFaults();
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8370});
  EXPECT_EQ(users.UserCount(), 2);
  EXPECT_NE(users.FindChain(101), nullptr);
  Over();
}

}  // namespace users_line_busy
