// Grabs the welcome page, a reader's page, the network page, the all-readers page and the
// search results, shown by the HTML view on simulated readers, the reader, network and
// all-readers pages while another thread holds the line (the reading note), and the print
// preview of a long search result, to PNG files for a person to look at (not a test):
//   xvfb-run -a -s "-screen 0 1280x900x24" gui_html_shots <folder>
#include "BusyLine.h"
#include "HtmlViewFixture.h"

#include "gui/shell/html/PagePrintJobs.h"
#include "gui/shell/html/PrintPreview.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

class Shots : public quarn::test::HtmlViewFixture {
public:
  int Take(const QString& folder)
  {
    SetUp();
    if (::testing::Test::HasFatalFailure())
      return 1;
    int failures = 0;
    QTextBrowser* browser = view->Browser();
    browser->resize(760, 720);
    browser->show();
    auto save = [&](const QString& name) {
      for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
      const bool ok = browser->grab().save(folder + QLatin1Char('/') + name);
      std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(name));
      failures += !ok;
    };
    view->DoCommand(quarn::shell::pcShowPage, QStringLiteral("StartPage.htm"), 1);
    save(QStringLiteral("html-welcome.png"));
    SetReader(1, [](quarn::sim::CSimReader& r) { r.parameters.SetValue(2, 3); });
    ShowReader(1);
    save(QStringLiteral("html-reader.png"));
    CComPtr<IReaderNetwork> api;
    m_app->FindReaderNetwork(kPort, &api);
    network = std::make_unique<CNetworkInfo>(api);
    context.currentNetwork = network.get();
    view->DoCommand(quarn::shell::pcShowPage, QStringLiteral("NetworkInfo.htm"), 1);
    save(QStringLiteral("html-network.png"));
    view->DoCommand(quarn::shell::pcShowPage, QStringLiteral("AllReaders.htm"), 1);
    save(QStringLiteral("html-all-readers.png"));
    {
      // While another thread waits on reader 2, the pages show their reading note.
      quarn::test::BusyLine line;
      view->SetReadingObserver({});
      for (const char* page : {"ReaderInfo", "NetworkInfo", "AllReaders"}) {
        if (!line.Hold(*bus, 2, Reader(kPort, 2)))
          return failures + 1;
        view->DoCommand(quarn::shell::pcShowPage, QString::fromLatin1(page) + QStringLiteral(".htm"), 1);
        save(QStringLiteral("html-reading-%1.png").arg(QString::fromLatin1(page).toLower()));
        line.Release();
        if (!QTest::qWaitFor([this] { return !view->IsReading(); }, quarn::test::BusyLine::kBound))
          return failures + 1;
      }
      quarn::test::CompletePageReads(*view);
    }
    SetReader(2, [](quarn::sim::CSimReader& r) { r.softwareMode = quarn::sim::kSoftwareModeBootloader; });
    ShowReader(2);
    save(QStringLiteral("html-reader-bootloader.png"));
    // The users found on a reader, more than the view holds: a vertical bar, no horizontal one;
    // tables enough for the page to be shown a few tables at a time.
    SetReader(1, [](quarn::sim::CSimReader& r) {
      for (int i = 0; i < 300; ++i) {
        quarn::sim::SimUser user;
        user.cardID = 4000 + i;
        user.name = i % 3 ? "Bob" : "Evelyn Longfellow-Smith";
        r.users.users.push_back(user);
      }
    });
    SearchEveryUser();
    view->DoCommand(quarn::shell::pcShowPage, QStringLiteral("SearchResults.htm"), 1);
    save(QStringLiteral("html-search-results.png"));
    // Where two of its tables meet, once the whole page is shown.
    const auto shownWhole = [&] {
      return QTest::qWaitFor([&] { return !view->IsReading() && !view->IsFilling(); }, 120000);
    };
    shownWhole();
    browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum() / 2);
    save(QStringLiteral("html-search-results-middle.png"));
    std::printf("search results: horizontal scroll bar %s\n",
                browser->horizontalScrollBar()->isVisible() ? "shown" : "hidden");
    // The print preview of a long result (1,200 card holders): its first pages as it opens
    // with them, then pages further down.
    SetReader(2, [](quarn::sim::CSimReader& r) {
      r.softwareMode = quarn::sim::kSoftwareModeApplication;
      for (int i = 0; i < 900; ++i) {
        quarn::sim::SimUser user;
        user.cardID = 9000 + i;
        user.name = "Holder " + std::to_string(i);
        r.users.users.push_back(user);
      }
    });
    SearchEveryUser();
    view->DoCommand(quarn::shell::pcShowPage, QStringLiteral("SearchResults.htm"), 1);
    if (!shownWhole())
      return failures + 1;
    view->DoCommand(quarn::shell::pcPrintPreview, {}, 0);
    quarn::shell::CPrintPreviewDlg* preview = view->PrintJobs().Preview();
    if (!preview || !QTest::qWaitFor([preview] { return !preview->IsRecording(); }, 120000))
      return failures + 1;
    const auto grabPreview = [&](const QString& name) {
      for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
      const bool ok = preview->grab().save(folder + QLatin1Char('/') + name);
      std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(name));
      failures += !ok;
    };
    grabPreview(QStringLiteral("html-print-preview.png"));
    if (auto* pages = preview->findChild<QAbstractScrollArea*>(QStringLiteral("previewPages"))) {
      pages->verticalScrollBar()->setValue(pages->verticalScrollBar()->maximum() * 3 / 5);
      grabPreview(QStringLiteral("html-print-preview-middle.png"));
    }
    std::printf("print preview: %d pages\n", preview->Pages().Count());
    preview->close();
    TearDown();
    return failures;
  }
  void TestBody() override {}
};

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  Shots shots;
  return shots.Take(folder);
}
