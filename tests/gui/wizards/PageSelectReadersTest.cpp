// The reader selection page over the API's readers on a simulated bus: which readers are
// listed and ticked, locked rows, single choice, tick-all, an empty list, and the selection;
// the list read on a worker while another thread holds the line.
#include "BusyLine.h"
#include "EnglishTexts.h"
#include "PlainPage.h"
#include "GuiReaderFixture.h"
#include "ReaderListWaits.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/wizards/PageSelectReaders.h"
#include "gui/wizards/PropertySheetEx.h"

#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using quarn::test::PlainPage;

constexpr SHORT kSelectPort = 3;
constexpr UINT kSomeText = 7010;

// A page that fills itself with a preselection, as the wizards' pages do.
class ReaderPage : public CPageSelectReaders {
public:
  ReaderPage(quarn::shell::AppContext& context, int modes, ReaderList* owner)
    : CPageSelectReaders(context, nullptr, kSomeText, kSomeText, kSomeText, modes, owner)
  {
  }
  int OnSetActive() override
  {
    if (!IsFilled() && preselected)
      FillReaders(preselected.get(), allowChanges, fromListOnly);
    return CPageSelectReaders::OnSetActive();
  }
  std::unique_ptr<CReaderInfo> preselected;
  bool allowChanges = true;
  bool fromListOnly = false;
};

class PageSelectReadersTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    // The page on its own: no account, options or services of the program.
    context.currentAccount.reset();
    context.options.reset();
    context.messageBox = nullptr;
    context.launcher = nullptr;
    context.fileDialog = nullptr;
    context.locale = nullptr;
  }

  // Readers at addresses 1 to 3 with serial numbers 1001 to 1003 (or the ones given).
  void Readers(std::vector<DWORD> serials = {1001, 1002, 1003})
  {
    std::vector<BYTE> addresses;
    for (size_t i = 0; i < serials.size(); ++i)
      addresses.push_back(static_cast<BYTE>(i + 1));
    bus = &AddBus(kSelectPort, addresses);
    for (size_t i = 0; i < serials.size(); ++i)
      bus->Update(addresses[i], [&](quarn::sim::CSimReader& r) {
        r.serialNumber = serials[i];
        r.name = "Reader " + std::to_string(i + 1);
      });
    context.api = Connect({kSelectPort});
  }
  // A list of records of the readers at the given addresses.
  std::unique_ptr<CReaderInfo> List(const std::vector<SHORT>& addresses)
  {
    std::unique_ptr<CReaderInfo> head;
    for (SHORT a : addresses) {
      auto record = std::make_unique<CReaderInfo>(Reader(kSelectPort, a), 0);
      if (!head)
        head = std::move(record);
      else
        head->Append(std::move(record));
    }
    return head;
  }

  // The sheet on the page; its list read (or, without wait, still being read).
  ReaderPage* Show(int modes, const std::function<void(ReaderPage&)>& prepare = {}, bool wait = true)
  {
    sheet = std::make_unique<CPropertySheetEx>();
    sheet->AddPage(new PlainPage(101));
    page = new ReaderPage(context, modes, &owner);
    if (prepare)
      prepare(*page);
    sheet->AddPage(page);
    sheet->AddPage(new PlainPage(103));
    sheet->show();
    QCoreApplication::processEvents();
    if (wait) {
      Next();
    } else {
      watchdog->Call(QStringLiteral("next"), [&] { QTest::mouseClick(Button("nextButton"), Qt::LeftButton); });
      QCoreApplication::processEvents();
    }
    return page;
  }
  void Next()
  {
    QTest::mouseClick(Button("nextButton"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(quarn::test::ReaderListsFilled(sheet.get()));
  }
  void Back()
  {
    QTest::mouseClick(Button("backButton"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(quarn::test::ReaderListsFilled(sheet.get()));
  }
  QPushButton* Button(const char* name) const { return sheet->findChild<QPushButton*>(QString::fromLatin1(name)); }
  QStandardItemModel* Rows() const
  {
    return qobject_cast<QStandardItemModel*>(page->findChild<QTreeView*>(QStringLiteral("readerList"))->model());
  }
  // The user ticks or unticks a row.
  void Toggle(int row)
  {
    QStandardItem* item = Rows()->item(row, 0);
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    QCoreApplication::processEvents();
  }
  // The names of the listed readers, a '+' after each ticked one.
  std::vector<std::string> Listed() const
  {
    std::vector<std::string> rows;
    for (int row = 0; row < Rows()->rowCount(); ++row) {
      QStandardItem* item = Rows()->item(row, 0);
      rows.push_back(item->text().toStdString() + (item->checkState() == Qt::Checked ? "+" : ""));
    }
    return rows;
  }
  bool NextOffered() const { return sheet->GetWizardButtons() & CPropertySheetEx::PSWIZB_NEXT; }
  static std::vector<LONG> Serials(const CReaderInfo* list)
  {
    std::vector<LONG> serials;
    for (; list; list = list->GetNext())
      serials.push_back(list->GetSerialNumber());
    return serials;
  }

  quarn::sim::CSimBus* bus = nullptr;
  std::unique_ptr<CPropertySheetEx> sheet;
  ReaderPage* page = nullptr;
  CPageSelectReaders::ReaderList owner;
};

using Names = std::vector<std::string>;

TEST_F(PageSelectReadersTest, ListsTheApplicationsReadersAndOffersNextOnlyWithATick)
{
  Readers();
  Show(0);
  ASSERT_EQ(sheet->GetActivePage(), page);
  EXPECT_EQ(Listed(), (Names{"Reader 1", "Reader 2", "Reader 3"}));
  EXPECT_EQ(Rows()->item(1, 2)->text(), QStringLiteral("2"));
  EXPECT_FALSE(NextOffered());
  Toggle(1);
  EXPECT_TRUE(NextOffered());
  Toggle(1);
  EXPECT_FALSE(NextOffered());
}

TEST_F(PageSelectReadersTest, RowsShowWhetherTheirReaderIsLoggedOn)
{
  Readers();
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  ASSERT_EQ(Reader(kSelectPort, 2)->Logon(llInstaller, 0, VARIANT_TRUE, &loggedOn), S_OK);
  ASSERT_EQ(loggedOn, VARIANT_TRUE);
  Show(0);
  // Images 2 (reader) and 3 (reader off line) of the reader view's 16-pixel strip.
  QList<QPixmap> images;
  LoadImageListBitmap(&images, 207, 16);
  ASSERT_GE(images.size(), 4);
  const auto image = [this](int row) { return Rows()->item(row, 0)->icon().pixmap(16, 16).toImage(); };
  EXPECT_EQ(image(0), images[3].toImage());
  EXPECT_EQ(image(1), images[2].toImage());
  EXPECT_EQ(image(2), images[3].toImage());
}

TEST_F(PageSelectReadersTest, ExcludedAndCurrentReaders)
{
  Readers();
  CReaderInfo current(Reader(kSelectPort, 2), 0);
  context.currentReader = &current;
  struct Case {
    const char* name;
    LONG excluded;
    Names listed;
  };
  for (const Case& c : {Case{"current reader starts ticked", -1, {"Reader 1", "Reader 2+", "Reader 3"}},
                        Case{"excluded current reader: none ticked", 1002, {"Reader 1", "Reader 3"}},
                        Case{"another reader excluded", 1003, {"Reader 1", "Reader 2+"}}}) {
    SCOPED_TRACE(c.name);
    Show(0, [&](ReaderPage& p) { p.SetExcludedSerialNumber(c.excluded); });
    EXPECT_EQ(Listed(), c.listed);
  }
}

TEST_F(PageSelectReadersTest, LockedRowsKeepTheirTicks)
{
  Readers();
  CReaderInfo current(Reader(kSelectPort, 3), 0);
  context.currentReader = &current;
  Show(0, [&](ReaderPage& p) {
    p.preselected = List({1});
    p.allowChanges = false;
  });
  EXPECT_EQ(Listed(), (Names{"Reader 1+", "Reader 2", "Reader 3+"}));
  auto* selectAll = page->findChild<QPushButton*>(QStringLiteral("selectAllButton"));
  auto* deselectAll = page->findChild<QPushButton*>(QStringLiteral("deselectAllButton"));
  EXPECT_TRUE(selectAll->isEnabled());
  QTest::mouseClick(deselectAll, Qt::LeftButton);
  EXPECT_EQ(Listed(), (Names{"Reader 1+", "Reader 2", "Reader 3+"}));
  QTest::mouseClick(selectAll, Qt::LeftButton);
  EXPECT_EQ(Listed(), (Names{"Reader 1+", "Reader 2+", "Reader 3+"}));
  Toggle(0);
  EXPECT_EQ(Listed(), (Names{"Reader 1+", "Reader 2+", "Reader 3+"}));

  // Every row locked: nothing to select, both buttons off.
  context.currentReader = nullptr;
  Show(0, [&](ReaderPage& p) {
    p.preselected = List({1, 3});
    p.allowChanges = false;
    p.fromListOnly = true;
  });
  EXPECT_EQ(Listed(), (Names{"Reader 1+", "Reader 3+"}));
  EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("selectAllButton"))->isEnabled());
  EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("deselectAllButton"))->isEnabled());
  EXPECT_TRUE(NextOffered());
}

TEST_F(PageSelectReadersTest, SingleChoiceWinsOverCheckAll)
{
  Readers();
  Show(CPageSelectReaders::kCheckAll | CPageSelectReaders::kSingleChoice);
  EXPECT_EQ(Listed(), (Names{"Reader 1", "Reader 2", "Reader 3"}));
  EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("selectAllButton"))->isVisible());
  Toggle(0);
  Toggle(2);
  EXPECT_EQ(Listed(), (Names{"Reader 1", "Reader 2", "Reader 3+"}));
  Toggle(2);  // unticking the only choice keeps it
  EXPECT_EQ(Listed(), (Names{"Reader 1", "Reader 2", "Reader 3+"}));
  // Choosing a row counts as a change of it.
  auto* view = page->findChild<QTreeView*>(QStringLiteral("readerList"));
  view->setCurrentIndex(Rows()->index(1, 1));
  EXPECT_EQ(Listed(), (Names{"Reader 1", "Reader 2+", "Reader 3"}));
  EXPECT_TRUE(NextOffered());
}

TEST_F(PageSelectReadersTest, CheckAllModeTicksEveryReaderOnce)
{
  Readers();
  Show(CPageSelectReaders::kCheckAll);
  EXPECT_EQ(Listed(), (Names{"Reader 1+", "Reader 2+", "Reader 3+"}));
  EXPECT_TRUE(NextOffered());
  Toggle(1);
  Next();
  Back();  // back on the page: filled once, its ticks kept
  EXPECT_EQ(Listed(), (Names{"Reader 1+", "Reader 2", "Reader 3+"}));
}

TEST_F(PageSelectReadersTest, WithoutReadersTheListIsEmptyAndNothingIsOffered)
{
  context.api = Connect({});
  Show(0);
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("selectAllButton"))->isEnabled());
  EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("deselectAllButton"))->isEnabled());
  EXPECT_FALSE(NextOffered());
  EXPECT_EQ(page->BuildSelection(), nullptr);
}

TEST_F(PageSelectReadersTest, SelectionCopiesTheTickedReadersOnceEach)
{
  Readers({1001, 1002, 1001});  // two readers report the same serial number
  Show(CPageSelectReaders::kCheckAll);
  ASSERT_EQ(Listed().size(), 3u);
  ASSERT_TRUE(sheet->Apply());
  EXPECT_EQ(Serials(owner.get()), (std::vector<LONG>{1001, 1002}));
  EXPECT_EQ(owner, page->GetSelection());

  // A held selection is not rebuilt by a commit, only by BuildSelection.
  const auto held = owner;
  Toggle(1);
  ASSERT_TRUE(sheet->Apply());
  EXPECT_EQ(owner, held);
  page->BuildSelection();
  EXPECT_EQ(Serials(owner.get()), (std::vector<LONG>{1001}));
  // A reader of the earlier selection outlives the page's new one.
  EXPECT_EQ(Serials(held.get()), (std::vector<LONG>{1001, 1002}));
}

// Another thread holds the line behind the silent reader 3: the page shows its note with the
// list, its buttons and Next disabled, the GUI thread never waits, and the readers come once
// the line is free. Cancel meanwhile leaves the worker behind without waiting for it.
class PageSelectReadersLineBusyTest : public PageSelectReadersTest {
protected:
  using BusyLine = quarn::test::BusyLine;

  void SetUp() override
  {
    PageSelectReadersTest::SetUp();
    Readers();
    silent = Reader(kSelectPort, 3);
  }
  void TearDown() override
  {
    line.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, BusyLine::kBound));
    PageSelectReadersTest::TearDown();
  }
  void HoldLine()
  {
    ASSERT_TRUE(line->Hold(*bus, 3, silent));
    watchdog->Reset();
  }
  bool Reading() const
  {
    auto* note = page->findChild<QLabel*>(QStringLiteral("readingReaders"));
    return page->IsFilling() && note && note->isVisible() && note->text() == quarn::shell::ResourceString(13890) &&
           !page->findChild<QTreeView*>(QStringLiteral("readerList"))->isEnabled();
  }

  CComPtr<IProximityReader> silent;
  std::unique_ptr<BusyLine> line = std::make_unique<BusyLine>();
};

TEST_F(PageSelectReadersLineBusyTest, TheReadersOfAScannedNetworkAreReadAndTickedWhileTheLineIsHeld)
{
  CReaderInfo current(Reader(kSelectPort, 2), 0);
  context.currentReader = &current;
  HoldLine();
  Show(CPageSelectReaders::kCheckAll, {}, false);
  ASSERT_EQ(sheet->GetActivePage(), page);
  // The readers of a scanned network and what is known of them need no line: the rows come
  // from the worker while the line is still held.
  ASSERT_TRUE(quarn::test::ReaderListsFilled(sheet.get()));
  line->Release();
  EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("readingReaders"))->isVisible());
  EXPECT_TRUE(page->findChild<QTreeView*>(QStringLiteral("readerList"))->isEnabled());
  EXPECT_EQ(Listed(), (Names{"Reader 1+", "Reader 2+", "Reader 3+"}));
  EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("selectAllButton"))->isEnabled());
  EXPECT_TRUE(NextOffered());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(PageSelectReadersLineBusyTest, CancelWhileTheReadersAreReadNeverWaits)
{
  // The readers of a scanned network come without the line: here an application whose network
  // is not scanned yet, so the worker scans, an exchange that waits behind the held line.
  CComPtr<IReaderNetwork> scanned;
  ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kSelectPort, &scanned));
  ASSERT_EQ(S_OK, scanned->Disconnect(nullptr));
  CComPtr<IApplication> fresh;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                   reinterpret_cast<void**>(&fresh)));
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(S_OK, fresh->FindReaderNetwork(kSelectPort, &network));
  VARIANT_BOOL connected = VARIANT_FALSE;
  ASSERT_EQ(S_OK, network->Connect(br9600, CComBSTR(u"8N2"), &connected));
  context.api = fresh;
  silent = NewReader(network, 3);
  HoldLine();
  Show(0, {}, false);
  ASSERT_TRUE(Reading());
  watchdog->Call(QStringLiteral("cancel"), [&] {
    QTest::mouseClick(Button("cancelButton"), Qt::LeftButton);
    sheet.reset();
  });
  EXPECT_EQ(quarn::shell::CBackgroundCall::LeftRunning(), 1);
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, BusyLine::kBound));
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

}  // namespace
