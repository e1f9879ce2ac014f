// The find progress dialog, the events pane, the time-schemes pane and the options' networks
// while the serial line is busy: another
// thread's exchange with a silent reader holds the line (its retry waits at a closed gate of
// the test's clock). Reader 1 has no name, so the API asks the line for it each time. The
// search's start, its end and its cancel, what the events pane asks of its readers (their
// list, names, logons, databases and counts) and whether the time-schemes pane's note shows
// (the readers' installer options) and the networks the options list run on workers; the reader names the dialog and
// the pane show are those the program already holds; "Clear event log" erases the reader's
// log on a worker. The event loop never stands (the stall
// watchdog), the GUI thread never pauses on the clock, and once the line is free the results
// are those of before.
#include "BusyLine.h"
#include "DialogWaits.h"
#include "GuiReaderFixture.h"
#include "../events/FakeFrame.h"

#include "gui/panes/FindProgressDlg.h"
#include "gui/panes/OptionsDlg.h"
#include "gui/panes/PageEvents.h"
#include "gui/panes/PageTimeSchemes.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/PaneBase.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"

#include "api/link/QR9Message.h"

#include "sim/SimReaderEvents.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimEventLog;

constexpr int kBound = 30000;  // ms: only bounds a hang

// Reader clock seconds (since 2000-01-01) of a local date and time.
DWORD ReaderSeconds(int year, int month, int day, int hour)
{
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  DATE date = 0;
  SystemTimeToVariantTime(&t, &date);
  return static_cast<DWORD>(std::llround((date - 36526.0) * 86400.0));
}

class PaneReadersLineBusyTest : public quarn::test::GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;
  static constexpr BYTE kSilent = 2;

  // Reader 1 without a name and reader 2 "Back door", logged on, each with two events of
  // 14 December 2026 and two users named "Searched". The current reader is reader 1.
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    bus = &AddBus(kPort, {1, kSilent});
    for (BYTE a : {BYTE(1), kSilent})
      Sim(a, [a](CSimReader& r) {
        r.serialNumber = 6000 + a;
        r.name = a == 1 ? "" : "Back door";
        r.installerPin = 1111;
        r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 14, 8 + a), 7));
        r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 14, 12 + a), 8));
        for (std::uint64_t card : {100u + a, 200u + a}) {
          quarn::sim::SimUser user;
          user.cardID = card;
          user.name = "Searched";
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
  }
  void TearDown() override
  {
    line.reset();  // the line free before the windows wait for their workers
    dialog.reset();
    pane.reset();
    context.currentReader = nullptr;
    current.reset();
    GuiReaderTest::TearDown();
  }

  void HoldLine() { ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent))); }
  // The line taken once the work the program started without running events is through
  // (done, measured on this thread); the events queued meanwhile come only now.
  void HoldLineOnce(const std::function<bool()>& done)
  {
    for (int waited = 0; waited < kBound && !done(); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done());
    ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent), false));
    watchdog->Reset();  // this thread's own waits above do not count
  }
  void Over()
  {
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0);
  }

  static quarn::panes::SearchCriteria UserSearch(bool allReaders)
  {
    quarn::panes::SearchCriteria criteria;
    criteria.flags = sfUsers | sfSearchAsync | (allReaders ? sfSearchAllReaders : 0);
    criteria.user = CComVariant(std::u16string_view(u"Searched"));
    return criteria;
  }
  // The application's search has run to its end (one left by a closed dialog goes on).
  bool SearchOver() const
  {
    ESearchStatus status = ssUnknown;
    return SUCCEEDED(context.api->get_SearchStatus(&status)) && status != ssReadersBusy && status != ssBusy;
  }

  CPageEvents& MakePane(bool allReaders = true)
  {
    context.options->AutoReadEvents = 0;
    context.options->CollectEventsOption = 2;  // since yesterday
    pane = std::make_unique<CPageEvents>(context, allReaders);
    pane->SetClock([] { return 36526.0 + ReaderSeconds(2026, 12, 15, 10) / 86400.0; });
    EXPECT_TRUE(pane->Create(&parent, 0));
    return *pane;
  }
  std::multiset<QString> ReadersShown() const
  {
    std::multiset<QString> names;
    for (const auto& record : pane->Model().Records())
      names.insert(record.reader);
    return names;
  }
  static const std::multiset<QString>& BothReadersRows()
  {
    static const std::multiset<QString> rows{QString(), QString(), QStringLiteral("Back door"),
                                             QStringLiteral("Back door")};
    return rows;
  }

  std::unique_ptr<CReaderInfo> current;
  std::unique_ptr<quarn::panes::CFindProgressDlg> dialog;
  QWidget parent;
  std::unique_ptr<CPageEvents> pane;
  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();
};

// --- the find progress dialog -----------------------------------------------------------------

TEST_F(PaneReadersLineBusyTest, TheSearchStartsAndEndsOnWorkersAcrossEveryReader)
{
  dialog = std::make_unique<quarn::panes::CFindProgressDlg>(context, UserSearch(true));
  HoldLine();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("start the search of every reader"), [&] { dialog->StartSearch(); });
  EXPECT_TRUE(dialog->IsWaitingForReaders());
  EXPECT_EQ(dialog->result(), 0);
  dialog->StartSearch();  // a second start starts nothing
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->result() != 0; }, kBound));
  EXPECT_EQ(dialog->result(), 1);
  EXPECT_EQ(dialog->FoundCount(), 4);
  ASSERT_TRUE(dialog->Results());
  LONG found = 0;
  dialog->Results()->get_Count(&found);
  EXPECT_EQ(found, 4);
  // No count was made before: the worker counted the readers.
  EXPECT_EQ(dialog->DescriptionLabel()->text(), quarn::shell::ResourceString(8854, static_cast<LONG>(2)));
  EXPECT_TRUE(messages.calls.empty());
  Over();
}

TEST_F(PaneReadersLineBusyTest, TheSearchOfOneReaderNamesItFromItsRecord)
{
  ASSERT_FALSE(current->GetName().empty());  // the program's default name
  dialog = std::make_unique<quarn::panes::CFindProgressDlg>(context, UserSearch(false));
  dialog->StartSearch();
  // The search runs before the line is taken; its reports come in only then.
  CComPtr<IProximityReader> reader = Reader(kPort, 1);
  HoldLineOnce([&] {
    ESearchStatus status = ssUnknown;
    return SUCCEEDED(reader->get_SearchStatus(&status)) && status == ssBusy;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->StatusLabel()->text().isEmpty(); }, kBound));
  EXPECT_EQ(dialog->StatusLabel()->text(), quarn::shell::ResourceString(8855, current->GetName()));
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->result() != 0; }, kBound));
  EXPECT_EQ(dialog->result(), 1);
  EXPECT_EQ(dialog->FoundCount(), 2);
  Over();
}

TEST_F(PaneReadersLineBusyTest, CancelAndCloseWhileTheStartWaits)
{
  // Cancel while the start waits for the line: the dialog stays until the search is over.
  dialog = std::make_unique<quarn::panes::CFindProgressDlg>(context, UserSearch(true));
  dialog->show();
  HoldLine();
  watchdog->Reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->IsWaitingForReaders(); }, kBound));  // shown, then started
  watchdog->Call(QStringLiteral("cancel the search"), [&] { dialog->reject(); });
  EXPECT_TRUE(dialog->IsCancelling());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), 0);
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, kBound));
  EXPECT_FALSE(dialog->IsWaitingForReaders());
  EXPECT_TRUE(QTest::qWaitFor([&] { return SearchOver(); }, kBound));
  Over();

  // Gone while the start waits: the worker goes on without it.
  dialog = std::make_unique<quarn::panes::CFindProgressDlg>(context, UserSearch(true));
  HoldLine();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("start, then close"), [&] {
    dialog->StartSearch();
    dialog.reset();
  });
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kBound));
  EXPECT_TRUE(QTest::qWaitFor([&] { return SearchOver(); }, kBound));
  Over();
}

// --- the events pane of every reader ----------------------------------------------------------

TEST_F(PaneReadersLineBusyTest, TheEventsPaneAsksItsReadersOnAWorker)
{
  CPageEvents& events = MakePane();
  HoldLine();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("activate the events of every reader"), [&] { EXPECT_TRUE(events.Activate()); });
  EXPECT_TRUE(events.IsSurveying());
  EXPECT_TRUE(events.ReadPending());
  // A refresh meanwhile starts nothing.
  EXPECT_FALSE(events.DoCommand(quarn::shell::pcRefresh, {}, 0));
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !events.ReadPending(); }, kBound));
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  EXPECT_TRUE(messages.calls.empty());

  // Refreshed while the line is busy: the same rows once it is free.
  HoldLine();
  watchdog->Call(QStringLiteral("refresh the events"),
                 [&] { EXPECT_TRUE(events.DoCommand(quarn::shell::pcRefresh, {}, 0)); });
  EXPECT_TRUE(events.IsSurveying());
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !events.ReadPending(); }, kBound));
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  EXPECT_TRUE(messages.calls.empty());

  // Deactivated while its readers are asked: the answer is dropped.
  HoldLine();
  watchdog->Call(QStringLiteral("refresh, then leave the pane"), [&] {
    EXPECT_TRUE(events.DoCommand(quarn::shell::pcRefresh, {}, 0));
    events.Deactivate(0);
  });
  EXPECT_FALSE(events.ReadPending());
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kBound));
  EXPECT_EQ(events.Model().RowCount(), 0);
  Over();
}

TEST_F(PaneReadersLineBusyTest, TheEventsListNamesItsReadersFromTheRead)
{
  CPageEvents& events = MakePane();
  events.Activate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !events.ReadPending(); }, kBound));
  ASSERT_EQ(ReadersShown(), BothReadersRows());
  // The list filled again from what the reads found, while the line is busy.
  CComPtr<ICollection> found;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_INPROC_SERVER, IID_ICollection,
                                   reinterpret_cast<void**>(&found)));
  for (BYTE a : {BYTE(1), kSilent}) {
    CComPtr<IEventDatabase> database;
    ASSERT_EQ(S_OK, Reader(kPort, a)->get_EventDatabase(&database));
    CComPtr<ICollection> results;
    ASSERT_EQ(S_OK, database->GetSearchResults(sfSearchResults2, &results));
    found->Merge(results);
  }
  HoldLine();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("fill the events list"), [&] { events.FillFromCollection(found); });
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  line->Release();
  Over();
}

TEST_F(PaneReadersLineBusyTest, TheEventsPaneLogsOnItsReadersOnWorkers)
{
  // Both readers are logged off without stored codes: their logon dialogs log them on, and
  // the line is busy again once the operator is through with the first.
  CComPtr<IProximityReader> first = Reader(kPort, 1);
  ASSERT_EQ(S_OK, first->Logoff());
  ASSERT_EQ(S_OK, Reader(kPort, kSilent)->Logoff());
  line->InstallGate();
  int dialogs = 0;
  bool through = false;
  bool held = false;
  launcher.handler = [&](const quarn::shell::DialogRequest& request) {
    if (request.id != quarn::shell::DialogId::ReaderLogon)
      return 2;
    CComPtr<IProximityReader> reader = request.reader->GetReader();
    const bool hold = ++dialogs == 1;
    quarn::test::RunWhileModal([&] {
      VARIANT_BOOL ok = VARIANT_FALSE;
      reader->Logon(llInstaller, 1111, VARIANT_FALSE, &ok);
      if (hold)
        held = line->Hold(*bus, kSilent, Reader(kPort, kSilent), false);
    });
    through = true;
    return 1;
  };
  CPageEvents& events = MakePane();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("activate the events of every reader"), [&] { EXPECT_TRUE(events.Activate()); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return through; }, kBound));
  ASSERT_TRUE(held);
  // The next reader is made known and tried, and the readers logged on here asked for their
  // databases, on workers.
  EXPECT_TRUE(events.IsSurveying());
  EXPECT_TRUE(events.ReadPending());
  EXPECT_EQ(dialogs, 1);
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !events.ReadPending(); }, kBound));
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  EXPECT_TRUE(events.View()->isEnabled());
  EXPECT_TRUE(messages.calls.empty());
  Over();

  // The pane goes while the dialog is up: nothing follows the dialog.
  ASSERT_EQ(S_OK, first->Logoff());
  events.Deactivate(0);
  dialogs = 0;
  through = false;
  launcher.handler = [&](const quarn::shell::DialogRequest& request) {
    if (request.id != quarn::shell::DialogId::ReaderLogon)
      return 2;
    ++dialogs;
    pane.reset();
    through = true;
    return 2;
  };
  MakePane().Activate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return through; }, kBound));
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kBound));
  EXPECT_TRUE(messages.calls.empty());
  Over();
}

TEST_F(PaneReadersLineBusyTest, LeavingTheEventsPaneDoesNotWaitForItsReadsToStop)
{
  // Reader 1's search finds no answer and waits at the gate; the pane is left meanwhile.
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.only = qcSearchEventAdvanced;
  bus->InjectFault(1, silence);
  CPageEvents& events = MakePane();
  events.Activate();
  ASSERT_TRUE(line->HoldWith([] {}));
  ASSERT_TRUE(events.ReadPending());
  watchdog->Reset();
  watchdog->Call(QStringLiteral("leave the pane during its read"), [&] { EXPECT_TRUE(events.Deactivate(0)); });
  EXPECT_FALSE(events.ReadPending());
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kBound));
  EXPECT_EQ(events.Model().RowCount(), 0);
  // The cancelled search is over: the next activation reads every reader again.
  events.Activate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !events.ReadPending(); }, kBound));
  EXPECT_EQ(ReadersShown(), BothReadersRows());
  EXPECT_TRUE(messages.calls.empty());
  Over();
}

TEST_F(PaneReadersLineBusyTest, ClearingTheEventLogWaitsOnAWorker)
{
  quarn::test::FakeFrame frame;
  context.frame = &frame;
  CPageEvents& events = MakePane(false);
  parent.show();
  events.Activate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !events.ReadPending(); }, kBound));
  ASSERT_EQ(events.Model().RowCount(), 2);
  events.View()->setFocus();
  messages.answers = {quarn::shell::MessageAnswer::Yes};
  HoldLine();
  watchdog->Reset();
  QTest::keyClick(events.View(), Qt::Key_Delete);
  EXPECT_TRUE(events.IsClearing());
  EXPECT_EQ(events.View()->viewport()->cursor().shape(), Qt::BusyCursor);
  // Every command waits meanwhile.
  EXPECT_FALSE(events.QueryCommand(quarn::shell::pcDelete, 0, 0));
  EXPECT_FALSE(events.QueryCommand(quarn::shell::pcRefresh, 0, 0));
  EXPECT_FALSE(events.DoCommand(quarn::shell::pcRefresh, {}, 0));
  QTest::keyClick(events.View(), Qt::Key_Delete);
  EXPECT_EQ(frame.refreshes, 0);
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !events.IsClearing(); }, kBound));
  EXPECT_EQ(FromSim<std::size_t>(1, [](CSimReader& r) { return r.events.records.size(); }), 0u);
  EXPECT_EQ(FromSim<std::size_t>(kSilent, [](CSimReader& r) { return r.events.records.size(); }), 2u);
  EXPECT_EQ(frame.refreshes, 1);  // the pane is read again
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{4002});
  EXPECT_NE(events.View()->viewport()->cursor().shape(), Qt::BusyCursor);
  events.Deactivate(0);
  context.frame = nullptr;
  Over();
}

// --- the time-schemes pane -------------------------------------------------------------------

TEST_F(PaneReadersLineBusyTest, TheTimeSchemesNoteIsDecidedOnAWorker)
{
  Sim(1, [](CSimReader& r) { r.parameters.SetValue(17, 1); });  // installer options kept
  quarn::panes::CPageTimeSchemes schemes(context);
  ASSERT_TRUE(schemes.Create(&parent, 0));
  HoldLine();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("activate the time schemes"), [&] { schemes.Activate(); });
  EXPECT_TRUE(schemes.IsDecidingNote());
  EXPECT_FALSE(schemes.IsNoteShown());
  watchdog->Call(QStringLiteral("activate again"), [&] { schemes.Activate(); });  // nothing more starts
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !schemes.IsDecidingNote(); }, kBound));
  EXPECT_TRUE(schemes.IsNoteShown());
  Over();
}

// --- the options' networks --------------------------------------------------------------------

TEST_F(PaneReadersLineBusyTest, TheOptionsListTheirNetworksOnAWorker)
{
  constexpr int kCommunicationsPage = 2;
  std::unique_ptr<quarn::panes::COptionsDlg> sheet;
  HoldLine();
  watchdog->Reset();
  watchdog->Call(QStringLiteral("open the options on their networks"), [&] {
    sheet = std::make_unique<quarn::panes::COptionsDlg>(context, nullptr, QStringLiteral("Options"),
                                                        kCommunicationsPage);
    sheet->show();
  });
  auto* page = sheet->CommunicationsPage();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->IsLoading(); }, kBound));
  EXPECT_FALSE(page->List()->isEnabled());
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsLoading(); }, kBound));
  ASSERT_EQ(page->List()->count(), 1);
  EXPECT_TRUE(page->List()->isEnabled());
  EXPECT_EQ(page->List()->currentRow(), 0);
  EXPECT_EQ(page->NameEdit()->text(), page->List()->item(0)->text());
  EXPECT_TRUE(messages.calls.empty());
  sheet->reject();

  // Closed while the networks are asked: the listing goes on without the sheet.
  HoldLine();
  watchdog->Call(QStringLiteral("open the options, then close them"), [&] {
    sheet = std::make_unique<quarn::panes::COptionsDlg>(context, nullptr, QStringLiteral("Options"),
                                                        kCommunicationsPage);
    sheet->show();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->CommunicationsPage()->IsLoading(); }, kBound));
  watchdog->Call(QStringLiteral("close the options"), [&] {
    sheet->reject();
    sheet.reset();
  });
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kBound));
  Over();
}

}  // namespace
