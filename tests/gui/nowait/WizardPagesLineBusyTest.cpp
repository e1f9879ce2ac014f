// The configuration wizard's pages while another thread's exchange with a silent reader holds
// the serial line (its retry waits at a closed gate of the test's clock): what a page reads of
// the readers it reads on a worker. The event loop never stands (the stall watchdog), the GUI
// thread never pauses on the clock, and once the line is free the page shows what it showed
// before.
#include "BusyLine.h"
#include "GuiReaderFixture.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/wizards/ConfigFileSystemPages.h"
#include "gui/wizards/ConfigWizard.h"

#include "platform/registry/Registry.h"

#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using quarn::sim::CSimReader;

constexpr int kWaitBound = 30000;  // ms: only bounds a hang
constexpr BYTE kLayoutParameter = 39;  // the reader's current file-system layout

// --- the file-system choice page ---------------------------------------------------------------

class FileSystemChoiceLineBusyTest : public quarn::test::GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;
  static constexpr BYTE kSilent = 3;

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    bus = &AddBus(kPort, {1, 2, kSilent});
    for (BYTE a : {BYTE(1), BYTE(2), kSilent})
      Sim(a, [a](CSimReader& r) {
        r.serialNumber = 4000 + a;
        r.name.clear();
      });
    Sim(1, [](CSimReader& r) { r.parameters.SetValue(kLayoutParameter, 11); });
    Sim(2, [](CSimReader& r) { r.parameters.SetValue(kLayoutParameter, 7); });
    context.api = Connect({kPort});
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, CWizardValueStore::kConfigurationKey, CRegistry::OpenCreate));
    key.SetDWORD(u"UseTimeSchemes", 0);
  }
  void TearDown() override
  {
    line.reset();  // the line free before the windows wait for their workers
    wizard.reset();
    GuiReaderTest::TearDown();
  }

  // The wizard, not yet on the choice page, with readers 1 and 2 found; their reader objects
  // are new, so the API asks the line for their layouts.
  void OpenWithTheFoundReaders()
  {
    wizard = std::make_unique<CConfigurationWizard>(context, false, false, false);
    std::shared_ptr<CReaderInfo> found;
    for (BYTE a : {BYTE(1), BYTE(2)}) {
      auto record = std::make_unique<CReaderInfo>(Reader(kPort, a), 0);
      if (!found)
        found = std::move(record);
      else
        found->Append(std::move(record));
    }
    wizard->Store().SetReaderList(u"FoundReaders", found);
    wizard->show();
  }
  CWizPageConfigSelectFileSystem* Page()
  {
    return static_cast<CWizPageConfigSelectFileSystem*>(
      wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kSelectFileSystemPage)));
  }
  QStandardItemModel* Rows() { return static_cast<QStandardItemModel*>(Child<QTreeView>(Page(), "readerList")->model()); }
  // Shows the choice page while the line is held: the page waits for its reads on a worker.
  void ShowThePageWithTheLineHeld()
  {
    ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
    watchdog->Reset();
    watchdog->Call(QStringLiteral("show the choice page"),
                   [&] { EXPECT_TRUE(wizard->SetCurSelId(config_wizard::kSelectFileSystemPage)); });
    QTest::qWait(100);
    EXPECT_TRUE(Page()->IsReading());
  }

  std::unique_ptr<CConfigurationWizard> wizard;
  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();
};

TEST_F(FileSystemChoiceLineBusyTest, TheLayoutsAreReadOnAWorkerAndNextWaitsForThem)
{
  OpenWithTheFoundReaders();
  ShowThePageWithTheLineHeld();
  EXPECT_EQ(Rows()->rowCount(), 0);
  auto* next = wizard->findChild<QPushButton*>(QStringLiteral("nextButton"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(next->isEnabled());
  EXPECT_EQ(Page()->OnWizardNext(), -1);  // refused while the layouts are read
  // Shown again meanwhile (back and next): one read goes on, and its result is read again.
  watchdog->Call(QStringLiteral("show the page again"),
                 [&] { EXPECT_TRUE(wizard->SetCurSelId(config_wizard::kSelectFileSystemPage)); });
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page()->IsReading(); }, kWaitBound));
  ASSERT_EQ(Rows()->rowCount(), 2);
  EXPECT_EQ(Rows()->item(0, 3)->text(), QStringLiteral("11"));
  EXPECT_EQ(Rows()->item(1, 3)->text(), QStringLiteral("7"));
  // Different layouts: the box offers the usual one; a reader at a layout of its own needs
  // no check without time schemes.
  EXPECT_EQ(Child<QComboBox>(Page(), "layoutBox")->currentData().toInt(), 11);
  QCoreApplication::processEvents();
  EXPECT_TRUE(next->isEnabled());
  // What the records did not know was read with the layouts.
  for (CReaderInfo* r = wizard->Store().GetReaderList(u"FoundReaders").get(); r; r = r->GetNext())
    EXPECT_GE(r->GetVersion(vtFirmware), 0) << r->GetSerialNumber();
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(FileSystemChoiceLineBusyTest, TheWizardClosesWhileTheLayoutsAreRead)
{
  OpenWithTheFoundReaders();
  ShowThePageWithTheLineHeld();
  watchdog->Call(QStringLiteral("close the wizard"), [&] { wizard.reset(); });
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kWaitBound));
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

}  // namespace
