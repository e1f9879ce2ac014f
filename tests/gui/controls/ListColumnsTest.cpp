// Lists fitted by FitListColumns keep their texts whole while they have room, and the last
// column takes what is left.
#include "gui/controls/ListColumns.h"

#include "CutTexts.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMetaMethod>
#include <QPointer>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

using quarn::test::CutTexts;

namespace {

class ListColumnsTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    view = std::make_unique<QTreeView>();
    view->setRootIsDecorated(false);
    view->setModel(&model);
    model.setHorizontalHeaderLabels({"Reader", "Address", "Card type", "Comment"});
    view->resize(640, 240);
    for (int column = 0; column < 4; ++column)
      view->setColumnWidth(column, 40);
  }
  void AddRow(const QStringList& texts)
  {
    QList<QStandardItem*> cells;
    for (const QString& text : texts)
      cells << new QStandardItem(text);
    model.appendRow(cells);
  }
  // The view's viewport width less the columns but the last.
  int Rest() const
  {
    int used = 0;
    for (int column = 0; column < 3; ++column)
      used += view->isColumnHidden(column) ? 0 : view->columnWidth(column);
    return view->viewport()->width() - used;
  }

  QStandardItemModel model;
  std::unique_ptr<QTreeView> view;
};

TEST_F(ListColumnsTest, NarrowColumnsGrowToTheirTextsAndTheLastTakesTheRest)
{
  AddRow({"Entrance hall north door", "12", "Standard proximity card", "Switching the readers to 19200 bps"});
  view->show();
  ASSERT_FALSE(CutTexts(view.get()).isEmpty());  // the fixture's widths do cut

  FitListColumns(view.get());
  EXPECT_EQ(CutTexts(view.get()), QStringList());
  EXPECT_EQ(view->columnWidth(3), Rest());
}

TEST_F(ListColumnsTest, FollowsRowsAddedAndTextsChangedLater)
{
  FitListColumns(view.get());
  view->show();
  AddRow({"A", "1", "HID", "Ready"});
  QCoreApplication::processEvents();
  const int narrow = view->columnWidth(0);
  EXPECT_EQ(CutTexts(view.get()), QStringList());

  AddRow({"Entrance hall north door", "2", "HID", "Ready"});
  QCoreApplication::processEvents();
  EXPECT_GT(view->columnWidth(0), narrow);
  model.item(0, 2)->setText("Standard proximity card");
  QCoreApplication::processEvents();
  EXPECT_EQ(CutTexts(view.get()), QStringList());

  // A reset model with new columns is fitted as well.
  model.clear();
  model.setHorizontalHeaderLabels({"Network", "Comment"});
  view->setColumnWidth(0, 30);
  AddRow({"Main building network", "Switching the readers to 19200 bps"});
  QCoreApplication::processEvents();
  EXPECT_EQ(CutTexts(view.get()), QStringList());
}

TEST_F(ListColumnsTest, WiderColumnsStayAndHiddenColumnsStayHidden)
{
  view->setColumnWidth(0, 300);
  view->setColumnHidden(1, true);  // a column switched off by an option
  AddRow({"Door", "a long facility code text", "Standard proximity card", "Ready"});
  FitListColumns(view.get());
  FitListColumns(view.get());  // a second call changes nothing
  EXPECT_EQ(view->columnWidth(0), 300);
  EXPECT_TRUE(view->isColumnHidden(1));
}

// A model that tells whether anything still listens to its row inserts.
class ListenedModel : public QStandardItemModel {
public:
  bool RowsHeard() const { return isSignalConnected(QMetaMethod::fromSignal(&QAbstractItemModel::rowsInserted)); }
};

TEST(ListColumns, ADestroyedListLeavesNothingBehindThatCouldReachIt)
{
  // The tree widget's own model resets itself while the widget is being destroyed: the fit
  // it asks for is queued on the list's fitter, which goes with the list.
  auto* tree = new QTreeWidget;
  tree->setHeaderLabels({"Name", "Level"});
  new QTreeWidgetItem(tree, QStringList{"Administrator with a long name", "Installer"});
  FitListColumns(tree);
  QPointer<QObject> fitter = tree->findChild<QObject*>(QStringLiteral("listColumnFitter"));
  ASSERT_FALSE(fitter.isNull());
  delete tree;
  EXPECT_TRUE(fitter.isNull());
  QCoreApplication::processEvents();  // a fit queued for the dead list would run here

  // A model that outlives its list is no longer listened to on the list's behalf.
  ListenedModel model;
  model.setHorizontalHeaderLabels({"Reader", "Comment"});
  auto* view = new QTreeView;
  view->setModel(&model);
  FitListColumns(view);
  ASSERT_TRUE(model.RowsHeard());
  delete view;
  EXPECT_FALSE(model.RowsHeard());
  model.appendRow({new QStandardItem("Entrance hall north door"), new QStandardItem("Ready")});
  QCoreApplication::processEvents();
}

}  // namespace
