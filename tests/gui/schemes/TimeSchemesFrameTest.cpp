// The time-schemes pane in the main window: a scheme entered on the reader view's item for a
// new scheme shows up in the reader view, selected, once it is applied.
#include "SchemesFixture.h"

#include "DialogDriver.h"
#include "ReaderWaits.h"

#include "gui/panes/PageTimeSchemes.h"
#include "gui/shell/services/DialogTable.h"
#include "gui/shell/frame/CommandTable.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"
#include "platform/registry/Registry.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using namespace quarn::shell;

class TimeSchemesInTheFrame : public quarn::test::SchemesTest {};

TEST_F(TimeSchemesInTheFrame, ANewSchemeIsListedAndSelectedOnceApplied)
{
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS,
            key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
  ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(u"UseTimeSchemes", 1));
  context.oem = std::make_unique<COEMInfo>();
  CPaneTable panes;
  CDialogTable dialogs;
  PlugTimeSchemesPane(panes, dialogs, context);
  bool logOff = false;
  CMainFrame frame(context, panes, &logOff);
  frame.resize(1100, 760);
  frame.show();
  frame.GetReaderView()->SetViewMode(1);  // the tree

  frame.Dispatch(ID_CREATE_TIME_SCHEME, 0, CommandSource::Menu);
  auto* pane = dynamic_cast<quarn::panes::CPageTimeSchemes*>(frame.GetActivePane());
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->Current(), nullptr);
  QLineEdit* name = quarn::test::Find<QLineEdit>(pane->Window(), "schemeName");
  name->setText(QStringLiteral("Cleaners"));
  emit name->textEdited(name->text());
  QTest::mouseClick(quarn::test::Find<QPushButton>(pane->Window(), "apply"), Qt::LeftButton);
  // The readers are written on a worker; the reader view then reads its readers on one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->IsSaving(); }, 30000));
  quarn::test::WaitUntilNotBusy(*frame.GetReaderView());

  int extra = -1;
  EXPECT_EQ(frame.GetReaderView()->GetCurrentView(&extra), 16417);
  EXPECT_EQ(extra, 3);
  QTreeWidget* tree = frame.GetReaderView()->Tree();
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->currentItem(), nullptr);
  EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("Cleaners"));
  // The pane shows the stored scheme.
  ASSERT_EQ(frame.GetActivePane(), pane);
  ASSERT_NE(pane->Current(), nullptr);
  EXPECT_EQ(pane->Current()->GetId(), 3);
  EXPECT_EQ(name->text(), QStringLiteral("Cleaners"));
}

}  // namespace
