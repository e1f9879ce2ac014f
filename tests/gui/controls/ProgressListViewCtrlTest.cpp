// The progress list: bar geometry as a pure function, and the list keeping its bar state
// apart from the owner's data.
#include "gui/controls/ProgressGeometry.h"
#include "gui/controls/ProgressItemDelegate.h"
#include "gui/controls/ProgressListViewCtrl.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHelpEvent>
#include <QStandardItemModel>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

using namespace quarn::progress;

const QRect kInner(10, 2, 200, 12);  // inner width 200: 36 pixels are 18 percent

int Filled(const BarPieces& pieces)
{
  return pieces.first.width() + pieces.second.width();
}

TEST(ProgressGeometry, ProgressBarsByRange)
{
  const struct {
    const char* what;
    ProgressState state;
    int pitch;
    int width;
  } cases[] = {
      {"half", {50, 0, 100, ModeProgress}, 0, 100},
      {"offset range", {15, 10, 30, ModeProgress}, 0, 50},
      {"above the maximum: full", {250, 0, 100, ModeProgress}, 0, 200},
      {"below the minimum: empty", {5, 10, 30, ModeProgress}, 0, 0},
      {"maximum equals minimum, reached: full", {7, 7, 7, ModeProgress}, 0, 200},
      {"maximum equals minimum, below: empty", {3, 7, 7, ModeProgress}, 0, 0},
      {"inverted range, reached: full", {2, 9, 2, ModeProgress}, 0, 200},
      {"whole chunks", {50, 0, 100, ModeProgress}, 30, 90},
      {"zero pitch: smooth", {50, 0, 100, ModeProgress}, 0, 100},
      {"unknown mode draws as progress", {25, 0, 100, 7}, 0, 50},
      {"no bar", {50, 0, 100, ModeNone}, 0, 0},
      {"negative position", {-1, 0, 100, ModeProgress}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BarPieces pieces = BarGeometry(kInner, c.state, c.pitch);
    EXPECT_EQ(Filled(pieces), c.width);
    if (c.width > 0) {
      EXPECT_EQ(pieces.first.left(), kInner.left());
    }
  }
}

TEST(ProgressGeometry, BusyBlockEntersGrowsAndWrapsWithoutAGap)
{
  EXPECT_EQ(Filled(BarGeometry(kInner, {4, 0, 0, ModeBusy})), 8);  // entering from the left
  const BarPieces middle = BarGeometry(kInner, {50, 0, 0, ModeBusy});
  EXPECT_EQ(middle.first, QRect(kInner.left() + 100 - 36, kInner.top(), 36, kInner.height()));
  // From the first tick to well past the wrap the block stays 36 pixels once grown,
  // its pieces meet at the edges, and the position falls back below 100.
  int position = 0;
  bool wrapped = false;
  for (int tick = 0; tick < 60; ++tick) {
    position = AdvanceBusy(position, kInner.width());
    const BarPieces pieces = BarGeometry(kInner, {position, 0, 0, ModeBusy});
    if (position >= 18) {
      EXPECT_EQ(Filled(pieces), 36) << "position " << position;
    }
    if (!pieces.second.isEmpty()) {
      EXPECT_EQ(pieces.first.right(), kInner.right());
      EXPECT_EQ(pieces.second.left(), kInner.left());
    }
    if (position < 100 && tick > 25)
      wrapped = true;
    EXPECT_LE(position, 100 + 18 + 4);
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(AdvanceBusy(98, 0), 2);  // a zero-width cell never runs away
}

class ProgressListViewCtrlTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    model.setColumnCount(2);
    for (int row = 0; row < 3; ++row) {
      auto* name = new QStandardItem(QStringLiteral("Reader %1").arg(row));
      name->setData(100 + row, Qt::UserRole);  // the owner's own data
      auto* state = new QStandardItem;
      state->setData(200 + row, Qt::UserRole);
      model.appendRow({name, state});
    }
    tester = std::make_unique<QAbstractItemModelTester>(&model);
    list.setModel(&model);
    list.SetProgressColumn(1);
    list.resize(400, 200);
  }

  QStandardItemModel model;
  std::unique_ptr<QAbstractItemModelTester> tester;
  CProgressListViewCtrl list;
};

TEST_F(ProgressListViewCtrlTest, BarStateLeavesTheOwnersDataAndFollowsTheModeRules)
{
  EXPECT_EQ(list.ItemPos(0), -1);  // a new row draws nothing
  list.SetItemPos(0, 10);          // not in progress mode: ignored
  EXPECT_EQ(list.ItemPos(0), -1);
  list.SetItemMode(0, ModeProgress);
  list.SetItemRange(0, 0, 50);
  list.SetItemPos(0, 30);
  list.SetItemMode(0, ModeProgress);  // same mode: the position stays
  EXPECT_EQ(list.ItemPos(0), 30);
  list.SetItemPos(0, 80);  // beyond the end: kept as the end
  EXPECT_EQ(list.ItemPos(0), 50);
  list.SetItemMode(0, ModeBusy);  // another mode starts again at 0
  EXPECT_EQ(list.ItemPos(0), 0);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(model.item(row, 0)->data(Qt::UserRole).toInt(), 100 + row);
    EXPECT_EQ(model.item(row, 1)->data(Qt::UserRole).toInt(), 200 + row);
  }
}

TEST_F(ProgressListViewCtrlTest, OnlyBusyRowsMoveAndTheTimerStopsWithoutThem)
{
  list.SetItemMode(0, ModeBusy);
  list.SetItemMode(1, ModeProgress);
  list.SetItemPos(1, 5);
  EXPECT_TRUE(list.IsAnimating());
  list.AdvanceBusyRows();
  list.AdvanceBusyRows();
  EXPECT_EQ(list.ItemPos(0), 2 * kBusyStep);
  EXPECT_EQ(list.ItemPos(1), 5);
  list.SetItemMode(0, ModeNone);
  list.AdvanceBusyRows();
  EXPECT_FALSE(list.IsAnimating());
}

TEST_F(ProgressListViewCtrlTest, ATextCutShortShowsWholeAsItsToolTip)
{
  // A third column with a reader's comment: cut short by a narrow column, whole when wide.
  model.setColumnCount(3);
  const QString comment = QStringLiteral("The card was not found on the reader, so nothing was removed there.");
  model.setItem(0, 2, new QStandardItem(comment));
  list.show();
  const auto tipAt = [&](int width) {
    list.setColumnWidth(2, width);
    const QRect cell = list.visualRect(model.index(0, 2));
    QToolTip::showText(list.viewport()->mapToGlobal(cell.center()), QStringLiteral("before"), list.viewport());
    QHelpEvent help(QEvent::ToolTip, cell.center(), list.viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list.viewport(), &help);
    return QToolTip::text();
  };
  EXPECT_EQ(tipAt(60), comment);
  EXPECT_NE(tipAt(1000), comment);
  // The owner's own tool tip stays the owner's.
  model.item(0, 2)->setToolTip(QStringLiteral("own"));
  EXPECT_EQ(tipAt(60), QStringLiteral("own"));
}

}  // namespace
