// The folder bar on its own: item geometry and hit codes in the five sizes, the sliding
// of the folder buttons, the panes' placing, the notifications and the view-size menu.
#include "gui/shell/frame/FolderBar.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace quarn::shell;

// Buttons stack without gaps, so with all of them at the top folder f starts at kH * f; the
// expected positions below are built from this height, not from fixed pixels.
constexpr int kH = CFolderBar::kButtonHeight;

class FolderBarTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The size cases assert exact pixels that depend on the 200 x 400 size set here: a 48-pixel
    // image is centred at (200 - 48) / 2 = 76.
    bar = std::make_unique<CFolderBar>(fbNormal | 0x3D000);
    // With no interval a slide is finished when SelectFolder returns, so the tests can read
    // positions at once without running the event loop.
    bar->SetAnimationInterval(0);
    bar->resize(200, 400);
    QObject::connect(bar.get(), &CFolderBar::notifyParent, [this](const FolderBarNotify& n) { notes.push_back(n); });
    bar->show();
  }
  // Folders with the given numbers of items, titled F0, F1, ...; items I<folder>.<item>.
  void Fill(const std::vector<int>& items)
  {
    for (size_t f = 0; f < items.size(); ++f) {
      CFolder* folder = bar->AddFolder(1000, QString("F%1").arg(f), 0, static_cast<int>(f));
      // The data number encodes the place: item 2 of folder 1 carries 102. Folder 0's items carry
      // 0 and 1, the same as folder numbers, so a note's data alone does not tell an item from a
      // folder.
      for (int i = 0; i < items[f]; ++i)
        folder->AddItem(1000, QString("I%1.%2").arg(f).arg(i), 0, static_cast<int>(100 * f + i));
    }
  }
  int Y(int folder) const { return bar->GetFolder(folder)->geometry().top(); }
  // Top of a button when it and all later ones are packed against the lower edge: with four
  // folders in 400 pixels, Bottom(1) is 400 - 3 * kH and Bottom(3) is 400 - kH.
  int Bottom(int index) const { return bar->height() - kH * (bar->GetFolderCount() - index); }

  // The bar tells of its folders' deletion while it is destroyed: the notes outlive it.
  std::vector<FolderBarNotify> notes;
  std::unique_ptr<CFolderBar> bar;
};

struct SizeCase {
  int size;
  QRect firstImage;  // in a pane 200 wide
  // Distance from one item's image to the next; in fbNormal the third image is at 10 + 2 * 64 =
  // 138.
  int pitch;
  bool textBeside;
};

TEST_F(FolderBarTest, ItemGeometryAndHitCodesInEverySize)
{
  Fill({3});
  bar->SelectFolder(0, false, false);
  CFolderPane* pane = bar->GetFolder(0)->GetPane();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(pane->isVisible());
  const SizeCase cases[] = {
      {fbLarge, QRect(76, 12, 48, 48), 96, false}, {fbNormal, QRect(84, 10, 32, 32), 64, false},
      {fbMedium, QRect(88, 8, 24, 24), 48, false}, {fbSmall, QRect(3, 3, 16, 16), 21, true},
      {fbRows, QRect(3, 3, 16, 16), 21, true},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    bar->SetIconSize(c.size);
    EXPECT_EQ(pane->GetIconSize(), c.size);
    EXPECT_EQ(pane->ImageRect(0), c.firstImage);
    EXPECT_EQ(pane->ImageRect(2), c.firstImage.translated(0, 2 * c.pitch));
    const QRect text = pane->TextRect(1);
    const QRect image = pane->ImageRect(1);
    if (c.textBeside) {
      // QRect::right() is the last pixel inside, hence the + 1 before the gap of 5: an image from
      // 3 to 18 puts its text at 24.
      EXPECT_EQ(text.left(), image.right() + 1 + 5);
      EXPECT_EQ(text.center().y(), image.center().y());
    } else {
      EXPECT_EQ(text.top(), image.bottom() + 1 + 5);
      // QRect::center() rounds to whole pixels, so an even width can put the centre one off the
      // half width.
      EXPECT_NEAR(text.center().x(), pane->width() / 2, 1);
    }
    EXPECT_EQ(pane->HitTest(image.center()), std::make_pair(static_cast<int>(fhItemImage), 1));
    EXPECT_EQ(pane->HitTest(text.center()), std::make_pair(static_cast<int>(fhItemText), 1));
    // Beside the image within the item's band: the item itself only in rows mode, or in
    // the icon sizes between image and text.
    const QPoint gap = c.textBeside ? QPoint(pane->width() - 4, image.center().y())
                                    : QPoint(image.left() + 1, image.bottom() + 3);
    // For the icon sizes the point lies 3 pixels below the image, inside the 5-pixel gap above the
    // text. For the sizes with text beside, it is near the right edge, where fbSmall and fbRows
    // differ.
    EXPECT_EQ(pane->HitTest(gap).first, c.size == fbSmall ? static_cast<int>(fhNowhere) : static_cast<int>(fhItem));
    EXPECT_EQ(pane->HitTest(QPoint(5, pane->height() - 2)), std::make_pair(static_cast<int>(fhBelowItems), -1));
  }
}

TEST_F(FolderBarTest, ScrollArrowsAppearWhenItemsOverflowAndScrollByOnePitch)
{
  // Twelve items at a pitch of 64 need 768 pixels, more than the whole bar; at the small pitch of
  // 21 they need only 252.
  Fill({12});
  bar->SelectFolder(0, false, false);
  CFolderPane* pane = bar->GetFolder(0)->GetPane();
  EXPECT_FALSE(pane->UpArrowShown());
  ASSERT_TRUE(pane->DownArrowShown());
  EXPECT_EQ(pane->HitTest(pane->DownArrowRect().center()).first, fhDownArrow);

  // The arrows are areas of the pane, not widgets, so the click needs a position; without one
  // QTest clicks the middle of the pane.
  QTest::mouseClick(pane, Qt::LeftButton, {}, pane->DownArrowRect().center());
  EXPECT_EQ(pane->ScrollOffset(), 64);
  EXPECT_TRUE(pane->UpArrowShown());
  // Item 1 now stands where item 0 stood: 10 + 64 - 64.
  EXPECT_EQ(pane->ImageRect(1).top(), 10);
  EXPECT_EQ(pane->HitTest(pane->UpArrowRect().center()).first, fhUpArrow);
  QTest::mouseClick(pane, Qt::LeftButton, {}, pane->UpArrowRect().center());
  EXPECT_EQ(pane->ScrollOffset(), 0);
  EXPECT_FALSE(pane->UpArrowShown());

  // Leaves the top first; otherwise the zero offset after the size change would prove nothing.
  pane->ScrollBy(2);
  bar->SetIconSize(fbSmall);
  EXPECT_EQ(pane->ScrollOffset(), 0) << "a new size starts at the top";
  EXPECT_FALSE(pane->DownArrowShown()) << "twelve small rows fit";
}

TEST_F(FolderBarTest, OpeningFoldersSlidesTheButtonsBetweenTopAndBottom)
{
  Fill({1, 1, 1, 1});
  for (int f = 0; f < 4; ++f)
    EXPECT_EQ(Y(f), kH * f);

  bar->SelectFolder(3, false, false);
  for (int f = 0; f < 4; ++f)
    EXPECT_EQ(Y(f), kH * f) << "opening the last folder moves no button down";

  // Buttons up to and including the open folder's stand at the top, the later ones at the bottom,
  // and the pane fills the space between.
  bar->SelectFolder(0, false, false);
  EXPECT_EQ(Y(0), 0);
  for (int f = 1; f < 4; ++f)
    EXPECT_EQ(Y(f), Bottom(f));
  CFolderPane* pane = bar->GetFolder(0)->GetPane();
  // One pixel stays free on each side: the pane starts at kH + 1 and its last row is Bottom(1) -
  // 2.
  EXPECT_EQ(pane->geometry(), QRect(0, kH + 1, 200, Bottom(1) - 1 - (kH + 1)));

  // Only buttons 1 and 2 have to move back up; button 3 comes after the open folder in both
  // states.
  bar->SelectFolder(2, false, false);
  EXPECT_EQ(Y(1), kH);
  EXPECT_EQ(Y(2), 2 * kH);
  EXPECT_EQ(Y(3), Bottom(3));
  EXPECT_FALSE(pane->isVisible());
  EXPECT_TRUE(bar->GetFolder(2)->GetPane()->isVisible());
}

TEST_F(FolderBarTest, SlidingRunsOnATimerInEqualSteps)
{
  Fill({1, 1, 1, 1});
  bar->SetAnimationInterval(5);
  std::vector<int> ys;
  struct Watch : QObject {
    std::vector<int>* ys;
    bool eventFilter(QObject* o, QEvent* e) override
    {
      // Qt sends the Move event after the geometry has changed, so y() is already the new
      // position.
      if (e->type() == QEvent::Move)
        ys->push_back(static_cast<QWidget*>(o)->y());
      return false;
    }
  } watch;
  watch.ys = &ys;
  // Installed after the folders are filled, so only moves of the slide are recorded.
  bar->GetFolder(1)->installEventFilter(&watch);

  bar->SelectFolder(0, false, false);
  EXPECT_TRUE(bar->IsAnimating()) << "the call returns before the buttons arrive";
  EXPECT_EQ(Y(1), kH);
  // Runs the event loop while it waits, which lets the slide's timer fire.
  QTRY_VERIFY(!bar->IsAnimating());
  EXPECT_EQ(Y(1), Bottom(1));
  ASSERT_GE(ys.size(), 3u);
  // The last step is left out because the distance need not be a multiple of kH, so it may be
  // shorter; three recorded positions are the fewest that leave one step to compare.
  for (size_t i = 1; i + 1 < ys.size(); ++i)
    EXPECT_EQ(ys[i] - ys[i - 1], kH);
  EXPECT_EQ(ys.back(), Bottom(1));
}

TEST_F(FolderBarTest, APaneLowerThan16PixelsStaysHidden)
{
  Fill({2, 2, 2});
  // Only 15 pixels remain beside the three buttons, too few for a pane.
  bar->resize(200, 3 * kH + 15);
  bar->SelectFolder(2, false, false);
  EXPECT_LT(bar->PaneRect(*bar->GetFolder(2)).height(), 16);
  EXPECT_FALSE(bar->GetFolder(2)->GetPane()->isVisible());
  // The resize alone must bring the pane back; the folder is not selected again.
  bar->resize(200, 3 * kH + 40);
  EXPECT_TRUE(bar->GetFolder(2)->GetPane()->isVisible());
}

TEST_F(FolderBarTest, NotificationsForFoldersItemsAndTheirDestruction)
{
  Fill({2, 3, 0});
  // -2 is distinct from -1, which means a pane with nothing selected.
  EXPECT_EQ(bar->GetFolderSelectedItem(2), -2) << "a folder without items has no pane";
  bar->SelectFolder(2, false, true);
  EXPECT_EQ(bar->GetFolder(2)->GetPane(), nullptr);

  // Drops whatever opening folder 2 reported, so the click's note is notes[0].
  notes.clear();
  QTest::mouseClick(bar->GetFolder(1), Qt::LeftButton);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, fbnFolderOpened);
  EXPECT_EQ(notes[0].folderIndex, 1);
  EXPECT_EQ(notes[0].itemIndex, -1);
  EXPECT_EQ(notes[0].data.toInt(), 1);

  CFolderPane* pane = bar->GetFolder(1)->GetPane();
  QTest::mouseClick(pane, Qt::LeftButton, {}, pane->ImageRect(2).center());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].code, fbnItemChosen);
  EXPECT_EQ(notes[1].folderIndex, 1);
  EXPECT_EQ(notes[1].itemIndex, 2);
  EXPECT_EQ(notes[1].data.toInt(), 102);
  EXPECT_EQ(pane->GetSelectedItem(), 2);

  // Clicking the open folder again clears its selection and reports it again.
  QTest::mouseClick(bar->GetFolder(1), Qt::LeftButton);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[2].code, fbnFolderOpened);
  EXPECT_EQ(pane->GetSelectedItem(), -1);

  // Selecting an item in a closed folder opens that folder too; the item's note is looked for at
  // the back, whatever came before it.
  bar->SelectItem(0, 1, true);
  EXPECT_EQ(bar->GetOpenFolderIndex(), 0);
  EXPECT_EQ(notes.back().code, fbnItemChosen);
  EXPECT_EQ(notes.back().data.toInt(), 1);

  notes.clear();
  bar->RemoveAllFolders();
  std::vector<std::pair<int, int>> destroyed;
  for (const auto& n : notes) {
    EXPECT_EQ(n.code, fbnDestroyed);
    destroyed.emplace_back(n.folderIndex, n.data.toInt());
  }
  // Each folder reports before its items and keeps its original index although earlier folders are
  // gone; items report -1 and are known by their data. The empty folder 2 adds a single entry.
  EXPECT_EQ(destroyed, (std::vector<std::pair<int, int>>{
                           {0, 0}, {-1, 0}, {-1, 1}, {1, 1}, {-1, 100}, {-1, 101}, {-1, 102}, {2, 2}}));
  EXPECT_EQ(bar->GetFolderCount(), 0);
}

TEST_F(FolderBarTest, ViewSizeMenuSetsTheSizeOfEveryPane)
{
  Fill({1, 1});
  std::vector<int> chosen;
  QObject::connect(bar.get(), &CFolderBar::iconSizeChosen, [&](int size) { chosen.push_back(size); });
  const std::pair<int, int> commands[] = {{fbcLargeIcons, fbLarge},
                                          {fbcNormalIcons, fbNormal},
                                          {fbcMediumIcons, fbMedium},
                                          {fbcSmallIcons, fbSmall},
                                          {fbcRows, fbRows}};
  for (const auto& [command, size] : commands) {
    EXPECT_TRUE(bar->DoViewCommand(command));
    EXPECT_EQ(bar->GetIconSize(), size);
    // Covers the closed folder's pane as well as the open one's.
    for (int f = 0; f < 2; ++f)
      EXPECT_EQ(bar->GetFolder(f)->GetPane()->GetIconSize(), size);
    const auto actions = bar->ViewMenu()->actions();
    ASSERT_EQ(actions.size(), 5);
    for (QAction* action : actions)
      EXPECT_EQ(action->isChecked(), action->data().toInt() == command);
  }
  EXPECT_EQ(chosen, (std::vector<int>{fbLarge, fbNormal, fbMedium, fbSmall, fbRows}));
  EXPECT_FALSE(bar->DoViewCommand(32000));
}

TEST(FolderHighlight, FillIsSeventyPercentTowardTheWindowColour)
{
  EXPECT_EQ(FolderHighlightFill(QColor(0, 0, 255), QColor(255, 255, 255)), QColor(178, 178, 255));
  // The 70 percent difference is cut toward zero before it is added: red gives 51 + 132 = 183
  // (from 132.3), blue 255 - 10 = 245 (from -10.5).
  EXPECT_EQ(FolderHighlightFill(QColor(51, 153, 255), QColor(240, 240, 240)), QColor(183, 213, 245));
}

}  // namespace
