// The property list: values of each item kind, editors on the selected row only, the key
// table and the selection over rebuilds.
#include "gui/controls/CheckComboBox.h"
#include "gui/controls/PropertyCombo.h"
#include "gui/controls/PropertyDate.h"
#include "gui/controls/PropertyEdit.h"
#include "gui/controls/PropertyHyperLink.h"
#include "gui/controls/PropertyListCtrl.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Selection = std::pair<int, int>;

// Runs a shown, active property list through real clicks and keys and compares three views of it:
// the item objects, the model's visible rows and the change notices in the spy. Selecting an item
// row opens that item's editor, an edit goes back into the item and is announced, and leaving the
// row closes the editor. The cases lean on the fixed row layout built in SetUp, so an item added
// there shifts the row numbers and selection pairs they use.
class PropertyListCtrlTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    list = std::make_unique<CPropertyListCtrl>();
    tester = std::make_unique<QAbstractItemModelTester>(list->Model());
    list->resize(400, 300);
    general = list->AddCategory(QStringLiteral("General"));
    // AddProperty returns the base type and the cast is unchecked, so the kind passed has to match
    // the class named in the cast.
    volume = static_cast<CPropertyEdit*>(
        list->AddProperty(general, QStringLiteral("Volume"), CPropertyListCtrl::TypeEdit));
    volume->SetRange(1, 99);
    volume->SetValue(50);
    pin = static_cast<CPropertyEdit*>(list->AddProperty(general, QStringLiteral("PIN"), CPropertyListCtrl::TypeEdit));
    pin->SetValue(1234);
    pin->SetPasswordChar(QLatin1Char('*'));
    days = static_cast<CPropertyCombo*>(
        list->AddProperty(general, QStringLiteral("Days"), CPropertyListCtrl::TypeMultiCombo));
    for (const char* day : {"Mon", "Tue", "Wed"})
      days->AddChoice(QString::fromLatin1(day));
    other = list->AddCategory(QStringLiteral("Other"));
    link = static_cast<CPropertyHyperLink*>(
        list->AddProperty(other, QStringLiteral("Details"), CPropertyListCtrl::TypeHyperLink));
    link->SetLinkText(QStringLiteral("Show..."));
    // The spy is attached after the items are filled, so the counts in the cases start from zero.
    spy = std::make_unique<QSignalSpy>(list.get(), &CPropertyListCtrl::propertyChanged);
    list->show();
    list->activateWindow();
    // Focus and key handling need an active window; without this wait the key cases would depend
    // on timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(list.get()));
  }

  // Rows: 0 General, 1 Volume, 2 PIN, 3 Days, 4 Other, 5 Details.
  void SelectRow(int row)
  {
    // The name column is clicked because a click in the box column would also collapse or expand a
    // category.
    const QModelIndex index = list->Model()->index(row, PropertyListModel::ColumnName);
    // The row has to be scrolled into view first, or its rectangle could lie outside the viewport
    // and the click would miss.
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
  }

  // Members are destroyed in reverse order, so the spy and the model tester go before the list
  // they watch.
  std::unique_ptr<CPropertyListCtrl> list;
  std::unique_ptr<QAbstractItemModelTester> tester;
  int general = -1;
  int other = -1;
  // Borrowed from the list; the fixture never deletes them.
  CPropertyEdit* volume = nullptr;
  CPropertyEdit* pin = nullptr;
  CPropertyCombo* days = nullptr;
  CPropertyHyperLink* link = nullptr;
  std::unique_ptr<QSignalSpy> spy;
};

TEST_F(PropertyListCtrlTest, ANumberOutsideItsRangeIsClampedWhenReadWithOneNotice)
{
  // 150 is above the maximum of 99. Setting it, reading it back and asking for its text may give
  // one notice in total, not one each.
  volume->SetValue(150);
  EXPECT_EQ(volume->GetValue().toInt(), 99);
  EXPECT_EQ(volume->Text(), QStringLiteral("99"));
  ASSERT_EQ(spy->count(), 1);
  EXPECT_EQ(spy->at(0).at(0).value<CProperty*>(), volume);
  EXPECT_EQ(volume->GetValue().toInt(), 99);  // in range now: no further notice
  EXPECT_EQ(spy->count(), 1);
}

TEST_F(PropertyListCtrlTest, TheEditorFollowsTheSelectionAndCommitsWhenLeft)
{
  volume->SetRange(1, 120);  // three digits may be typed
  SelectRow(1);
  ASSERT_NE(volume->Editor(), nullptr);
  EXPECT_NE(volume->Editor()->findChild<QWidget*>(QStringLiteral("propertySpin")), nullptr);
  auto* edit = volume->Editor()->findChild<QLineEdit*>(QStringLiteral("propertyEdit"));
  ASSERT_NE(edit, nullptr);
  // The owner has handled each change before the editor goes on.
  QString seen;
  // With the line edit as context object the connection ends together with the editor, so the
  // handler is not left behind when the row is left.
  QObject::connect(list.get(), &CPropertyListCtrl::propertyChanged, edit, [&] { seen = volume->Text(); });
  edit->setText(QStringLiteral("150"));
  EXPECT_EQ(seen, QStringLiteral("150"));
  SelectRow(2);  // leaving the row clamps and closes the editor
  EXPECT_EQ(volume->Editor(), nullptr);
  EXPECT_EQ(volume->Text(), QStringLiteral("120"));
  // One notice for the typed 150, which the owner sees unclamped, and one for the correction to
  // 120 on leaving.
  EXPECT_EQ(spy->count(), 2);
  // A numeric item shown masked gets no spin buttons.
  ASSERT_NE(pin->Editor(), nullptr);
  EXPECT_EQ(pin->Editor()->findChild<QWidget*>(QStringLiteral("propertySpin")), nullptr);
  EXPECT_EQ(pin->DisplayText(), QStringLiteral("****"));
  // Read-only items never open an editor.
  days->SetReadOnly(true);
  SelectRow(3);
  EXPECT_EQ(days->Editor(), nullptr);
}

TEST_F(PropertyListCtrlTest, KeyTableOnCategoryAndItemRows)
{
  // Makes room for a third digit: 50 followed by 9 gives 509, far above the fixture's maximum of
  // 99.
  volume->SetRange(1, 999);
  SelectRow(0);
  QTest::keyClick(list.get(), Qt::Key_Left);  // collapse General
  // General, Other and Details remain; the three items under General are hidden.
  EXPECT_EQ(list->Model()->rowCount(), 3);
  // A selection is a category and an item, with -1 as the item when the category row itself is
  // selected.
  EXPECT_EQ(list->GetSelection(), (Selection{general, -1}));
  QTest::keyClick(list.get(), Qt::Key_9);  // nothing on a category row
  EXPECT_EQ(list->GetSelection(), (Selection{general, -1}));
  QTest::keyClick(list.get(), Qt::Key_Space);  // expand again
  EXPECT_EQ(list->Model()->rowCount(), 6);
  QTest::keyClick(list.get(), Qt::Key_Down);
  EXPECT_EQ(list->GetSelection(), (Selection{general, 0}));
  QTest::keyClick(list.get(), Qt::Key_PageDown);  // five rows, clamped to the last
  // Five down from row 1 would be row 6, so it stops at row 5, Details. Its item number is 3
  // because numbering runs on across categories: Volume 0, PIN 1, Days 2.
  EXPECT_EQ(list->GetSelection(), (Selection{other, 3}));
  QTest::keyClick(list.get(), Qt::Key_Home);
  EXPECT_EQ(list->GetSelection(), (Selection{general, -1}));
  QTest::keyClick(list.get(), Qt::Key_End);
  EXPECT_EQ(list->GetSelection(), (Selection{other, 3}));
  QTest::keyClick(list.get(), Qt::Key_PageUp);
  EXPECT_EQ(list->GetSelection(), (Selection{general, -1}));
  QTest::keyClick(list.get(), Qt::Key_Down);
  // A digit on an item row goes into its editor.
  QTest::keyClick(list.get(), Qt::Key_9);
  auto* edit = volume->Editor()->findChild<QLineEdit*>(QStringLiteral("propertyEdit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->text(), QStringLiteral("509"));
}

TEST_F(PropertyListCtrlTest, ClickInTheBoxColumnTogglesACategory)
{
  const QRect row = list->visualRect(list->Model()->index(4, PropertyListModel::ColumnBox));
  // The x position is fixed near the left edge, inside the box column; only the height comes from
  // the row.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, row.center().y()));
  EXPECT_EQ(list->Model()->rowCount(), 5);
  EXPECT_EQ(list->GetSelection(), (Selection{other, -1}));
}

TEST_F(PropertyListCtrlTest, SeveralChoicesShowTheJoinedTextOrTheNoneText)
{
  days->SetNoneText(QStringLiteral("(none)"));
  EXPECT_EQ(days->DisplayText(), QStringLiteral("(none)"));
  EXPECT_EQ(days->GetValue().toList(), QVariantList{});
  list->SetListSeparator(QStringLiteral(","));
  // Choices added without a value are numbered from 0 in order, so 0 and 2 are Mon and Wed.
  days->SetValue(QVariantList{0, 2});
  EXPECT_EQ(days->DisplayText(), QStringLiteral("Mon, Wed"));
  EXPECT_EQ(days->GetValue().toList(), (QVariantList{0, 2}));
  // Toggling in the editor commits and tells the owner once per toggle.
  SelectRow(3);
  auto* combo = qobject_cast<CCheckComboBox*>(days->Editor());
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->GetText(), QStringLiteral("Mon, Wed"));
  // The popup has to be open before the row rectangle is taken, since the click goes to its view.
  combo->showPopup();
  const QRect tue = combo->view()->visualRect(combo->view()->model()->index(1, 0));
  QTest::mouseClick(combo->view()->viewport(), Qt::LeftButton, {}, tue.center());
  // Exactly one also shows that setting the value, changing the separator and opening the editor
  // were not announced.
  EXPECT_EQ(spy->count(), 1);
  EXPECT_EQ(days->GetValue().toList(), (QVariantList{0, 1, 2}));
}

TEST_F(PropertyListCtrlTest, ChoiceValuesMatchAsUnsignedNumbers)
{
  auto* mode = static_cast<CPropertyCombo*>(
      list->AddProperty(other, QStringLiteral("Mode"), CPropertyListCtrl::TypeCombo));
  mode->AddChoice(QStringLiteral("Off"), 1);
  mode->AddChoice(QStringLiteral("On"), 2);
  mode->SetValue(7);  // no such value: the first choice
  // Selected() gives the position in the list, GetValue() the number attached to it: position 0
  // holds value 1.
  EXPECT_EQ(mode->Selected(), 0);
  EXPECT_EQ(mode->GetValue().toInt(), 1);
  mode->SetValue(2);
  EXPECT_EQ(mode->DisplayText(), QStringLiteral("On"));

  auto* flags = static_cast<CPropertyCombo*>(
      list->AddProperty(other, QStringLiteral("Flags"), CPropertyListCtrl::TypeMultiCombo));
  flags->AddChoice(QStringLiteral("Low"), 0x0001);
  flags->AddChoice(QStringLiteral("High"), 0x8000);
  flags->AddChoice(QStringLiteral("Top"), 0x10000);
  // Both values are outside the signed 16-bit range, 32768 and 65536, and have to come back
  // unchanged and positive.
  flags->SetValue(QVariantList{0x8000, 0x10000});
  EXPECT_EQ(flags->GetValue().toList(), (QVariantList{0x8000, 0x10000}));
  // 0x8001 is 0x8000 plus 0x0001, so Low and High become checked and Top, checked before, is
  // cleared.
  flags->SetCheckedMask(0x8001);
  EXPECT_EQ(flags->GetValue().toList(), (QVariantList{0x0001, 0x8000}));
}

TEST_F(PropertyListCtrlTest, SelectionSurvivesARebuild)
{
  SelectRow(5);
  list->Rebuild();
  EXPECT_EQ(list->GetSelection(), (Selection{other, 3}));
  // The rebuild has to bring back the editor too, not only the selected row.
  EXPECT_NE(link->Editor(), nullptr);
  // Details is no longer visible, so the selection moves up to its category instead of being lost.
  list->SetExpanded(other, false);  // a collapsed category keeps the selection on its row
  EXPECT_EQ(list->GetSelection(), (Selection{other, -1}));
  list->RemoveCategory(other);  // gone: the first row
  EXPECT_EQ(list->GetSelection(), (Selection{general, -1}));
}

TEST_F(PropertyListCtrlTest, ALinkClickTellsTheOwnerWithoutChangingTheValue)
{
  link->SetValue(QStringLiteral("target"));
  SelectRow(5);
  auto* button = qobject_cast<QPushButton*>(link->Editor());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Show..."));
  QTest::mouseClick(button, Qt::LeftButton);
  // The click is announced like a change, so an owner can't tell the two apart by the signal
  // alone.
  EXPECT_EQ(spy->count(), 1);
  EXPECT_EQ(link->GetValue().toString(), QStringLiteral("target"));
}

TEST_F(PropertyListCtrlTest, DateAndTimeItemsShowTheirValueInTheirForm)
{
  auto* when = static_cast<CPropertyDate*>(
      list->AddProperty(other, QStringLiteral("Since"), CPropertyListCtrl::TypeDate));
  when->SetFormat(QStringLiteral("yyyy-MM-dd"));
  when->SetValue(QDateTime(QDate(2026, 3, 9), QTime(0, 0)));
  EXPECT_EQ(when->DisplayText(), QStringLiteral("2026-03-09"));
  auto* at = static_cast<CPropertyDate*>(list->AddProperty(other, QStringLiteral("At"), CPropertyListCtrl::TypeTime));
  at->SetFormat(QStringLiteral("HH:mm"));
  at->SetTime(QTime(7, 45));
  EXPECT_EQ(at->DisplayText(), QStringLiteral("07:45"));
  // An unknown kind, and below it an unknown category, yields null instead of an item.
  EXPECT_EQ(list->AddProperty(other, QStringLiteral("Bad"), 6), nullptr);
  EXPECT_EQ(list->AddProperty(42, QStringLiteral("Bad"), CPropertyListCtrl::TypeEdit), nullptr);
}

}  // namespace
