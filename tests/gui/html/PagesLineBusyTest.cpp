// The reader, network and all-readers pages while the serial line is busy: another thread's
// exchange with a silent reader holds the line. The pages' scripts read on a worker: showing
// a page never stands the event loop (the stall watchdog) nor pauses the GUI thread on the
// clock, the view shows the reading note meanwhile, and once the line is free it shows the
// page as before, or the communication-error page for a reader that does not answer.
// Saving a reader's page, the reread after a transfer from a file and leaving the view
// likewise never wait for the line.
#include "BusyLine.h"
#include "HtmlViewFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using quarn::shell::CBackgroundCall;
using quarn::shell::FileDialogResult;
using quarn::shell::pcOpen;
using quarn::shell::pcRefresh;
using quarn::shell::pcSaveAs;
using quarn::shell::pcShowPage;
using quarn::test::BusyLine;

constexpr BYTE kSilent = 2;  // the reader the other thread waits on
constexpr UINT kReadingNote = 13730;

class PagesLineBusyTest : public quarn::test::HtmlViewFixture {
protected:
  void SetUp() override
  {
    HtmlViewFixture::SetUp();
    if (HasFatalFailure())
      return;
    view->SetReadingObserver([this](bool reading) { readingSteps.push_back(reading); });
    CComPtr<IReaderNetwork> api;
    ASSERT_EQ(S_OK, m_app->FindReaderNetwork(kPort, &api));
    network = std::make_unique<CNetworkInfo>(api);
    context.currentNetwork = network.get();
    record = std::make_unique<CReaderInfo>(Reader(kPort, 1), 0);
    context.currentReader = record.get();
  }
  void TearDown() override
  {
    line.reset();  // the line is free before the view waits for its worker
    HtmlViewFixture::TearDown();
  }

  void HoldLine()
  {
    ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
    watchdog->Reset();
  }
  // The command as the reader view sends it, measured by the watchdog.
  void Send(int command, const QString& page = QString())
  {
    watchdog->Call(page.isEmpty() ? QStringLiteral("refresh") : page,
                   [&] { EXPECT_TRUE(view->DoCommand(command, page, 1)); });
  }
  bool PageShown()
  {
    return QTest::qWaitFor([this] { return !view->IsReading(); }, BusyLine::kBound);
  }
  bool ShowsReadingNote() const
  {
    return view->IsReading() && view->PageHtml().contains(Text(kReadingNote)) &&
           !view->PageHtml().contains(QStringLiteral("class=\"infotitle\""));
  }

  // Shows the current reader's page with the line free.
  void ShowReaderPage()
  {
    ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("ReaderInfo.htm"), 1));
    ASSERT_TRUE(PageShown());
  }
  static QByteArray Content(const QString& path)
  {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  std::unique_ptr<BusyLine> line = std::make_unique<BusyLine>();
  std::vector<bool> readingSteps;
};

TEST_F(PagesLineBusyTest, EachPageShowsTheReadingNoteWhileTheLineIsBusyAndThenItsFacts)
{
  struct Case {
    const char* page;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"ReaderInfo.htm",
       [this] {
         EXPECT_EQ(Row(6066), QStringLiteral("Entrance"));
         EXPECT_FALSE(Row(6074).isEmpty());  // the reader's clock, read from the line
       }},
      {"NetworkInfo.htm",
       [this] {
         EXPECT_EQ(Row(6006), QString::fromStdU16String(network->name));
         EXPECT_EQ(Row(6007), QStringLiteral("3"));
         EXPECT_EQ(Row(6001), Text(7017));  // connected
         EXPECT_TRUE(view->PageHtml().contains(QStringLiteral("command:32201/2")));
       }},
      {"AllReaders.htm", [this] { EXPECT_TRUE(view->PageHtml().contains(Text(155))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    readingSteps.clear();
    HoldLine();
    Send(pcShowPage, QString::fromLatin1(c.page));
    EXPECT_TRUE(ShowsReadingNote());
    EXPECT_EQ(view->PageName(), QFileInfo(QString::fromLatin1(c.page)).completeBaseName());
    line->Release();
    ASSERT_TRUE(PageShown());
    EXPECT_FALSE(view->PageHtml().contains(Text(kReadingNote)));
    EXPECT_TRUE(view->ScriptErrors().isEmpty()) << view->ScriptErrors().join(u'\n').toStdString();
    EXPECT_FALSE(view->PageHtml().contains(Text(4026)));
    c.check();
    EXPECT_EQ(readingSteps, (std::vector<bool>{true, false}));
    watchdog->Check();
  }
  // The reader's page waits for the line: it is still being read while the line stays busy.
  HoldLine();
  Send(pcShowPage, QStringLiteral("ReaderInfo.htm"));
  Send(pcRefresh);
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_TRUE(ShowsReadingNote());
  line->Release();
  ASSERT_TRUE(PageShown());
  EXPECT_EQ(Row(6066), QStringLiteral("Entrance"));
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(PagesLineBusyTest, AReaderThatDoesNotAnswerGivesTheCommunicationErrorPageOnceTheLineIsFree)
{
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus->InjectFault(1, silence);
  HoldLine();
  Send(pcShowPage, QStringLiteral("ReaderInfo.htm"));
  EXPECT_TRUE(ShowsReadingNote());
  line->Release();
  ASSERT_TRUE(PageShown());
  EXPECT_TRUE(view->PageHtml().contains(Text(4026)));
  EXPECT_FALSE(view->PageHtml().contains(QStringLiteral("class=\"infotitle\"")));
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(PagesLineBusyTest, OnlyThePageAskedForLastIsShown)
{
  HoldLine();
  Send(pcShowPage, QStringLiteral("ReaderInfo.htm"));
  Send(pcShowPage, QStringLiteral("NetworkInfo.htm"));
  EXPECT_TRUE(ShowsReadingNote());
  line->Release();
  ASSERT_TRUE(PageShown());
  // The reader's page, read first, was never shown; the network's page was read after it.
  EXPECT_EQ(readingSteps, (std::vector<bool>{true, false}));
  EXPECT_TRUE(Row(6074).isNull());  // the reader's clock
  EXPECT_EQ(Row(6006), QString::fromStdU16String(network->name));
  EXPECT_EQ(view->PageName(), QStringLiteral("NetworkInfo"));
  watchdog->Check();
}

// Save reads the reader on a worker: both file commands wait meanwhile, and the file or the
// failure message (4005) comes once the line is free.
TEST_F(PagesLineBusyTest, SaveWritesTheReaderOnAWorkerAndReportsAFailureOnceTheLineIsFree)
{
  ShowReaderPage();
  QTemporaryDir folder;
  struct Case {
    const char* file;
    bool written;
  };
  for (const Case& c : {Case{"reader.xml", true}, Case{"no/such/folder.xml", false}}) {
    SCOPED_TRACE(c.file);
    messages.calls.clear();
    if (!c.written)
      messages.ExpectOk({4005});
    const QString path = folder.filePath(QString::fromLatin1(c.file));
    files.results.push_back(FileDialogResult{path, 0});
    HoldLine();
    watchdog->Call(QStringLiteral("save"), [&] { EXPECT_TRUE(view->DoCommand(pcSaveAs, {}, 0)); });
    EXPECT_TRUE(view->IsSaving());
    EXPECT_FALSE(view->QueryCommand(pcSaveAs, 0, 0));
    EXPECT_FALSE(view->QueryCommand(pcOpen, 0, 0));
    const size_t asked = files.requests.size();
    EXPECT_FALSE(view->DoCommand(pcSaveAs, {}, 0));  // a second save is refused, no file asked for
    EXPECT_EQ(files.requests.size(), asked);
    EXPECT_EQ(view->Browser()->viewport()->cursor().shape(), Qt::BusyCursor);
    ASSERT_TRUE(line->WaitBehind());
    EXPECT_TRUE(view->IsSaving());
    EXPECT_TRUE(messages.calls.empty());
    line->Release();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(Content(path).contains("<?xml"), c.written);
    EXPECT_EQ(messages.TextIds(), c.written ? std::vector<UINT>{} : std::vector<UINT>{4005});
    EXPECT_TRUE(view->QueryCommand(pcSaveAs, 0, 0));
    EXPECT_NE(view->Browser()->viewport()->cursor().shape(), Qt::BusyCursor);
    watchdog->Check();
  }
  EXPECT_EQ(line->GuiPauses(), 0);
}

// After the transfer wizard the reader's record is read again on a worker and the page shown
// again; the reading note stands meanwhile.
TEST_F(PagesLineBusyTest, OpenReadsTheReaderAgainOnAWorkerAfterTheTransfer)
{
  ShowReaderPage();
  // The transfer renames the reader (at installer level); the record still has the old name.
  const LONG code = FromSim<LONG>(1, [](quarn::sim::CSimReader& r) { return r.installerPin; });
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Reader(kPort, 1)->Logon(llInstaller, code, VARIANT_TRUE, &loggedOn));
  ASSERT_EQ(S_OK, Reader(kPort, 1)->put_Name(CComBSTR(u"Front door")));
  ASSERT_EQ(record->GetName(), u"Entrance");
  quarn::test::FakeDialogLauncher launcher;
  launcher.defaultResult = 2;  // ended part of the way
  context.launcher = &launcher;
  QTemporaryDir folder;
  files.results.push_back(FileDialogResult{folder.filePath(QStringLiteral("settings.xml")), 0});
  HoldLine();
  readingSteps.clear();
  watchdog->Call(QStringLiteral("open"), [&] { EXPECT_TRUE(view->DoCommand(pcOpen, {}, 0)); });
  context.launcher = nullptr;
  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_TRUE(ShowsReadingNote());
  EXPECT_FALSE(view->QueryCommand(pcSaveAs, 0, 0));  // until the record is read again
  EXPECT_FALSE(view->QueryCommand(pcOpen, 0, 0));
  line->Release();
  ASSERT_TRUE(PageShown());
  EXPECT_EQ(record->GetName(), u"Front door");
  EXPECT_EQ(Row(6066), QStringLiteral("Front door"));
  EXPECT_EQ(readingSteps, (std::vector<bool>{true, false}));
  EXPECT_TRUE(view->QueryCommand(pcOpen, 0, 0));
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// Leaving the view while its page is read and its file saved does not wait for either: they
// go on without it, the save's file is written and nothing is shown.
TEST_F(PagesLineBusyTest, LeavingTheViewWhileItReadsOrSavesNeverWaits)
{
  ShowReaderPage();
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("reader.xml"));
  files.results.push_back(FileDialogResult{path, 0});
  HoldLine();
  Send(pcShowPage, QStringLiteral("ReaderInfo.htm"));
  ASSERT_TRUE(view->DoCommand(pcSaveAs, {}, 0));
  ASSERT_TRUE(view->IsReading() && view->IsSaving());
  readingSteps.clear();
  watchdog->Call(QStringLiteral("leave"), [&] { view.reset(); });
  EXPECT_EQ(CBackgroundCall::LeftRunning(), 2);
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return CBackgroundCall::LeftRunning() == 0; }, BusyLine::kBound));
  EXPECT_TRUE(Content(path).contains("<?xml"));
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_TRUE(readingSteps.empty());  // the late page reached no one
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

}  // namespace
