// The check combo box: toggling with the list open, its notices, its key table and the
// text it shows.
#include "gui/controls/CheckComboBox.h"

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives a check combo box with real mouse and key events and checks its state, its text and the
// checkToggled notices. SetUp shows a parent window with a box of three days, and the tests then
// open the list and send clicks or keys to it. A closed box gets its keys directly, while an open
// list gets them through its view. The parent owns the box, so the plain pointer is valid as long
// as the parent lives.
class CheckComboBoxTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    parent = std::make_unique<QWidget>();
    parent->setFocusPolicy(Qt::StrongFocus);
    box = new CCheckComboBox(parent.get());
    box->setGeometry(10, 10, 200, 24);
    for (const char* text : {"Monday", "Tuesday", "Wednesday"})
      box->AddItem(QString::fromLatin1(text));
    parent->show();
    // A failure here keeps the test body from running, since clicks and keys need a window on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
  }

  // Finds the row's place from the view's own layout, so the list must be open first.
  void ClickItem(int row)
  {
    QAbstractItemView* list = box->view();
    const QRect item = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
  }

  std::unique_ptr<QWidget> parent;
  CCheckComboBox* box = nullptr;
};

TEST_F(CheckComboBoxTest, ClicksToggleItemsWithTheListStayingOpenAndOneNoticeEach)
{
  QSignalSpy toggles(box, &CCheckComboBox::checkToggled);
  box->showPopup();
  ASSERT_TRUE(box->IsPopupVisible());
  ClickItem(0);
  ClickItem(2);
  ClickItem(0);
  EXPECT_TRUE(box->IsPopupVisible());
  // Clicked twice, so it is off again, yet both clicks count among the three notices.
  EXPECT_FALSE(box->GetCheck(0));
  EXPECT_FALSE(box->GetCheck(1));
  EXPECT_TRUE(box->GetCheck(2));
  ASSERT_EQ(toggles.count(), 3);
  EXPECT_EQ(toggles.at(1).at(0).toInt(), 2);
}

TEST_F(CheckComboBoxTest, ShowsTheCheckedTextsJoinedByTheSeparatorOrTheNoneText)
{
  box->SetNoneText(QStringLiteral("(no day)"));
  EXPECT_EQ(box->GetText(), QStringLiteral("(no day)"));
  box->SetListSeparator(QStringLiteral(","));
  box->SetCheck(0, true);
  box->SetCheck(2, true);
  EXPECT_EQ(box->GetText(), QStringLiteral("Monday, Wednesday"));
  // Items that do not fit the size are left out.
  EXPECT_EQ(box->GetText(12), QStringLiteral("Monday, "));
  EXPECT_LT(box->GetText(12).size(), 12);
}

TEST_F(CheckComboBoxTest, KeyTableOnTheBoxOpenAndClosed)
{
  QSignalSpy toggles(box, &CCheckComboBox::checkToggled);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Down);  // closed: the current item moves
  EXPECT_EQ(box->CurSel(), 0);
  QTest::keyClick(box, Qt::Key_Right);
  EXPECT_EQ(box->CurSel(), 1);
  QTest::keyClick(box, Qt::Key_Space);  // closed: opens
  ASSERT_TRUE(box->IsPopupVisible());
  QTest::keyClick(box->view(), Qt::Key_Space);  // open: toggles the current item, stays open
  EXPECT_TRUE(box->GetCheck(1));
  EXPECT_TRUE(box->IsPopupVisible());
  // The Space that opened the list toggled nothing; only the one sent to the open list did.
  EXPECT_EQ(toggles.count(), 1);
  QTest::keyClick(box->view(), Qt::Key_Return);  // open: closes
  EXPECT_FALSE(box->IsPopupVisible());
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Return);  // closed: opens
  EXPECT_TRUE(box->IsPopupVisible());
  // The current row was still 1 after closing and reopening, so Up arrives at row 0.
  QTest::keyClick(box->view(), Qt::Key_Up);
  EXPECT_EQ(box->CurSel(), 0);
  EXPECT_EQ(toggles.count(), 1);  // moves send no notice
}

TEST_F(CheckComboBoxTest, SingleModeShowsTheCurrentItemAndSpaceClosesTheOpenList)
{
  box->SetCheckMode(false, true);
  box->SetCurSel(1);
  EXPECT_EQ(box->GetText(), QStringLiteral("Tuesday"));
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Space);
  ASSERT_TRUE(box->IsPopupVisible());
  QTest::keyClick(box->view(), Qt::Key_Space);
  EXPECT_FALSE(box->IsPopupVisible());
  // In single mode Space only closes the list and leaves the item unchecked.
  EXPECT_FALSE(box->GetCheck(1));
}

}  // namespace
