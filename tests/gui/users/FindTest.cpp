// Find: the criteria the sheet's pages make, and the progress dialog against simulated
// readers, whose cancel waits for the search to report its end.
#include "UsersFixture.h"

#include "gui/controls/CardTypeBase.h"
#include "gui/panes/FindDlg.h"
#include "gui/panes/FindProgressDlg.h"
#include "gui/panes/UsersPanePlug.h"
#include "gui/shell/services/DialogTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <utility>

namespace {

using quarn::panes::CFindDlg;
using quarn::panes::CFindProgressDlg;
using quarn::panes::SearchCriteria;

class Find : public quarn::test::UsersPaneTest {
protected:
  // Opens the sheet on a page, lets fill set the controls, presses OK.
  SearchCriteria Run(int page, const std::function<void(CFindDlg&)>& fill, int* result = nullptr)
  {
    CFindDlg sheet(context, page);
    sheet.show();
    EXPECT_TRUE(quarn::test::RunPostedEvents());
    fill(sheet);
    const bool accepted = sheet.Apply();
    if (result)
      *result = accepted ? 1 : 0;
    return sheet.Criteria();
  }
  static QString UserText(const SearchCriteria& c)
  {
    return c.user.vt == VT_BSTR ? QString::fromUtf16(c.user.bstrVal) : QString();
  }
  static void SelectData(QComboBox* combo, int data) { combo->setCurrentIndex(combo->findData(data)); }
};

TEST_F(Find, EventsPageCriteria)
{
  struct Case {
    const char* name;
    const char* facility;
    const char* number;
    UINT eventType;
    LONG flags;
    const char* user;
    VARTYPE rangeType;
    LONG range;
  };
  const Case cases[] = {
      {"", "", "", 9050, 0x203, "", VT_EMPTY, 0},
      {"Anna", "", "", 9051, 0x203, "Anna", VT_I4, 0x0101},
      {"", "", "12345", 9052, 0x203, "~0~0~12345~", VT_I4, 0},
      {"", "", "", 9053, 0x203, "", VT_I4, 0x3F00},
      {"", "", "", 9054, 0x203, "", VT_I4, 0x7F40},
      {"", "", "", 9055, 0x203, "", VT_I4, 0xFF80},
  };
  for (const auto& c : cases) {
    const auto criteria = Run(0, [&](CFindDlg& sheet) {
      auto* page = sheet.EventsPage();
      SelectData(page->CardTypeCombo(), ctTarvelo);
      page->NameEdit()->setText(QString::fromUtf8(c.name));
      page->FacilityEdit()->setText(QString::fromUtf8(c.facility));
      page->CardNumberEdit()->setText(QString::fromUtf8(c.number));
      SelectData(page->EventTypeCombo(), static_cast<int>(c.eventType));
    });
    EXPECT_EQ(criteria.flags, c.flags) << c.eventType;  // no current reader: all readers
    EXPECT_EQ(UserText(criteria), QString::fromUtf8(c.user));
    EXPECT_EQ(criteria.range.vt, c.rangeType);
    if (c.rangeType == VT_I4) {
      EXPECT_EQ(criteria.range.lVal, c.range) << c.eventType;
    }
    EXPECT_EQ(criteria.startDate.vt, VT_EMPTY);
  }
}

TEST_F(Find, CardKeyWithFacilityAndTheFacilityAloneIsRefused)
{
  int accepted = -1;
  messages.ExpectOk({8851});
  auto criteria = Run(
      1,
      [&](CFindDlg& sheet) {
        auto* page = sheet.UsersPage();
        SelectData(page->CardTypeCombo(), ctHID_H10301_26);
        page->FacilityEdit()->setText(QStringLiteral("12"));
      },
      &accepted);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8851}));

  criteria = Run(1, [&](CFindDlg& sheet) {
    auto* page = sheet.UsersPage();
    SelectData(page->CardTypeCombo(), ctHID_H10301_26);
    page->FacilityEdit()->setText(QStringLiteral("12"));
    page->CardNumberEdit()->setText(QStringLiteral("4711"));
    // A name and a card are never given together.
    EXPECT_FALSE(page->NameEdit()->isEnabled());
    EXPECT_FALSE(page->LevelCombo()->isEnabled());
  });
  EXPECT_EQ(UserText(criteria), QStringLiteral("~1~12~4711~"));
  EXPECT_EQ(criteria.flags, 0x103);
}

// A card no reader can hold is refused with its range, on both pages, and nothing is
// searched for.
TEST_F(Find, ACardOutOfItsTypesRangeIsRefusedWithTheRange)
{
  struct Case {
    int page;
    int type;
    const char* facility;
    const char* number;
    UINT text;
    unsigned long long maximum;
  };
  const Case cases[] = {
      {1, ctHID_H10301_26, "12", "abc1", 13100, 65535},
      {1, ctHID_H10301_26, "1a", "1", 13101, 255},
      {0, ctTarvelo, "", "134217728", 13100, 134217727},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    messages.calls.clear();
    messages.ExpectOk({c.text});
    int accepted = -1;
    const auto criteria = Run(
        c.page,
        [&](CFindDlg& sheet) {
          quarn::panes::CFindPageBase* page = c.page == 1 ? static_cast<quarn::panes::CFindPageBase*>(sheet.UsersPage())
                                                          : sheet.EventsPage();
          SelectData(page->CardTypeCombo(), c.type);
          page->FacilityEdit()->setText(QString::fromUtf8(c.facility));
          page->CardNumberEdit()->setText(QString::fromUtf8(c.number));
        },
        &accepted);
    EXPECT_EQ(accepted, 0);
    ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{c.text}));
    EXPECT_EQ(messages.calls[0].text, quarn::shell::ResourceString(c.text, c.maximum));
    EXPECT_EQ(criteria.user.vt, VT_EMPTY);
  }
}

TEST_F(Find, ASearchDoesNotStoreTheLastFacilityCode)
{
  // A search is no card entry: accepting it leaves the type's last facility code as it was.
  CFindDlg sheet(context, 1);
  sheet.show();
  ASSERT_TRUE(quarn::test::RunPostedEvents());
  auto* page = sheet.UsersPage();
  SelectData(page->CardTypeCombo(), ctHID_H10301_26);
  page->FacilityEdit()->setText(QStringLiteral("77"));
  page->CardNumberEdit()->setText(QStringLiteral("4711"));
  ASSERT_TRUE(sheet.Apply());
  EXPECT_TRUE(CCardTypeBase::LastFacility(ctHID_H10301_26).isEmpty());
}

TEST_F(Find, UsersPageLevelRanges)
{
  struct Case {
    const char* name;
    int level;  // -1 all levels
    VARTYPE rangeType;
    LONG range;
  };
  const Case cases[] = {
      {"", -1, VT_I4, 12 << 24},   // levels 0 to 12
      {"Bruno", -1, VT_EMPTY, 0},  // a name with all levels: no range
      {"", 11, VT_I4, (11 << 24) | (11 << 16)},
      {"", 0, VT_I4, 0},
  };
  for (const auto& c : cases) {
    const auto criteria = Run(1, [&](CFindDlg& sheet) {
      auto* page = sheet.UsersPage();
      SelectData(page->LevelCombo(), c.level);
      page->NameEdit()->setText(QString::fromUtf8(c.name));
    });
    EXPECT_EQ(criteria.range.vt, c.rangeType) << c.level;
    if (c.rangeType == VT_I4) {
      EXPECT_EQ(criteria.range.lVal, c.range) << c.level;
    }
  }
}

TEST_F(Find, DateRangeCoversWholeDays)
{
  const auto criteria = Run(0, [&](CFindDlg& sheet) {
    auto* page = sheet.EventsPage();
    EXPECT_FALSE(page->FromDate()->isEnabled());
    EXPECT_EQ(page->FromDate()->date(), QDate::currentDate().addDays(-2));
    page->UseDatesBox()->setChecked(true);
    EXPECT_TRUE(page->FromDate()->isEnabled());
    page->FromDate()->setDate(QDate(2026, 3, 3));
    page->ToDate()->setDate(QDate(2026, 3, 5));
  });
  ASSERT_EQ(criteria.startDate.vt, VT_DATE);
  ASSERT_EQ(criteria.endDate.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(criteria.startDate.date, quarn::panes::StartOfDay(2026, 3, 3));
  EXPECT_NEAR(criteria.endDate.date - criteria.startDate.date, 2.0 + (86399.0 / 86400.0), 1e-9);
}

TEST_F(Find, TheAllReadersBoxStartsSetWithoutACurrentReader)
{
  ConnectAndLogOn();
  for (bool withReader : {false, true}) {
    if (withReader)
      MakeCurrent(1);
    CFindDlg sheet(context, 0);
    EXPECT_EQ(sheet.EventsPage()->AllReadersBox()->isChecked(), !withReader);
    EXPECT_EQ(sheet.UsersPage()->AllReadersBox()->isChecked(), !withReader);
  }
}

TEST_F(Find, ProgressFindsTheUsersAndCancelWaitsForTheEnd)
{
  for (BYTE a : {1, 2, 3})
    for (int i = 0; i < 30; ++i)
      AddSimUser(a, SimUser(1000 + static_cast<std::uint64_t>(i), "Searched"));
  ConnectAndLogOn();
  // A search that runs to its end.
  SearchCriteria criteria;
  criteria.flags = sfUsers | sfSearchAsync | sfSearchAllReaders;
  criteria.user = CComVariant(std::u16string_view(u"Searched"));
  {
    CFindProgressDlg dialog(context, criteria);
    dialog.StartSearch();
    QElapsedTimer timer;
    timer.start();
    while (dialog.result() == 0 && timer.elapsed() < 30000)
      Pump(20);
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(dialog.FoundCount(), 90);
    ASSERT_TRUE(dialog.Results());
  }
  // Cancelled while it runs: the dialog stays until the search reports its end.
  {
    // Every reader answers slowly, so the search is still running when Cancel comes.
    quarn::sim::SimFault slow;
    slow.kind = quarn::sim::SimFault::Late;
    slow.delayMs = 30;
    slow.count = -1;
    for (BYTE a : {1, 2, 3})
      bus->InjectFault(a, slow);
    CFindProgressDlg dialog(context, criteria);
    dialog.show();  // starts the search
    // Cancel comes once the readers search (a loaded machine may take long to start it).
    ESearchStatus status = ssReady;
    QElapsedTimer started;
    started.start();
    while (!(SUCCEEDED(context.api->get_SearchStatus(&status)) && status == ssReadersBusy) && started.elapsed() < 30000)
      Pump(5);
    ASSERT_EQ(status, ssReadersBusy);
    dialog.reject();
    EXPECT_TRUE(dialog.IsCancelling());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    QElapsedTimer timer;
    timer.start();
    while (dialog.isVisible() && timer.elapsed() < 30000)
      Pump(20);
    bus->ClearFaults();
    // It ended on the search's own report (which may say the search had already got to
    // its end), never on the button.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_NE(dialog.result(), 0);
  }
}

// The sheet opens (as the launcher runs it, modally) with the keyboard on the shown page's
// name field, and a tab change moves it to the name field of that page: what the operator
// types is searched for.
TEST_F(Find, TypingAfterOpeningGoesToTheNameField)
{
  quarn::shell::CDialogTable table;
  PlugFindDialogs(table, context);
  struct Case {
    int startPage;
    bool changeTab;  // to the other page before typing
    LONG flags;      // of the page typed on
  };
  const Case cases[] = {{0, false, 0x203}, {1, false, 0x103}, {1, true, 0x203}, {0, true, 0x103}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startPage * 10 + c.changeTab);
    bool driven = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* sheet = qobject_cast<CFindDlg*>(QApplication::activeModalWidget());
      if (!sheet || driven || QApplication::activeWindow() != sheet)
        return;
      driven = true;
      if (c.changeTab) {
        auto* tabs = sheet->findChild<QTabBar*>(QStringLiteral("tabBar"));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1 - c.startPage).center());
      }
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClicks(focus ? focus : sheet, QStringLiteral("Anna"));
      sheet->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    watch.start();
    SearchCriteria criteria;
    quarn::shell::DialogRequest request;
    request.id = quarn::shell::DialogId::Find;
    request.flags[0] = c.startPage;
    request.flags[1] = reinterpret_cast<std::intptr_t>(&criteria);
    EXPECT_EQ(table.Run(nullptr, request), 1);
    watch.stop();
    ASSERT_TRUE(driven);
    EXPECT_EQ(UserText(criteria), QStringLiteral("Anna"));
    EXPECT_EQ(criteria.flags, c.flags);
  }
}

TEST_F(Find, DialogsArePluggedIntoTheLauncher)
{
  quarn::shell::CDialogTable table;
  PlugFindDialogs(table, context);
  quarn::shell::CPaneTable panes;
  PlugUsersPane(panes, context);
  ASSERT_TRUE(panes.Has(quarn::shell::PaneKind::Users));
  auto pane = panes.Make(quarn::shell::PaneKind::Users, false);
  panes.SetFolder(quarn::shell::PaneKind::Users, *pane, 4);
  EXPECT_EQ(dynamic_cast<quarn::panes::CPageUsers&>(*pane).UserGroup(), 4);

  // Without criteria the progress dialog is not run.
  quarn::shell::DialogRequest request;
  request.id = quarn::shell::DialogId::FindProgress;
  EXPECT_EQ(table.Run(nullptr, request), -1);
}

// The two tabs follow Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp from a field that has
// the focus, round the ends.
TEST_F(Find, CtrlTabAndCtrlPageKeysChangeTheTabs)
{
  CFindDlg sheet(context, 0);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  const std::pair<std::pair<Qt::Key, Qt::KeyboardModifiers>, int> cases[] = {
      {{Qt::Key_Tab, Qt::ControlModifier}, 1},
      {{Qt::Key_Tab, Qt::ControlModifier}, 0},
      {{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}, 1},
      {{Qt::Key_PageDown, Qt::ControlModifier}, 0},
      {{Qt::Key_PageUp, Qt::ControlModifier}, 1}};
  for (const auto& [keys, shown] : cases) {
    SCOPED_TRACE(shown);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, keys.first, keys.second);
    EXPECT_EQ(sheet.GetActiveIndex(), shown);
  }
  sheet.reject();
}

}  // namespace
