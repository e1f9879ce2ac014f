// The task pane: sections that collapse and let the ones below move up, wrapped links
// that send their command after the click, text lines that send nothing, and the hand
// cursor only over a link; message tasks that carry their argument to the main window or
// post their message to the window they name, and task images drawn by index.
#include "EnglishTexts.h"

#include "gui/shell/frame/TaskPane.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

namespace {

using quarn::shell::CTaskMessageEvent;
using quarn::shell::CTaskPane;
using quarn::shell::kTaskCommandMessage;

// A window that records the task messages posted to it.
class MessageTarget : public QObject {
public:
  std::vector<std::tuple<unsigned, qintptr, qintptr>> received;
  bool event(QEvent* event) override
  {
    if (event->type() != CTaskMessageEvent::EventType())
      return QObject::event(event);
    const auto* message = static_cast<CTaskMessageEvent*>(event);
    received.emplace_back(message->message, message->wParam, message->lParam);
    return true;
  }
};

class TaskPaneTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    pane.resize(200, 400);
    pane.SetCommandSink([this](int id, qintptr) { sent.push_back(id); });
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
  pane.SetCommandSink([this](int, qintptr) { pane.RemoveAllPanes(); });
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

TEST(TaskPaneMessageTest, MessageTasksCarryTheirArgumentAndImage)
{
  quarn::test::EnglishTexts texts;
  ASSERT_TRUE(texts.Loaded());
  CTaskPane pane;
  pane.resize(220, 400);
  pane.LoadTaskImages(219);
  ASSERT_FALSE(pane.TaskImage(3).isNull());
  std::vector<std::pair<int, qintptr>> sent;
  pane.SetCommandSink([&sent](int id, qintptr parameter) { sent.emplace_back(id, parameter); });
  auto target = std::make_unique<MessageTarget>();
  auto gone = std::make_unique<MessageTarget>();
  auto* tasks = pane.AddPane("Tasks", {});
  tasks->AddMessageTask("Options", nullptr, kTaskCommandMessage, 32201, 2, -1);
  tasks->AddMessageTask("Save", nullptr, kTaskCommandMessage, 57603, 0, 3);
  tasks->AddMessageTask("Elsewhere", target.get(), 0x0400, 7, 9, -1);
  tasks->AddMessageTask("Gone", gone.get(), 0x0400, 1, 1, -1);
  tasks->AddMessageTask("Not a command", nullptr, 0x0400, 1, 1, -1);
  gone.reset();
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));

  for (int task = 0; task < 5; ++task)
    QTest::mouseClick(&pane, Qt::LeftButton, {}, pane.TaskRect(0, task).center());
  QApplication::processEvents();
  EXPECT_EQ(sent, (std::vector<std::pair<int, qintptr>>{{32201, 2}, {57603, 0}}));
  EXPECT_EQ(target->received, (std::vector<std::tuple<unsigned, qintptr, qintptr>>{{0x0400u, 7, 9}}));

  // The image of the task image list is drawn beside its link; a task without one has none.
  EXPECT_TRUE(pane.TaskImageRect(0, 0).isNull());
  const QRect imageRect = pane.TaskImageRect(0, 1);
  ASSERT_FALSE(imageRect.isNull());
  const QImage shown = pane.grab().toImage().copy(imageRect).convertToFormat(QImage::Format_ARGB32);
  QImage expected(imageRect.size(), QImage::Format_ARGB32);
  expected.fill(pane.palette().color(QPalette::Base));
  {
    QPainter painter(&expected);
    painter.drawPixmap(0, 0, pane.TaskImage(3));
  }
  EXPECT_EQ(shown, expected);
}

// A section's image (such as the sign a note refers to) is drawn at the start of its caption.
TEST(TaskPaneSectionTest, ASectionsImageIsDrawnInItsCaption)
{
  QPixmap sign(16, 16);
  sign.fill(QColor(200, 0, 0));
  CTaskPane pane;
  pane.resize(220, 200);
  pane.AddPane("Tasks", {})->AddText("A line");
  pane.AddPane("Information", QIcon(sign))->AddText("A note");
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  const QImage shown = pane.grab().toImage();
  const auto hasSign = [&shown](const QRect& caption) {
    for (int x = caption.left(); x < caption.left() + 40; ++x)
      if (shown.pixelColor(x, caption.center().y()) == QColor(200, 0, 0))
        return true;
    return false;
  };
  EXPECT_FALSE(hasSign(pane.CaptionRect(0)));
  EXPECT_TRUE(hasSign(pane.CaptionRect(1)));
}

}  // namespace
