// The note's link, tag mode, window-text fallback and text area, and the busy bar's block.
#include "gui/controls/BusyBar.h"
#include "gui/controls/NoteCtrl.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives a note and a busy bar directly, with synthetic clicks and hand-made timer steps, so that
// no check waits for real time. The note cases follow one path: the text that is set, or the
// window title in its place, becomes the shown text, which fixes the link rectangle, which decides
// whether a click is signalled. The bar cases check pixel arithmetic, where the block runs between
// margins of 4 pixels and wraps at the right one.
TEST(NoteCtrl, ClicksReachTheOwnerOnlyWhileTheLinkIsActive)
{
  CNoteCtrl note;
  note.resize(300, 60);
  note.SetText(QStringLiteral("Click here to continue."));
  QSignalSpy clicks(&note, &CNoteCtrl::linkActivated);
  QTest::mouseClick(&note, Qt::LeftButton, {}, QPoint(40, 10));
  EXPECT_EQ(clicks.count(), 0);
  note.SetLinkActive(true);
  QTest::mouseClick(&note, Qt::LeftButton, {}, QPoint(40, 10));
  EXPECT_EQ(clicks.count(), 1);
}

TEST(NoteCtrl, TextStartsRightOfTheImageAndTheHeightFollowsTheWrappedText)
{
  CNoteCtrl note;
  note.resize(300, 60);
  EXPECT_EQ(note.TextRect().left(), 8);
  note.SetImageList(QPixmap(32, 16));  // two 16-pixel images
  note.SetImage(1);
  EXPECT_EQ(note.TextRect().left(), 16 + 8);
  note.SetText(QStringLiteral("word ").repeated(60));
  EXPECT_GT(note.heightForWidth(150), note.heightForWidth(600));
}

TEST(NoteCtrl, BlinkingAlternatesTheTextPhaseOnItsTimer)
{
  CNoteCtrl note;
  note.SetBlink(true);
  EXPECT_TRUE(note.IsBlinking());
  EXPECT_FALSE(note.BlinkPhase());
  note.AdvanceBlink();
  EXPECT_TRUE(note.BlinkPhase());
  note.SetBlink(false);
  EXPECT_FALSE(note.IsBlinking());
  EXPECT_TRUE(note.BlinkPhase());  // the text stays visible
}

TEST(NoteCtrl, InTagModeOnlyTheLinkPartBetweenItsTagsAnswersClicks)
{
  CNoteCtrl note;
  note.resize(400, 60);
  note.SetTagMode(true);
  // The tags differ in case on purpose: both <A> and </a> have to be recognised.
  note.SetText(QStringLiteral("Readers were found. <A>Show them</a> now."));
  EXPECT_EQ(note.ShownText(), QStringLiteral("Readers were found. Show them now."));
  const QRect link = note.LinkRect();
  // The expected offset is measured with the note's own font, so the check holds for whatever font
  // the platform supplies, give or take 2 pixels.
  const int before = note.fontMetrics().horizontalAdvance(QStringLiteral("Readers were found. "));
  EXPECT_NEAR(link.left(), note.TextRect().left() + before, 2);
  EXPECT_NEAR(link.width(), note.fontMetrics().horizontalAdvance(QStringLiteral("Show them")), 2);

  note.SetLinkActive(true);
  QSignalSpy clicks(&note, &CNoteCtrl::linkActivated);
  QTest::mouseClick(&note, Qt::LeftButton, {}, QPoint(note.TextRect().left() + 2, link.center().y()));
  EXPECT_EQ(clicks.count(), 0);  // on the plain text before the link
  QTest::mouseClick(&note, Qt::LeftButton, {}, link.center());
  EXPECT_EQ(clicks.count(), 1);

  // Without a closing tag, or outside tag mode, the text is shown as it stands.
  note.SetText(QStringLiteral("a <a>b"));
  EXPECT_EQ(note.ShownText(), QStringLiteral("a <a>b"));
  EXPECT_TRUE(note.LinkRect().isEmpty());
  note.SetTagMode(false);
  note.SetText(QStringLiteral("<a>x</a>"));
  EXPECT_EQ(note.ShownText(), QStringLiteral("<a>x</a>"));
}

TEST(NoteCtrl, WithoutATextOfItsOwnTheNoteShowsItsWindowText)
{
  CNoteCtrl note;
  note.setWindowTitle(QStringLiteral("From the dialog"));
  EXPECT_EQ(note.ShownText(), QStringLiteral("From the dialog"));
  note.SetText(QStringLiteral("Own text"));
  EXPECT_EQ(note.ShownText(), QStringLiteral("Own text"));
  // A null text counts as no text of its own, so the title comes back.
  note.SetText(QString());
  EXPECT_EQ(note.ShownText(), QStringLiteral("From the dialog"));
}

TEST(BusyBar, BlockTravelsAndReentersAtTheLeftFourPixelsNarrower)
{
  CBusyBar bar(false);
  bar.resize(100, 16);
  EXPECT_FALSE(bar.IsRunning());
  EXPECT_EQ(bar.BlockLeft(), 4);
  EXPECT_EQ(bar.BlockRight(), 64);
  int ticks = 0;
  // The block starts at 4 as well, so the tick count is what lets the loop begin; the assertion
  // inside ends it if the block never returns.
  while (bar.BlockLeft() != 4 || ticks == 0) {
    bar.Step();
    ASSERT_LT(++ticks, 100);
  }
  EXPECT_EQ(ticks, 24);  // left edge 4 + 24 * 4 = 100 passes 96
  // The first run spans 4 to 64, which is 60 pixels; after the wrap it spans 4 to 60, which is 56.
  EXPECT_EQ(bar.BlockRight(), 60);
  bar.Start();
  EXPECT_TRUE(bar.IsRunning());
}

TEST(BusyBar, CellsPastTheRightEdgeContinueFromTheLeft)
{
  CBusyBar bar(false);
  // The usable span is 4 to 46, or 42 pixels, so 18 of the block's 60 have to reappear at the
  // left.
  bar.resize(50, 16);  // narrower than the block: it wraps at once
  int width = 0;
  for (const QRect& cell : bar.Cells()) {
    EXPECT_GE(cell.left(), 4);
    EXPECT_LE(cell.left() + cell.width(), 46);
    // Widths are summed instead of counting rectangles, because a cell cut by the edge may come
    // back as two pieces.
    width += cell.width();
  }
  EXPECT_EQ(width, 6 * 8);  // six cells of 60 / 6 - 2 pixels, nothing lost
}

}  // namespace
