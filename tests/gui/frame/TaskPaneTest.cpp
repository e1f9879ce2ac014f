// The task pane: sections that collapse and let the ones below move up, wrapped links
// that send their command after the click, text lines that send nothing, and the hand
// cursor only over a link.
#include "gui/shell/frame/TaskPane.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

using quarn::shell::CTaskPane;

class TaskPaneTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    pane.resize(200, 400);
    pane.SetCommandSink([this](int id) { sent.push_back(id); });
    auto* tasks = pane.AddPane("Tasks", {});
    tasks->AddCommand("A link whose text is much too long for one line of this narrow pane", 32000, {});
    tasks->AddCommand("Find", 57636, {});
    tasks->AddText("A plain line");
    pane.AddPane("More", {})->AddCommand("About", 32401, {});
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  }

  CTaskPane pane;
  std::vector<int> sent;
};

TEST_F(TaskPaneTest, LinksWrapAndFollowEachOther)
{
  const QRect first = pane.TaskRect(0, 0), second = pane.TaskRect(0, 1);
  EXPECT_GT(first.height(), 2 * pane.fontMetrics().height() - 2);  // wrapped
  EXPECT_EQ(second.top(), first.bottom() + 1 + 7);
  EXPECT_LE(first.right(), pane.width());
}

TEST_F(TaskPaneTest, CaptionClickCollapsesAndTheNextSectionMovesUp)
{
  const int before = pane.CaptionRect(1).top();
  QTest::mouseClick(&pane, Qt::LeftButton, {}, pane.CaptionRect(0).center());
  EXPECT_FALSE(pane.IsExpanded(0));
  EXPECT_TRUE(pane.TaskRect(0, 0).isNull());
  EXPECT_LT(pane.CaptionRect(1).top(), before);
  QTest::mouseClick(&pane, Qt::LeftButton, {}, pane.CaptionRect(0).center());
  EXPECT_TRUE(pane.IsExpanded(0));
  EXPECT_EQ(pane.CaptionRect(1).top(), before);
  QApplication::processEvents();
  EXPECT_TRUE(sent.empty());
}

TEST_F(TaskPaneTest, LinksSendTheirCommandTextLinesNothing)
{
  QTest::mouseClick(&pane, Qt::LeftButton, {}, pane.TaskRect(0, 2).center());
  QTest::mouseClick(&pane, Qt::LeftButton, {}, pane.TaskRect(0, 1).center());
  EXPECT_TRUE(sent.empty());  // sent after the click is handled
  QApplication::processEvents();
  QTest::mouseClick(&pane, Qt::LeftButton, {}, pane.TaskRect(1, 0).center());
  QApplication::processEvents();
  EXPECT_EQ(sent, (std::vector<int>{57636, 32401}));
  // A command that replaces the sections from its sink is safe.
  pane.SetCommandSink([this](int) { pane.RemoveAllPanes(); });
  QTest::mouseClick(&pane, Qt::LeftButton, {}, pane.TaskRect(0, 1).center());
  QApplication::processEvents();
  EXPECT_EQ(pane.GetPaneCount(), 0);
}

TEST_F(TaskPaneTest, HandCursorOnlyOverALink)
{
  QTest::mouseMove(&pane, pane.TaskRect(0, 1).center());
  EXPECT_EQ(pane.cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(&pane, QPoint(2, pane.height() - 2));
  EXPECT_EQ(pane.cursor().shape(), Qt::ArrowCursor);
  QTest::mouseMove(&pane, pane.TaskRect(0, 2).center());  // a text line
  EXPECT_EQ(pane.cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
