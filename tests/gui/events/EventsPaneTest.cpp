// The events pane against simulated readers through the real API: the read's range by
// option on a fixed clock and the reader commands it sends, all readers finishing in
// varied orders with one failing, the empty-list texts, the class filter, grouping by day
// and the card holder's wizard.
#include "PageEvents.h"

#include "EventsFixture.h"
#include "FakeFrame.h"
#include "FakeServices.h"

#include "AppContext.h"
#include "CommandIds.h"
#include "LogonAccount.h"
#include "ReaderInfo.h"
#include "ResourceText.h"
#include "UserInfo.h"

#include "api/link/QR9Message.h"
#include "gui/shell/frame/StatusBar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include <algorithm>
#include <set>

namespace {

using namespace quarn::test;
using quarn::sim::SimEventLog;

constexpr SHORT kPort = 3;

// Texts of the English module that the tests look for.
constexpr UINT kFailedToCollectAll = 4025;
constexpr UINT kLogOnUnreadQuestion = 13119;

class EventsPaneTest : public EventsReadersTest {
protected:
  void SetUp() override
  {
    EventsReadersTest::SetUp();
    m_context.options = std::make_unique<COptionsInfo>();
    m_context.options->AutoReadEvents = 0;
    m_context.options->ShowWarnings = true;
    m_context.messageBox = &m_messages;
    m_context.launcher = &m_launcher;
    m_context.frame = &m_frame;
    m_context.locale = &m_locale;
    m_context.fileDialog = &m_files;
    // An installer works on the readers' installer sessions.
    auto account = std::make_shared<CLogonAccount>();
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    m_context.currentAccount = account;
    m_frame.printer.folder = QString::fromStdString(m_root.string());
    m_parent.resize(900, 500);
  }
  void TearDown() override
  {
    m_pane.reset();
    m_current.reset();
    m_context.api.Release();
    EventsReadersTest::TearDown();
  }

  // Readers 1 to count on the bus, named "Reader <n>", each with the events given.
  quarn::sim::CSimBus& MakeReaders(int count, const std::function<void(BYTE, quarn::sim::CSimReader&)>& fill = {})
  {
    std::vector<BYTE> addresses;
    for (int n = 1; n <= count; ++n)
      addresses.push_back(static_cast<BYTE>(n));
    quarn::sim::CSimBus& bus = AddBus(kPort, addresses);
    for (BYTE a : addresses) {
      SetUpReader(bus, a, 700 + a, "Reader " + std::to_string(a));
      if (fill)
        bus.Update(a, [&](quarn::sim::CSimReader& r) { fill(a, r); });
    }
    m_bus = &bus;
    m_context.api = Connect({kPort});
    return bus;
  }

  CPageEvents& MakePane(bool allReaders, int eventClass, int option)
  {
    m_context.options->CollectEventsOption = static_cast<DWORD>(option);
    m_pane = std::make_unique<CPageEvents>(m_context, allReaders, eventClass);
    m_pane->SetClock([] { return LocalDate(2026, 12, 15, 10, 0); });
    EXPECT_TRUE(m_pane->Create(&m_parent, 0));
    // The shell finds and shows the pane by its window.
    EXPECT_NE(m_pane->Window(), nullptr);
    EXPECT_EQ(m_pane->Window() ? m_pane->Window()->parentWidget() : nullptr, &m_parent);
    return *m_pane;
  }
  void SetCurrentReader(SHORT address)
  {
    m_current = std::make_unique<CReaderInfo>(Reader(kPort, address), 0);
    m_context.currentReader = m_current.get();
  }
  bool WaitForRead()
  {
    return PumpUntil([&] { return !m_pane->ReadPending(); });
  }

  // The descriptions of the rows in list order.
  std::vector<QString> Descriptions() const
  {
    std::vector<QString> out;
    for (int r : m_pane->Model().Order())
      out.push_back(m_pane->Model().Records()[static_cast<size_t>(r)].description);
    return out;
  }
  std::set<QString> ReadersShown() const
  {
    std::set<QString> names;
    for (const auto& r : m_pane->Model().Records())
      names.insert(r.reader);
    return names;
  }

  quarn::shell::AppContext m_context;
  FakeMessageBox m_messages;
  FakeDialogLauncher m_launcher;
  FakeFrame m_frame;
  FakeLocale m_locale;
  FakeFileDialog m_files;
  QWidget m_parent;
  quarn::sim::CSimBus* m_bus = nullptr;
  std::unique_ptr<CReaderInfo> m_current;
  std::unique_ptr<CPageEvents> m_pane;
};

TEST_F(EventsPaneTest, TheOptionChoosesTheRangeAndTheCommandsSent)
{
  // At 10:00 on 15 December: events from today back to the first of the month.
  MakeReaders(1, [](BYTE, quarn::sim::CSimReader& r) {
    for (auto [day, hour] : std::vector<std::pair<int, int>>{{1, 10}, {7, 23}, {8, 0}, {13, 8}, {14, 12}, {15, 9}})
      r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, day, hour), 7));
  });
  LogOn(Reader(kPort, 1));
  SetCurrentReader(1);
  const struct {
    int option;
    int startDay;  // 0: every event collected
    size_t rows;
  } cases[] = {{1, 15, 1}, {2, 14, 2}, {3, 13, 3}, {4, 8, 4}, {0, 0, 6}, {5, 0, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option));
    CPageEvents& pane = MakePane(false, CPageEvents::kAllEvents, c.option);
    const auto [start, end] = pane.ReadRange();
    EXPECT_DOUBLE_EQ(LocalDate(2026, 12, 15, 10, 0), end);
    EXPECT_DOUBLE_EQ(c.startDay ? LocalDate(2026, 12, c.startDay) : 0.0, start);
    m_bus->ClearFrames();
    ASSERT_TRUE(pane.Activate());
    ASSERT_TRUE(WaitForRead());
    EXPECT_EQ(c.rows, static_cast<size_t>(pane.Model().RowCount()));
    size_t searches = 0, reads = 0;
    for (const auto& frame : m_bus->Frames()) {
      if (frame.request.code == qcSearchEventAdvanced) {
        ++searches;
        ASSERT_GE(frame.request.payload.size(), 7u);
        const auto& p = frame.request.payload;
        EXPECT_TRUE(p[0] & 0x02) << "searches from a start time";
        // The run from the range's start; the end's proof from the last match's time.
        const DWORD from = p[3] | p[4] << 8 | p[5] << 16 | static_cast<DWORD>(p[6]) << 24;
        if (searches == 1)
          EXPECT_EQ(ReaderSeconds(2026, 12, c.startDay), from);
        else
          EXPECT_GE(from, ReaderSeconds(2026, 12, c.startDay));
      }
      if (frame.request.code == qcReadNextEvent)
        ++reads;
    }
    if (c.startDay) {
      EXPECT_GT(searches, 0u);
      EXPECT_EQ(0u, reads);
    } else {
      EXPECT_EQ(0u, searches);
      EXPECT_GT(reads, 0u);
    }
    EXPECT_FALSE(m_frame.progress.visible);
    EXPECT_EQ(QStringLiteral("Ready"), m_frame.status[quarn::shell::spMain]);
    pane.Deactivate(0);
  }
}

TEST_F(EventsPaneTest, AllReadersFinishingInAnyOrderWithOneFailing)
{
  MakeReaders(3, [](BYTE a, quarn::sim::CSimReader& r) {
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 14, 8 + a), 7));
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 8), 8));
  });
  for (SHORT a = 1; a <= 3; ++a)
    LogOn(Reader(kPort, a));
  // Late answers decide which reader ends first; reader 2 never answers its search.
  const std::vector<std::array<DWORD, 3>> delays = {{0, 40, 80}, {80, 40, 0}, {40, 80, 0}, {0, 0, 0}};
  for (const auto& delay : delays) {
    SCOPED_TRACE(std::to_string(delay[0]) + "/" + std::to_string(delay[1]) + "/" + std::to_string(delay[2]));
    m_bus->ClearFaults();
    for (BYTE a = 1; a <= 3; ++a) {
      quarn::sim::SimFault fault;
      fault.only = qcSearchEventAdvanced;
      fault.count = -1;
      fault.kind = a == 2 ? quarn::sim::SimFault::Silence : quarn::sim::SimFault::Late;
      fault.delayMs = delay[a - 1];
      m_bus->InjectFault(a, fault);
      if (a == 2) {
        fault.only = quarn::sim::SimFault::kPolls;  // the search's result is not polled for either
        m_bus->InjectFault(a, fault);
      }
    }
    m_messages.calls.clear();
    m_messages.answers = {{quarn::shell::MessageAnswer::No, kFailedToCollectAll}};
    CPageEvents& pane = MakePane(true, CPageEvents::kAllEvents, 2);
    pane.Activate();
    ASSERT_TRUE(WaitForRead());
    // The others' rows stay, and the failed reader is named.
    EXPECT_EQ(4, pane.Model().RowCount());
    EXPECT_EQ((std::set<QString>{QStringLiteral("Reader 1"), QStringLiteral("Reader 3")}), ReadersShown());
    ASSERT_EQ(std::vector<UINT>{kFailedToCollectAll}, m_messages.TextIds());
    EXPECT_TRUE(m_messages.calls[0].text.contains(QStringLiteral("Reader 2")));
    EXPECT_FALSE(m_messages.calls[0].text.contains(QStringLiteral("Reader 1")));
    // Merged from all readers, newest first before grouping.
    EXPECT_EQ(QString(), pane.EmptyListText());
    pane.Deactivate(0);
  }
  // When every reader fails, the empty list names them all.
  m_bus->ClearFaults();
  for (BYTE a = 1; a <= 3; ++a) {
    quarn::sim::SimFault fault;
    fault.only = qcSearchEventAdvanced;
    fault.count = -1;
    m_bus->InjectFault(a, fault);
    fault.only = quarn::sim::SimFault::kPolls;  // nor is the search's result polled for
    m_bus->InjectFault(a, fault);
  }
  m_messages.answers = {{quarn::shell::MessageAnswer::No, kFailedToCollectAll}};
  CPageEvents& none = MakePane(true, CPageEvents::kAllEvents, 2);
  none.Activate();
  ASSERT_TRUE(WaitForRead());
  EXPECT_EQ(0, none.Model().RowCount());
  const QString text = none.EmptyListText();
  EXPECT_TRUE(text.startsWith(QStringLiteral("The events of "))) << text.toStdString();
  for (const char* name : {"Reader 1", "Reader 2", "Reader 3"})
    EXPECT_TRUE(text.contains(QString::fromLatin1(name))) << text.toStdString();
}

TEST_F(EventsPaneTest, OnlyLoggedOnReadersAreMergedAndTheOthersNamed)
{
  MakeReaders(3, [](BYTE a, quarn::sim::CSimReader& r) {
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, a), 7));
  });
  LogOn(Reader(kPort, 1));
  LogOn(Reader(kPort, 3));
  m_messages.answers = {quarn::shell::MessageAnswer::Yes, quarn::shell::MessageAnswer::No};
  CPageEvents& pane = MakePane(true, CPageEvents::kAllEvents, 5);
  pane.Activate();
  ASSERT_TRUE(WaitForRead());
  // Yes starts over, offering the reader logon, and asks again while the reader still cannot
  // be logged on.
  ASSERT_EQ((std::vector<UINT>{kLogOnUnreadQuestion, kLogOnUnreadQuestion}), m_messages.TextIds());
  EXPECT_TRUE(m_messages.calls[1].text.contains(QStringLiteral("Reader 2")));
  EXPECT_EQ((std::set<QString>{QStringLiteral("Reader 1"), QStringLiteral("Reader 3")}), ReadersShown());
}

TEST_F(EventsPaneTest, EmptyListTexts)
{
  MakeReaders(1, [](BYTE, quarn::sim::CSimReader& r) {
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 1, 9), 150));  // a status, before the range
  });
  // The one reader of the all-readers mode is not logged on and cannot be: it is named, not
  // taken for a reader without events.
  m_messages.answers = {{quarn::shell::MessageAnswer::No, kLogOnUnreadQuestion}};
  CPageEvents& unread = MakePane(true, CPageEvents::kAllEvents, 2);
  unread.Activate();
  ASSERT_TRUE(WaitForRead());
  EXPECT_EQ(m_messages.TextIds(), std::vector<UINT>{kLogOnUnreadQuestion});
  EXPECT_EQ(quarn::shell::ResourceString(13122, u"Reader 1"), unread.EmptyListText());
  EXPECT_EQ(quarn::shell::ResourceString(13113), m_frame.status[quarn::shell::spCount]);
  unread.Deactivate(0);

  // Read, and nothing in the range: the text of the class shown.
  LogOn(Reader(kPort, 1));
  const struct {
    int eventClass;
    const char* text;
  } none[] = {{CPageEvents::kAllEvents, "4007"},
              {CPageEvents::kSecurityEvents, "4029"},
              {CPageEvents::kConfigurationEvents, "4030"}};
  for (const auto& c : none) {
    SCOPED_TRACE(c.text);
    CPageEvents& pane = MakePane(true, c.eventClass, 2);
    pane.Activate();
    ASSERT_TRUE(WaitForRead());
    EXPECT_EQ(quarn::shell::ResourceString(static_cast<UINT>(std::stoi(c.text))), pane.EmptyListText());
    EXPECT_FALSE(pane.EmptyListText().isEmpty());
    EXPECT_EQ(QStringLiteral("0 events"), m_frame.status[quarn::shell::spCount]);
    pane.Deactivate(0);
  }
  // One reader without a current reader: no event log.
  m_context.currentReader = nullptr;
  CPageEvents& lone = MakePane(false, CPageEvents::kAllEvents, 2);
  EXPECT_FALSE(lone.Activate());
  EXPECT_EQ(quarn::shell::ResourceString(4021), lone.EmptyListText());
  EXPECT_FALSE(lone.ReadEvents(true));

  // A read that fails says so and names the reader, and counts nothing.
  SetCurrentReader(1);
  quarn::sim::SimFault silent;
  silent.only = qcSearchEventAdvanced;
  silent.count = -1;
  m_bus->InjectFault(1, silent);
  silent.only = quarn::sim::SimFault::kPolls;  // nor its result fetched
  m_bus->InjectFault(1, silent);
  CPageEvents& failing = MakePane(false, CPageEvents::kAllEvents, 2);
  EXPECT_TRUE(failing.Activate());
  ASSERT_TRUE(WaitForRead());
  EXPECT_EQ(0, failing.Model().RowCount());
  EXPECT_EQ(quarn::shell::ResourceString(13112, u"Reader 1"), failing.EmptyListText());
  EXPECT_EQ(quarn::shell::ResourceString(13113), m_frame.status[quarn::shell::spCount]);
  EXPECT_FALSE(failing.QueryCommand(quarn::shell::pcSaveAs, 0, 0));
  // Saving it all the same (a task-pane link asks without the rule) says there is nothing to
  // save and asks for no file.
  m_messages.calls.clear();
  m_messages.ExpectOk({13106});
  EXPECT_TRUE(failing.DoCommand(quarn::shell::pcSaveAs, {}, 0));
  EXPECT_EQ(m_messages.TextIds(), (std::vector<UINT>{13106}));
  EXPECT_TRUE(m_files.requests.empty());
}

// The task pane tells how many events the reader holds only once the reader told it: not
// "0 events" while it is asked, nor after it could not be.
TEST_F(EventsPaneTest, TheTaskPaneTellsTheReadersCountOnlyOnceItIsKnown)
{
  MakeReaders(1, [](BYTE, quarn::sim::CSimReader& r) {
    for (int hour = 8; hour < 11; ++hour)
      r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, hour), 7));
  });
  LogOn(Reader(kPort, 1));
  SetCurrentReader(1);
  const QString range = quarn::shell::ResourceString(8508).toLower();  // all events
  const QString whole = quarn::shell::ResourceString(11004, range.toStdU16String(), LONG{3});
  const QString firstLine = whole.section(u'\n', 0, 0);
  const auto info = [&] {
    const auto& sections = m_frame.taskPane.sections;
    return sections.size() > 1 && !sections[1]->texts.empty() ? sections[1]->texts.front() : QString();
  };
  struct Case {
    const char* what;
    quarn::sim::SimFault::Kind fault;
    QString after;
  } cases[] = {
      {"told late", quarn::sim::SimFault::Late, whole},
      {"refused", quarn::sim::SimFault::Result, firstLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_bus->ClearFaults();
    quarn::sim::SimFault fault;
    fault.kind = c.fault;
    fault.only = qcGetEventLogInfo;
    fault.count = 1;
    fault.result = 1;
    fault.delayMs = 300;
    m_bus->InjectFault(1, fault);
    CPageEvents& pane = MakePane(false, CPageEvents::kAllEvents, 5);
    ASSERT_TRUE(pane.Activate());
    EXPECT_EQ(info(), firstLine);  // asked on a worker meanwhile
    ASSERT_TRUE(WaitForRead());
    EXPECT_EQ(3, pane.Model().RowCount());
    EXPECT_EQ(info(), c.after);
    // The clear task is named by its menu text (9770), not by its command's id.
    const auto& tasks = m_frame.taskPane.sections.front()->commands;
    const auto clear = std::find_if(tasks.begin(), tasks.end(), [](const auto& task) {
      return task.second == quarn::shell::ID_READER_CLEAR_EVENT_LOG;
    });
    ASSERT_NE(clear, tasks.end());
    EXPECT_EQ(clear->first, quarn::shell::MenuText(9770));
    pane.Deactivate(0);
  }
}

// The count in the status bar reads "1 event" for one row, "2 events" for two.
TEST_F(EventsPaneTest, TheEventCountIsSingularForOne)
{
  MakeReaders(2, [](BYTE a, quarn::sim::CSimReader& r) {
    for (int hour = 8; hour < 8 + a; ++hour)
      r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, hour), 7));
  });
  for (const auto& [address, count] : {std::pair{1, "1 event"}, std::pair{2, "2 events"}}) {
    LogOn(Reader(kPort, static_cast<SHORT>(address)));
    SetCurrentReader(static_cast<SHORT>(address));
    CPageEvents& pane = MakePane(false, CPageEvents::kAllEvents, 1);
    pane.Activate();
    ASSERT_TRUE(WaitForRead());
    ASSERT_EQ(address, pane.Model().RowCount());
    EXPECT_EQ(m_frame.status[quarn::shell::spCount], QString::fromLatin1(count));
    pane.Deactivate(0);
  }
}

TEST_F(EventsPaneTest, TheClassFilterAndTheColumnsOfEachView)
{
  MakeReaders(1, [](BYTE, quarn::sim::CSimReader& r) {
    r.events.Add(SimEventLog::User(ReaderSeconds(2026, 12, 15, 8), 0, 0x4711, 4, 0, "Ann"));    // security, user
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 8, 10), 8));                    // security
    r.events.Add(SimEventLog::Parameter(ReaderSeconds(2026, 12, 15, 8, 20), 64, 2, 12, 1, 1));  // configuration
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 8, 30), 150));                  // status
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 8, 40), 200));                  // user defined
  });
  LogOn(Reader(kPort, 1));
  SetCurrentReader(1);
  const struct {
    int eventClass;
    std::set<LONG> ids;
    bool holderColumn;
  } cases[] = {{CPageEvents::kSecurityEvents, {0, 8}, true},
               {CPageEvents::kConfigurationEvents, {64, 150}, false},
               {CPageEvents::kAllEvents, {0, 8, 64, 150, 200}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eventClass);
    CPageEvents& pane = MakePane(false, c.eventClass, 1);
    pane.Activate();
    ASSERT_TRUE(WaitForRead());
    std::set<LONG> ids;
    for (const auto& r : pane.Model().Records()) {
      ids.insert(r.id);
      // The card holder only in the security view and only for user events.
      EXPECT_EQ(c.holderColumn && r.id == 0 ? QStringLiteral("Ann") : QString(), r.holder) << r.id;
      EXPECT_TRUE(r.reader.isEmpty());
    }
    EXPECT_EQ(c.ids, ids);
    EXPECT_EQ(!c.holderColumn, pane.View()->isColumnHidden(CEventsModel::colHolder));
    EXPECT_TRUE(pane.View()->isColumnHidden(CEventsModel::colReader));
    pane.Deactivate(0);
  }
}

TEST_F(EventsPaneTest, GroupsByDayWithTheEmptyGroupLastAndOtherColumns)
{
  MakeReaders(1, [](BYTE, quarn::sim::CSimReader& r) {
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 13, 9), 7));
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 14, 9), 8));
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 14, 18), 7));
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 9), 7));
  });
  LogOn(Reader(kPort, 1));
  SetCurrentReader(1);
  CPageEvents& pane = MakePane(false, CPageEvents::kAllEvents, 5);
  pane.Activate();
  ASSERT_TRUE(WaitForRead());
  ASSERT_EQ(0, pane.SortColumn());
  ASSERT_FALSE(pane.SortAscending());
  ASSERT_TRUE(pane.Grouping());
  // Newest first: each day's group goes in before those made so far, so the days show
  // oldest first, each newest first inside, and the group of no day stays last.
  const auto& groups = pane.Model().Groups();
  ASSERT_EQ(4u, groups.size());
  EXPECT_EQ(QStringLiteral("Sunday, December 13, 2026"), groups[0].header);
  EXPECT_EQ(QStringLiteral("Monday, December 14, 2026"), groups[1].header);
  EXPECT_EQ(QStringLiteral("Tuesday, December 15, 2026"), groups[2].header);
  EXPECT_EQ(2u, groups[1].rows.size());
  EXPECT_GT(pane.Model().Records()[static_cast<size_t>(groups[1].rows[0])].date,
            pane.Model().Records()[static_cast<size_t>(groups[1].rows[1])].date);
  EXPECT_EQ(CPageEvents::kSortNone, groups[3].id);
  EXPECT_TRUE(groups[3].rows.empty());
  EXPECT_EQ(3, pane.Model().rowCount());  // the empty group is not shown

  // Clicking the date column twice reverses the order and keeps the day groups.
  pane.OnHeaderClicked(0);
  EXPECT_TRUE(pane.SortAscending());
  pane.OnHeaderClicked(0);
  EXPECT_FALSE(pane.SortAscending());
  EXPECT_EQ(4u, pane.Model().Groups().size());

  // By description: one group per event text, its conversions shown as "x".
  pane.OnHeaderClicked(3);
  std::map<int, size_t> rowsById;
  for (const auto& g : pane.Model().Groups())
    if (!g.rows.empty())
      rowsById[g.id] = g.rows.size();
  EXPECT_EQ((std::map<int, size_t>{{7, 3}, {8, 1}}), rowsById);
  for (const auto& g : pane.Model().Groups()) {
    if (g.id == 0) {
      EXPECT_EQ(QStringLiteral("Access granted to x."), g.header);
    }
  }

  // Grouping off through the menu command: a flat list.
  EXPECT_TRUE(pane.QueryCommand(quarn::shell::pcGroupingState, 0, 0));
  pane.DoCommand(quarn::shell::pcMenuCommand, quarn::shell::ID_VIEW_GROUPS, 0);
  EXPECT_FALSE(pane.QueryCommand(quarn::shell::pcGroupingState, 0, 0));
  EXPECT_EQ(4, pane.Model().rowCount());
}

// A text column orders by the text, case-sensitive, in either direction; rows of one text
// keep the order they had in the list, as a stable sort keeps them.
TEST_F(EventsPaneTest, TextColumnsSortCaseSensitiveAndKeepTheOrderOfEqualTexts)
{
  MakeReaders(2, [](BYTE a, quarn::sim::CSimReader& r) {
    const char* names[] = {"bob", "Bob", "alice", "bob", "Zed"};
    for (int i = 0; i < 5; ++i)
      r.events.Add(
          SimEventLog::User(ReaderSeconds(2026, 12, 15, 8 + i, a), 0, 0x4700u + static_cast<DWORD>(i), 4, 0, names[i]));
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 14, a), 8));
  });
  for (SHORT a = 1; a <= 2; ++a)
    LogOn(Reader(kPort, a));
  CPageEvents& pane = MakePane(true, CPageEvents::kAllEvents, 5);
  pane.Activate();
  ASSERT_TRUE(WaitForRead());
  ASSERT_EQ(12, pane.Model().RowCount());
  pane.DoCommand(quarn::shell::pcMenuCommand, quarn::shell::ID_VIEW_GROUPS, 0);  // a flat list
  ASSERT_FALSE(pane.Grouping());
  const auto& records = pane.Model().Records();
  for (int column : {3, 1, 3}) {
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(testing::Message() << column << (ascending ? " ascending" : " descending"));
      std::vector<int> expected = pane.Model().Order();
      std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        const auto& x = records[static_cast<size_t>(a)];
        const auto& y = records[static_cast<size_t>(b)];
        const int c = column == 1 ? QString::compare(x.reader, y.reader, Qt::CaseSensitive)
                                  : QString::compare(x.description, y.description, Qt::CaseSensitive);
        return ascending ? c < 0 : c > 0;
      });
      pane.OnHeaderClicked(column);
      ASSERT_EQ(pane.SortAscending(), ascending);
      EXPECT_EQ(pane.Model().Order(), expected);
    }
  }
}

TEST_F(EventsPaneTest, DoubleClickOpensTheCardHoldersWizard)
{
  MakeReaders(1, [](BYTE, quarn::sim::CSimReader& r) {
    r.events.Add(SimEventLog::User(ReaderSeconds(2026, 12, 15, 8), 1, 0x4711, 4, 0, "Ann"));  // access denied
    r.events.Add(SimEventLog::User(ReaderSeconds(2026, 12, 15, 9), 0, 0x4712, 4, 0, "Bob"));  // granted
    r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 10), 8));
  });
  LogOn(Reader(kPort, 1));
  SetCurrentReader(1);
  CPageEvents& pane = MakePane(false, CPageEvents::kSecurityEvents, 1);
  pane.Activate();
  ASSERT_TRUE(WaitForRead());
  QString holderSeen;
  m_launcher.handler = [&](const quarn::shell::DialogRequest& request) {
    holderSeen = request.user ? QString::fromStdU16String(request.user->name) : QString();
    return 2;
  };
  std::map<LONG, int> recordOfId;
  for (size_t i = 0; i < pane.Model().Records().size(); ++i)
    recordOfId[pane.Model().Records()[i].id] = static_cast<int>(i);
  pane.View()->show();
  for (LONG id : {1, 0, 8}) {
    SCOPED_TRACE(id);
    m_launcher.requests.clear();
    const QModelIndex index = pane.Model().IndexOfRecord(recordOfId[id]);
    ASSERT_TRUE(index.isValid());
    pane.View()->scrollTo(index);
    const QPoint at = pane.View()->visualRect(index).center();
    QTest::mouseDClick(pane.View()->viewport(), Qt::LeftButton, {}, at);
    if (id == 8) {
      EXPECT_TRUE(m_launcher.requests.empty());
      continue;
    }
    ASSERT_EQ(1u, m_launcher.requests.size());
    EXPECT_EQ(quarn::shell::DialogId::AddUserWizard, m_launcher.requests[0].id);
    EXPECT_EQ(id == 1 ? 0 : 1, m_launcher.requests[0].flags[0]);
    EXPECT_EQ(id == 1 ? QStringLiteral("Ann") : QStringLiteral("Bob"), holderSeen);
  }
}

// Each task shows its picture of the task images; editing a card holder has none.
TEST_F(EventsPaneTest, TheTasksShowTheirPictures)
{
  MakeReaders(1, [](BYTE, quarn::sim::CSimReader& r) {
    r.events.Add(SimEventLog::User(ReaderSeconds(2026, 12, 15, 8), 1, 0x4711, 4, 0, "Ann"));  // access denied
    r.events.Add(SimEventLog::User(ReaderSeconds(2026, 12, 15, 9), 0, 0x4712, 4, 0, "Bob"));  // granted
  });
  LogOn(Reader(kPort, 1));
  SetCurrentReader(1);
  CPageEvents& pane = MakePane(false, CPageEvents::kSecurityEvents, 1);
  pane.Activate();
  ASSERT_TRUE(WaitForRead());
  std::map<LONG, int> recordOfId;
  for (size_t i = 0; i < pane.Model().Records().size(); ++i)
    recordOfId[pane.Model().Records()[i].id] = static_cast<int>(i);
  const int find = quarn::shell::ID_EDIT_FIND, save = quarn::shell::ID_FILE_SAVE,
            clear = quarn::shell::ID_READER_CLEAR_EVENT_LOG, add = CPageEvents::kMenuAddUser,
            edit = CPageEvents::kMenuEditUser;
  struct Case {
    LONG selected;                           // the event id of the selected row, -1 for none
    std::vector<std::pair<int, int>> tasks;  // command, picture
  } cases[] = {
      {-1, {{find, 9}, {save, 3}, {clear, 13}}},
      {1, {{find, 9}, {add, 10}, {save, 3}, {clear, 13}}},
      {0, {{find, 9}, {edit, -1}, {save, 3}, {clear, 13}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    pane.View()->clearSelection();
    if (c.selected >= 0)
      pane.View()->setCurrentIndex(pane.Model().IndexOfRecord(recordOfId[c.selected]));
    QCoreApplication::processEvents();
    const auto& section = *m_frame.taskPane.sections.front();
    std::vector<std::pair<int, int>> shown;
    for (size_t i = 0; i < section.commands.size(); ++i)
      shown.emplace_back(section.commands[i].second, section.images[i]);
    EXPECT_EQ(shown, c.tasks);
  }
}

TEST_F(EventsPaneTest, SettingsAndCommandsWhileReading)
{
  MakeReaders(
      1, [](BYTE, quarn::sim::CSimReader& r) { r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 8), 7)); });
  LogOn(Reader(kPort, 1));
  SetCurrentReader(1);
  // A stored column of 6 or more is ignored; a reader pane's reader column sorts by date.
  const struct {
    DWORD stored;
    int expected;
  } cases[] = {{3, 3}, {6, 0}, {1, CPageEvents::kSortNone}};
  for (const auto& c : cases) {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    key.SetDWORD(u"PageEvents.SortColumn", c.stored);
    key.SetDWORD(u"PageEvents.SortAscending", 1);
    key.SetDWORD(u"Grouping", 0);
    CPageEvents& pane = MakePane(false, CPageEvents::kAllEvents, 1);
    pane.Activate();
    // While the read runs every command is refused.
    EXPECT_FALSE(pane.QueryCommand(quarn::shell::pcRefresh, 0, 0));
    ASSERT_TRUE(WaitForRead());
    EXPECT_EQ(c.expected, pane.SortColumn()) << c.stored;
    EXPECT_TRUE(pane.SortAscending());
    EXPECT_FALSE(pane.Grouping());
    EXPECT_TRUE(pane.QueryCommand(quarn::shell::pcRefresh, 0, 0));
    EXPECT_TRUE(pane.QueryCommand(quarn::shell::pcSaveAs, 0, 0));
    pane.OnHeaderClicked(3);
    pane.Deactivate(0);
    DWORD saved = 0;
    key.QueryDWORD(u"PageEvents.SortColumn", saved);
    EXPECT_EQ(3u, saved);
  }
}

// A reader's full log that overwrote the events logged since the last read before this read
// reached them: the refreshed list keeps what was read and the status bar says that it lacks
// events, naming the reader; a refresh that lost nothing says Ready.
TEST_F(EventsPaneTest, ARefreshAfterTheFullLogOverwroteEventsSaysSo)
{
  auto logged = [](int from, int to) {
    return [from, to](quarn::sim::CSimReader& r) {
      for (int i = from; i < to; ++i)
        r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 8) + static_cast<DWORD>(i) * 60, 7));
    };
  };
  quarn::sim::CSimBus& bus = MakeReaders(1, [&](BYTE, quarn::sim::CSimReader& r) {
    r.events.capacity = 10;
    logged(0, 10)(r);
  });
  LogOn(Reader(kPort, 1));
  SetCurrentReader(1);
  CPageEvents& pane = MakePane(false, CPageEvents::kAllEvents, 5);  // every event: a collection
  pane.Activate();
  ASSERT_TRUE(WaitForRead());
  ASSERT_EQ(10, pane.Model().RowCount());
  EXPECT_EQ(QStringLiteral("Ready"), m_frame.status[quarn::shell::spMain]);

  const struct {
    int logged;  // events logged before the refresh
    int rows;
    bool told;
  } cases[] = {{5, 15, false}, {25, 25, true}, {3, 28, false}};
  int next = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    bus.Update(1, logged(next, next + c.logged));
    next += c.logged;
    ASSERT_TRUE(pane.DoCommand(quarn::shell::pcRefresh, {}, 0));
    ASSERT_TRUE(WaitForRead());
    EXPECT_EQ(c.rows, pane.Model().RowCount()) << "the events read are kept";
    const QString status = m_frame.status[quarn::shell::spMain];
    if (c.told) {
      EXPECT_EQ(quarn::shell::ResourceString(13141, std::u16string(u"Reader 1")), status);
      // The status bar's main part (its margins aside) shows it whole.
      EXPECT_LE(QFontMetrics(QApplication::font()).horizontalAdvance(status),
                quarn::shell::CStatusBar::kMainPaneWidth - 8);
    } else
      EXPECT_EQ(QStringLiteral("Ready"), status);
  }
  EXPECT_TRUE(m_messages.calls.empty());
}

TEST_F(EventsPaneTest, ClearLogAsksAndClearsOnlyOneReader)
{
  MakeReaders(
      1, [](BYTE, quarn::sim::CSimReader& r) { r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 8), 7)); });
  LogOn(Reader(kPort, 1));
  SetCurrentReader(1);
  auto held = [&] {
    size_t n = 0;
    m_bus->Update(1, [&](quarn::sim::CSimReader& r) { n = r.events.records.size(); });
    return n;
  };

  // All readers: clearing is not offered, so nothing asks whether to clear; their events
  // can still be saved and printed.
  {
    CPageEvents& pane = MakePane(true, CPageEvents::kAllEvents, 2);
    pane.Activate();
    ASSERT_TRUE(WaitForRead());
    m_messages.calls.clear();
    EXPECT_FALSE(pane.QueryCommand(quarn::shell::pcDelete, 0, 0));
    for (int command : {quarn::shell::pcSaveAs, quarn::shell::pcPrint, quarn::shell::pcPrintPreview})
      EXPECT_TRUE(pane.QueryCommand(command, 0, 0)) << command;
    QTest::keyClick(pane.View(), Qt::Key_Delete);
    pane.DoCommand(quarn::shell::pcDelete, {}, 0);
    EXPECT_TRUE(m_messages.calls.empty());
    EXPECT_EQ(1u, held());
    pane.Deactivate(0);
  }

  CPageEvents& pane = MakePane(false, CPageEvents::kAllEvents, 2);
  pane.Activate();
  ASSERT_TRUE(WaitForRead());
  EXPECT_TRUE(pane.QueryCommand(quarn::shell::pcDelete, 0, 0));
  m_messages.calls.clear();
  // No keeps the log; a reader that refuses the clear is named; Yes clears it.
  m_messages.answers = {quarn::shell::MessageAnswer::No, quarn::shell::MessageAnswer::Yes,
                        quarn::shell::MessageAnswer::Ok, quarn::shell::MessageAnswer::Yes};
  // The clear runs on a worker: the event loop runs until it is over.
  const auto cleared = [&pane] { return QTest::qWaitFor([&pane] { return !pane.IsClearing(); }, 30000); };
  QTest::keyClick(pane.View(), Qt::Key_Delete);
  EXPECT_EQ(1u, held());
  quarn::sim::SimFault refuse;  // the reader no longer answers the clear
  refuse.kind = quarn::sim::SimFault::Silence;
  refuse.only = qcEraseEventLog;
  refuse.count = -1;
  m_bus->InjectFault(1, refuse);
  pane.DoCommand(quarn::shell::pcDelete, {}, 0);
  ASSERT_TRUE(cleared());
  m_bus->ClearFaults();
  m_bus->Update(1,
                [](quarn::sim::CSimReader& r) { r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 15, 9), 7)); });
  ASSERT_EQ(1u, held());
  pane.DoCommand(quarn::shell::pcDelete, {}, 0);
  ASSERT_TRUE(cleared());
  EXPECT_EQ(std::vector<UINT>({4002, 4002, 13254, 4002}), m_messages.TextIds());
  EXPECT_EQ(0u, held());
  pane.Deactivate(0);
  EXPECT_EQ(2, m_frame.refreshes);
}

}  // namespace

namespace {

TEST(EventsPanePlug, MakesBothModesAndPassesTheEventClass)
{
  quarn::shell::AppContext context;
  quarn::shell::CPaneTable table;
  PlugEventsPane(table, context);
  for (bool allReaders : {true, false}) {
    auto pane = table.Make(quarn::shell::PaneKind::Events, allReaders);
    auto* events = dynamic_cast<CPageEvents*>(pane.get());
    ASSERT_TRUE(events);
    EXPECT_EQ(allReaders, events->AllReaders());
    EXPECT_EQ(CPageEvents::kAllEvents, events->EventClass());
    table.SetFolder(quarn::shell::PaneKind::Events, *pane, CPageEvents::kSecurityEvents);
    EXPECT_EQ(CPageEvents::kSecurityEvents, events->EventClass());
  }
}

}  // namespace
