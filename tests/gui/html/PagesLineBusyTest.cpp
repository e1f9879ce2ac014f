// The reader, network and all-readers pages while the serial line is busy: another thread's
// exchange with a silent reader holds the line. The pages' scripts read on a worker: showing
// a page never stands the event loop (the stall watchdog) nor pauses the GUI thread on the
// clock, the view shows the reading note meanwhile, and once the line is free it shows the
// page as before, or the communication-error page for a reader that does not answer.
#include "BusyLine.h"
#include "HtmlViewFixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

namespace {

using quarn::shell::pcRefresh;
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
  bool PageShown() { return QTest::qWaitFor([this] { return !view->IsReading(); }, BusyLine::kBound); }
  bool ShowsReadingNote() const
  {
    return view->IsReading() && view->PageHtml().contains(Text(kReadingNote)) &&
           !view->PageHtml().contains(QStringLiteral("class=\"infotitle\""));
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
  QTest::qWait(100);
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

}  // namespace
