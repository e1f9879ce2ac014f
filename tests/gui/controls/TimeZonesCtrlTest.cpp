// The week grid edited with the mouse: what the days hold afterwards and which days the
// owner was told about.
#include "gui/controls/TimeZonesCtrl.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Zones = std::vector<std::pair<int, int>>;

// Plays mouse gestures on a week grid and then reads back two results: the periods each day holds
// and the days named in the change notices. Positions are computed from day and minute by At(),
// which relies on the exact widget size set in SetUp. Drag() and RightClick() build the gestures
// on it, ZonesOf() reads a day in time order, and TakeNotices() empties the spy, so a second call
// reports only what came after the first.
class TimeZonesCtrlTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ctrl = std::make_unique<CTimeZonesCtrl>();
    // 110 pixels hold the day names, 96 quarter hours of 6 pixels make the bar, and 20 remain at
    // the right.
    ctrl->resize(110 + 96 * 6 + 20, 370);  // quarter hour 6 pixels, rows 24 high
    ctrl->show();
    // At() has the 6 pixels built in, so another width would send every gesture to the wrong
    // minute; stop here instead.
    ASSERT_EQ(ctrl->GetQuarterWidth(), 6);
    spy = std::make_unique<QSignalSpy>(ctrl.get(), &CTimeZonesCtrl::timeZoneChanged);
  }

  // The middle of the quarter hour starting at the minute (24:00 is the bar's right end).
  QPoint At(int day, int minute) const
  {
    // Minute 615 is quarter hour 41, so x is 110 + 41 * 6 + 3 = 359. Minute 1440 has no quarter
    // hour of its own and maps to 686.
    const int x = minute >= 1440 ? 110 + 96 * 6 : 110 + (minute / 15) * 6 + 3;
    return {x, ctrl->RowTop(day) + ctrl->RowHeight() / 2};
  }

  // Both minutes have to be multiples of 15, since the loop ends only on an exact match. The
  // pointer visits each quarter hour in between, as a hand would, so a blocked period stops at its
  // last allowed place instead of being refused in one jump.
  void Drag(int day, int from, int to)
  {
    QTest::mousePress(ctrl.get(), Qt::LeftButton, {}, At(day, from));
    const int step = to > from ? 15 : -15;
    for (int minute = from; minute != to; minute += step)
      QTest::mouseMove(ctrl.get(), At(day, minute + step));
    QTest::mouseRelease(ctrl.get(), Qt::LeftButton, {}, At(day, to));
  }

  Zones ZonesOf(int day) const
  {
    Zones zones;
    for (int slot = 0; slot < 3; ++slot) {
      // A free slot gives null.
      if (const auto* zone = ctrl->Day(day).Zone(slot))
        zones.emplace_back(zone->start, zone->end);
    }
    // Slots need not be in time order, so the periods are sorted before they are compared.
    std::sort(zones.begin(), zones.end());
    return zones;
  }

  // The days of every notice since the last call.
  std::vector<QList<int>> TakeNotices()
  {
    std::vector<QList<int>> notices;
    // Argument 0 is the period, argument 1 the list of days; only the days are kept.
    for (const auto& args : *spy)
      notices.push_back(args.at(1).value<QList<int>>());
    spy->clear();
    return notices;
  }

  QMenu* RightClick(int day, int minute)
  {
    // The press alone brings up the menu; the result is null when the grid offers none.
    QTest::mousePress(ctrl.get(), Qt::RightButton, {}, At(day, minute));
    return ctrl->ContextMenu();
  }

  std::unique_ptr<CTimeZonesCtrl> ctrl;
  std::unique_ptr<QSignalSpy> spy;
};

TEST_F(TimeZonesCtrlTest, HitTestFindsDayAndQuarterHourAndNothingOutsideTheGrid)
{
  EXPECT_EQ(ctrl->HitTest(At(3, 615)).day, 3);
  EXPECT_EQ(ctrl->HitTest(At(3, 615)).minute, 615);
  EXPECT_EQ(ctrl->HitTest(At(0, 1440)).minute, 1440);
  EXPECT_EQ(ctrl->HitTest(QPoint(50, At(2, 0).y())).minute, -1);       // over the day names
  EXPECT_EQ(ctrl->HitTest(QPoint(200, ctrl->RowTop(1) - 3)).day, -1);  // in the gap between rows
}

TEST_F(TimeZonesCtrlTest, DraggingOnAnEmptyDayCreatesAPeriodAndAnnouncesThatDay)
{
  Drag(2, 480, 600);
  EXPECT_EQ(ZonesOf(2), (Zones{{480, 600}}));
  const auto notices = TakeNotices();
  // The number of notices during a drag is left open; what matters is that there is one and that
  // each names day 2 alone.
  ASSERT_FALSE(notices.empty());
  for (const auto& days : notices)
    EXPECT_EQ(days, QList<int>{2});
  for (int day : {0, 1, 3, 4, 5, 6})
    EXPECT_TRUE(ZonesOf(day).empty());
}

TEST_F(TimeZonesCtrlTest, AClickWithoutDragLeavesNothingAndAnnouncesNothing)
{
  QTest::mouseClick(ctrl.get(), Qt::LeftButton, {}, At(1, 300));
  EXPECT_TRUE(ZonesOf(1).empty());
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(TimeZonesCtrlTest, AnEndIsNotDraggedIntoTheNextPeriodAndMergesWhenReleasedAtItsStart)
{
  ctrl->AddTimeZone(4, 480, 600);
  ctrl->AddTimeZone(4, 720, 900);
  // Minute 600 lies 3 pixels right of the period's end, still close enough to grab the end and not
  // to start a new period.
  QTest::mousePress(ctrl.get(), Qt::LeftButton, {}, At(4, 600));
  EXPECT_EQ(ctrl->CurrentDragMode(), CTimeZonesCtrl::DragEnd);
  QTest::mouseMove(ctrl.get(), At(4, 765));  // would overlap the second period
  // The refused move changes nothing: the end stays at 600 instead of jumping to 720.
  EXPECT_EQ(ZonesOf(4), (Zones{{480, 600}, {720, 900}}));
  EXPECT_EQ(ctrl->cursor().shape(), Qt::ForbiddenCursor);
  EXPECT_TRUE(TakeNotices().empty());
  QTest::mouseMove(ctrl.get(), At(4, 720));  // touching is allowed
  QTest::mouseRelease(ctrl.get(), Qt::LeftButton, {}, At(4, 720));
  // 480 to 720 and 720 to 900 share an edge, so the release joins them into one.
  EXPECT_EQ(ZonesOf(4), (Zones{{480, 900}}));
  const auto notices = TakeNotices();
  ASSERT_EQ(notices.size(), 2u);  // the drag, then the merge
  EXPECT_EQ(notices.back(), QList<int>{4});
}

TEST_F(TimeZonesCtrlTest, DraggingTheBodyMovesThePeriodUpToItsNeighbourAndTheDayStart)
{
  ctrl->AddTimeZone(1, 480, 600);
  ctrl->AddTimeZone(1, 900, 960);
  Drag(1, 540, 600);  // body, moved one hour later
  EXPECT_EQ(ZonesOf(1), (Zones{{540, 660}, {900, 960}}));
  // Grabbed at 600 and pulled 270 minutes, but after 240 the end reaches 900. The period is then
  // 780 to 900 and merges with 900 to 960.
  Drag(1, 600, 870);  // stops where it touches the later period, then merges with it
  EXPECT_EQ(ZonesOf(1), (Zones{{780, 960}}));
  // The merged period is 180 minutes long and keeps that length when it is stopped at the day's
  // start.
  Drag(1, 870, 0);  // and stops at 00:00
  EXPECT_EQ(ZonesOf(1), (Zones{{0, 180}}));
  for (const auto& days : TakeNotices())
    EXPECT_EQ(days, QList<int>{1});
}

TEST_F(TimeZonesCtrlTest, AStartEdgeIsNotDraggedPastTheEnd)
{
  ctrl->AddTimeZone(0, 480, 600);
  QTest::mousePress(ctrl.get(), Qt::LeftButton, {}, At(0, 480));
  EXPECT_EQ(ctrl->CurrentDragMode(), CTimeZonesCtrl::DragStart);
  QTest::mouseMove(ctrl.get(), At(0, 660));
  EXPECT_EQ(ctrl->cursor().shape(), Qt::ForbiddenCursor);
  // The drag is still alive after the refused move. A start of 585 leaves exactly 15 minutes,
  // enough to outlast the release.
  QTest::mouseMove(ctrl.get(), At(0, 585));
  QTest::mouseRelease(ctrl.get(), Qt::LeftButton, {}, At(0, 585));
  EXPECT_EQ(ZonesOf(0), (Zones{{585, 600}}));
}

TEST_F(TimeZonesCtrlTest, AFourthPeriodIsRefused)
{
  ctrl->AddTimeZone(5, 0, 60);
  ctrl->AddTimeZone(5, 120, 180);
  ctrl->AddTimeZone(5, 240, 300);
  QTest::mousePress(ctrl.get(), Qt::LeftButton, {}, At(5, 600));
  // A day has three slots and all are taken, so the refusal shows on the press, before any
  // movement.
  EXPECT_EQ(ctrl->cursor().shape(), Qt::ForbiddenCursor);
  QTest::mouseMove(ctrl.get(), At(5, 660));
  QTest::mouseRelease(ctrl.get(), Qt::LeftButton, {}, At(5, 660));
  EXPECT_EQ(ZonesOf(5).size(), 3u);
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(TimeZonesCtrlTest, APeriodShrunkBelowAQuarterHourIsDeletedAndAnnounced)
{
  ctrl->AddTimeZone(3, 480, 480);  // an owner's empty period, shorter than 15 minutes
  ctrl->AddTimeZone(3, 600, 720);
  // No movement is needed: the release checks the length. Unlike an empty click on a free spot,
  // this removes a period the owner had added, so it is announced.
  QTest::mouseClick(ctrl.get(), Qt::LeftButton, {}, At(3, 480));
  EXPECT_EQ(ZonesOf(3), (Zones{{600, 720}}));
  EXPECT_EQ(TakeNotices(), (std::vector<QList<int>>{{3}}));
}

TEST_F(TimeZonesCtrlTest, RemoveFromTheMenuAnnouncesThePeriodThenDeletesIt)
{
  ctrl->AddTimeZone(6, 480, 600);
  QMenu* menu = RightClick(6, 540);
  ASSERT_NE(menu, nullptr);
  QAction* remove = menu->findChild<QAction*>(QStringLiteral("removeZone"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->text(), ctrl->Text(CTimeZonesCtrl::TextRemove));
  const CTimeZonesCtrl::CTimeZone* announced = nullptr;
  int startSeen = -1;
  QObject::connect(ctrl.get(), &CTimeZonesCtrl::timeZoneChanged, ctrl.get(),
                   [&](const CTimeZonesCtrl::CTimeZone* zone, const QList<int>&) {
                     announced = zone;
                     // The start is copied inside the handler, because the period is deleted once
                     // the handlers return.
                     startSeen = zone ? zone->start : -1;
                   });
  remove->trigger();
  // The pointer may only be compared with null here, as its period no longer exists.
  EXPECT_NE(announced, nullptr);
  EXPECT_EQ(startSeen, 480);  // still readable while the owner is told
  EXPECT_TRUE(ZonesOf(6).empty());
  EXPECT_EQ(TakeNotices(), (std::vector<QList<int>>{{6}}));

  // Off a period the menu offers only the copies.
  menu = RightClick(6, 540);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("removeZone")), nullptr);
  EXPECT_NE(menu->findChild<QAction*>(QStringLiteral("allDays")), nullptr);
}

TEST_F(TimeZonesCtrlTest, CopiesReachAllDaysOrTheOtherWorkingDays)
{
  const struct {
    int source;
    const char* action;
    QList<int> days;
  } cases[] = {
      {3, "allDays", {0, 1, 2, 4, 5, 6}},
      {6, "workingDays", {1, 2, 3, 4, 5}},
      {3, "workingDays", {1, 2, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Copies from the previous case would otherwise still fill the days.
    for (int day = 0; day < 7; ++day)
      ctrl->ClearDay(day);
    ctrl->AddTimeZone(c.source, 420, 720);
    ctrl->AddTimeZone(c.source, 780, 1020);
    // Drops whatever the preparation announced, so that only the copy is counted.
    spy->clear();
    QMenu* menu = RightClick(c.source, 0);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QString::fromLatin1(c.action))->trigger();
    for (int day = 0; day < 7; ++day) {
      // The source keeps its own periods but is not among the days announced.
      const bool copied = c.days.contains(day) || day == c.source;
      EXPECT_EQ(ZonesOf(day), copied ? (Zones{{420, 720}, {780, 1020}}) : Zones{}) << "day " << day;
    }
    // One notice lists all target days together. From day 6 these are 1 to 5; from day 3, itself a
    // working day, only the other four.
    EXPECT_EQ(TakeNotices(), (std::vector<QList<int>>{c.days}));
  }
}

TEST_F(TimeZonesCtrlTest, ReadOnlyGridRefusesEveryEditAndOffersNoMenu)
{
  ctrl->AddTimeZone(2, 480, 600);
  ctrl->SetReadOnly(true);
  // The three drags try one edit each: moving the body, creating a period on free space, and
  // pulling the end.
  Drag(2, 540, 660);
  Drag(2, 900, 1020);
  Drag(2, 600, 720);
  EXPECT_EQ(ZonesOf(2), (Zones{{480, 600}}));
  EXPECT_EQ(RightClick(2, 540), nullptr);
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(TimeZonesCtrlTest, AWholeDayPeriodSpansTheBar)
{
  ctrl->AddTimeZone(0, 0, 1440);
  const QRect bar = ctrl->ZoneRect(0, *ctrl->Day(0).Zone(0));
  EXPECT_EQ(bar.left(), 110);
  // QRect::right() is the last column inside the rectangle, so the period covers column 686 as
  // well, the one At() uses for 24:00.
  EXPECT_EQ(bar.right(), 110 + 96 * 6);
}

}  // namespace
