// Printing: the header and footer codes, the view's pages and a pane's HTML printed and
// previewed to PDF files (read back with pdftotext), laid out and painted on workers under
// the stall watchdog; a print that fails and a page that cannot be made are told; the view
// left or the preview closed while they work; the status line's word on a print under way
// and ended; the pane printer's private temporary file, and no setting outside the program
// touched.
#include "EventLoopWaits.h"
#include "FakeFrame.h"
#include "HtmlViewFixture.h"
#include "PrintedPages.h"

#include "gui/shell/TextIds.h"
#include "gui/shell/html/PagePrintJobs.h"
#include "gui/shell/html/PagePrinter.h"
#include "gui/shell/html/PrintPreview.h"

#include "platform/registry/Registry.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using quarn::shell::ExpandPrintCodes;
using quarn::shell::PrintFields;
namespace text = quarn::shell::text;

using quarn::test::PdfPrintDevice;

TEST(PrintCodesTest, FieldsAndAlignmentParts)
{
  const PrintFields fields{QStringLiteral("Title"), 2, 5, QDate(2024, 3, 9)};
  struct Case {
    const char* codes;
    const char* left;
    const char* centre;
    const char* right;
  };
  const Case cases[] = {
      {"&w&b&p - &P", "Title", "", "2 - 5"},
      {"a&bb&bc", "a", "b", "c"},
      {"&p&b&b&P&b&p", "2", "", "52"},  // more than two &b: the rest stays right
      {"100&& done &x", "100& done &x", "", ""},
      {"end&", "end&", "", ""},
      {" ", " ", "", ""},
  };
  for (const Case& c : cases) {
    const auto line = ExpandPrintCodes(QString::fromLatin1(c.codes), fields);
    EXPECT_EQ(line.left, QString::fromLatin1(c.left)) << c.codes;
    EXPECT_EQ(line.centre, QString::fromLatin1(c.centre)) << c.codes;
    EXPECT_EQ(line.right, QString::fromLatin1(c.right)) << c.codes;
  }
  EXPECT_EQ(ExpandPrintCodes(QStringLiteral("&d"), fields).left, QLocale().toString(fields.date, QLocale::ShortFormat));
}

class PrintTest : public quarn::test::HtmlViewFixture {
protected:
  void SetUp() override
  {
    HtmlViewFixture::SetUp();
    ASSERT_TRUE(output.isValid());
    device = std::make_unique<PdfPrintDevice>(output.path());
    view.reset();
    view = std::make_unique<quarn::shell::CHTMLView>(context, QStringLiteral("Welcome"),
                                                     quarn::shell::HtmlViewServices{&files, device.get(), {}});
    ASSERT_TRUE(view->Create(nullptr, 0));
    quarn::test::CompletePageReads(*view);
    view->Browser()->resize(800, 600);
  }
  static bool PageSetupKeyExists()
  {
    CRegistry key;
    return key.Open(HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Explorer\\PageSetup") == ERROR_SUCCESS;
  }
  static bool Ended(const quarn::shell::CPagePrintJobs& jobs)
  {
    return QTest::qWaitFor([&jobs] { return jobs.Printing() == 0; }, 60000);
  }
  // The preview window's pages, once recorded.
  static const quarn::shell::CPreviewPages* Recorded(const quarn::shell::CPagePrintJobs& jobs)
  {
    quarn::shell::CPrintPreviewDlg* preview = jobs.Preview();
    if (!preview || !QTest::qWaitFor([&] { return !preview->IsRecording(); }, 60000))
      return nullptr;
    return &preview->Pages();
  }
  // The search results of holdersPerReader card holders on each reader, shown whole.
  void ShowLongSearchResult(int holdersPerReader)
  {
    for (BYTE a : {1, 2})
      SetReader(a, [a, holdersPerReader](quarn::sim::CSimReader& r) {
        for (int i = 0; i < holdersPerReader; ++i) {
          quarn::sim::SimUser user;
          user.cardID = 100000 * a + i;
          user.name = "Holder " + std::to_string(100000 * a + i);
          r.users.users.push_back(user);
        }
      });
    ASSERT_NO_FATAL_FAILURE(SearchEveryUser());
    ASSERT_TRUE(view->DoCommand(quarn::shell::pcShowPage, QStringLiteral("SearchResults.htm"), 1));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->IsFilling(); }, 60000));
    ASSERT_EQ(view->PageHtml().count(QStringLiteral("<tr class=\"infoitem")), 2 * holdersPerReader);
  }

  // The rows of the search results page as its markup holds them, each keyed by its card
  // holder's number.
  static std::vector<quarn::test::PrintedRow> PageRows(const QString& html)
  {
    static const QRegularExpression row(QStringLiteral("<tr class=\"infoitem\\d\">(.*?)</tr>"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression holder(QStringLiteral("Holder (\\d+)"));
    std::vector<quarn::test::PrintedRow> rows;
    for (auto it = row.globalMatch(html); it.hasNext();) {
      const QString cells = it.next().captured(1);
      const QString text = QString(cells).replace(QStringLiteral("</td>"), QStringLiteral(" ")).remove(tag);
      rows.push_back({holder.match(text).captured(1), quarn::test::PrintedWords(text)});
    }
    return rows;
  }

  QTemporaryDir output;
  std::unique_ptr<PdfPrintDevice> device;
};

TEST_F(PrintTest, ViewPrintsAndPreviewsItsPageWithItsHeaderAndFooter)
{
  ASSERT_TRUE(ShowReader(1));
  view->SetPrintFooter(QStringLiteral("Footer of &w&bpage &p of &P"));
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrint, {}, 0));
  EXPECT_EQ(device->dialogs, 0);
  ASSERT_TRUE(Ended(view->PrintJobs()));
  const QString printed = device->Printed();
  // The default header: the page's title (the reader's name), then page and count.
  EXPECT_TRUE(printed.contains(QStringLiteral("Entrance"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("1-1"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("FooterofEntrance"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("page1of1"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(Text(6072).remove(QLatin1Char(' ')))) << printed.toStdString();  // the page's rows

  QFile::remove(device->PrintPath());
  device->dialogAnswer = false;
  EXPECT_FALSE(view->DoCommand(quarn::shell::pcPrintDialog, {}, 0));
  EXPECT_EQ(device->dialogs, 1);
  EXPECT_EQ(view->PrintJobs().Printing(), 0);
  EXPECT_TRUE(device->Printed().isEmpty());  // cancelled: nothing printed

  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrintPreview, {}, 0));
  const quarn::shell::CPreviewPages* pages = Recorded(view->PrintJobs());
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->Count(), 1);
  EXPECT_TRUE(device->Printed().isEmpty());  // a preview prints nothing by itself
  const QString previewed = device->Previewed(*pages);
  EXPECT_TRUE(previewed.contains(QStringLiteral("page1of1"))) << previewed.toStdString();
  EXPECT_TRUE(previewed.contains(Text(6072).remove(QLatin1Char(' ')))) << previewed.toStdString();
  // A page plays back as recorded whatever the painter it is painted with starts with (a
  // widget's painter starts with its palette's pen): the header's text is dark on the sheet.
  QImage sheet(600, 850, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  {
    QPainter painter(&sheet);
    painter.setPen(Qt::white);
    pages->Paint(painter, 0, sheet.rect());
  }
  const int headerBottom = qRound((pages->Printable().top() + 0.02 * pages->Paper().height()) * 850 /
                                  pages->Paper().height());
  int dark = 0;
  for (int y = 0; y < headerBottom; ++y)
    for (int x = 0; x < sheet.width(); ++x)
      dark += qGray(sheet.pixel(x, y)) < 128;
  EXPECT_GT(dark, 20) << "the header is not drawn";

  // Print in the preview asks for the printer, prints, and closes the preview.
  device->dialogAnswer = true;
  QPushButton* print = view->PrintJobs().Preview()->findChild<QPushButton*>(QStringLiteral("previewPrint"));
  ASSERT_NE(print, nullptr);
  print->click();
  EXPECT_EQ(device->dialogs, 2);
  ASSERT_TRUE(QTest::qWaitFor([this] { return view->PrintJobs().Preview() == nullptr; }, 10000));
  ASSERT_TRUE(Ended(view->PrintJobs()));
  EXPECT_TRUE(device->Printed().contains(QStringLiteral("page1of1")));
  EXPECT_FALSE(PageSetupKeyExists());
}

// 800 card holders: every one printed and previewed, in their order, while no step of the
// GUI thread (the stall watchdog) lays out or paints the pages.
TEST_F(PrintTest, ALongSearchResultIsPrintedAndPreviewedWholeInShortSteps)
{
  ASSERT_NO_FATAL_FAILURE(ShowLongSearchResult(400));
  watchdog->Reset();
  const auto holders = [](const QString& printed) {
    QStringList found;
    for (const QString& line : printed.split(QLatin1Char('\n')))
      if (const qsizetype at = line.indexOf(QLatin1String("Holder")); at >= 0)
        found << line.mid(at, 12);
    return found;
  };
  QStringList expected;  // as the page lists them: each reader's from the last found
  for (int a : {2, 1})
    for (int i = 399; i >= 0; --i)
      expected << QStringLiteral("Holder%1").arg(100000 * a + i);

  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrint, {}, 0));
  ASSERT_TRUE(Ended(view->PrintJobs()));
  const QString printed = device->Printed();
  EXPECT_EQ(holders(printed), expected);
  EXPECT_TRUE(printed.contains(QStringLiteral("1-")));
  // Each page under its reader's name and the headings, every row whole on one page.
  EXPECT_TRUE(quarn::test::ListPrintedWhole(quarn::test::PdfPageTexts(device->PrintPath()),
                                            {Text(6203), Text(6204), Text(6205), Text(6206), Text(6207)},
                                            PageRows(view->PageHtml())));

  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrintPreview, {}, 0));
  const quarn::shell::CPreviewPages* pages = Recorded(view->PrintJobs());
  ASSERT_NE(pages, nullptr);
  EXPECT_GT(pages->Count(), 10);
  // The preview paints the pages in view.
  quarn::shell::CPrintPreviewDlg* preview = view->PrintJobs().Preview();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  preview->update();
  ASSERT_TRUE(quarn::test::RunPostedEvents());
  watchdog->Check();
  const QString previewed = device->Previewed(*pages);
  EXPECT_EQ(holders(previewed), expected);
  EXPECT_TRUE(previewed.contains(QStringLiteral("%1-%1").arg(pages->Count())));
}

TEST_F(PrintTest, APrintThatFailsAndAPageThatCannotBeMadeAreTold)
{
  ASSERT_TRUE(ShowReader(1));
  // The printer's file cannot be written: the print is told as failed, naming it.
  device->unwritable = true;
  messages.ExpectOk({text::kPrintFailed});
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrint, {}, 0));
  ASSERT_TRUE(Ended(view->PrintJobs()));
  ASSERT_EQ(messages.TextIds(), std::vector<UINT>{text::kPrintFailed});
  EXPECT_TRUE(messages.calls[0].text.contains(output.filePath(QStringLiteral("missing/print.pdf"))));

  // A pane whose page cannot be written: its print tells that the pages could not be made,
  // not that the printer failed, and its preview says so.
  device->unwritable = false;
  quarn::shell::CHtmlPanePrinter printer(device.get(), &context);
  messages.ExpectOk({text::kPreviewNotMade});
  std::string failedAt;  // written on the job's worker
  ASSERT_TRUE(printer.Print(nullptr, {}, [&failedAt](const QString& path) {
    failedAt = path.toStdString();
    return false;
  }));
  ASSERT_TRUE(Ended(printer.Jobs()));
  ASSERT_FALSE(failedAt.empty());
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(QString::fromStdString(failedAt)).path()));  // its folder removed
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{text::kPrintFailed, text::kPreviewNotMade}));
  EXPECT_TRUE(device->Printed().isEmpty());
  quarn::shell::PanePrintJob job;
  job.preview = true;
  ASSERT_TRUE(printer.Print(nullptr, job, [](const QString&) { return false; }));
  ASSERT_NE(Recorded(printer.Jobs()), nullptr);
  EXPECT_EQ(printer.Jobs().Preview()->Pages().Count(), 0);
  EXPECT_EQ(printer.Jobs().Preview()->findChild<QLabel*>(QStringLiteral("previewStatus"))->text(),
            Text(text::kPreviewNotMade));
}

// The status line says that a print is under way while its worker runs, and that it printed
// only once it has ended with its pages; a print that fails leaves no such word.
TEST_F(PrintTest, TheStatusLineTellsAPrintUnderWayAndThatItPrintedOnlyWhenItEnded)
{
  quarn::test::FakeFrame frame;
  context.frame = &frame;
  const QString printing = QStringLiteral("Printing on %1...").arg(device->PrintPath());
  const QString printed = QStringLiteral("Printed on %1.").arg(device->PrintPath());
  // A pane's page written only when the test lets it: the job is held on its worker.
  quarn::shell::CHtmlPanePrinter printer(device.get(), &context);
  std::atomic<bool> release{false};
  // However the test ends, the held job goes on and no job tells this frame afterwards.
  struct Unplug {
    decltype(context)& unplugged;
    std::atomic<bool>& held;
    ~Unplug()
    {
      held = true;
      unplugged.frame = nullptr;
    }
  } unplug{context, release};
  ASSERT_TRUE(printer.Print(nullptr, {}, [&release](const QString& path) {
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write("<html><body><p>Held page</p></body></html>") > 0;
  }));
  EXPECT_EQ(frame.status[quarn::shell::spMain], printing);
  QTest::qWait(300);  // the event loop runs while the job is held
  EXPECT_EQ(printer.Jobs().Printing(), 1);
  EXPECT_EQ(frame.status[quarn::shell::spMain], printing);
  release = true;
  ASSERT_TRUE(Ended(printer.Jobs()));
  EXPECT_EQ(frame.status[quarn::shell::spMain], printed);
  EXPECT_TRUE(device->Printed().contains(QStringLiteral("Heldpage")));

  // The view's print, and one whose printer's file cannot be written.
  ASSERT_TRUE(ShowReader(1));
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "prints");
    frame.status.clear();
    device->unwritable = fails;
    if (fails)
      messages.ExpectOk({text::kPrintFailed});
    ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrint, {}, 0));
    const QString target = fails ? output.filePath(QStringLiteral("missing/print.pdf")) : device->PrintPath();
    EXPECT_EQ(frame.status[quarn::shell::spMain], QStringLiteral("Printing on %1...").arg(target));
    ASSERT_TRUE(Ended(view->PrintJobs()));
    EXPECT_EQ(frame.status[quarn::shell::spMain], fails ? Text(text::kReady) : printed);
    EXPECT_EQ(messages.TextIds().size(), fails ? 1u : 0u);
  }
}

// The preview closed and the view left while the pages are made: nothing is shown as done
// and nothing is touched afterwards (AddressSanitizer); a print left goes on to its end.
TEST_F(PrintTest, LeavingTheViewOrClosingThePreviewWhileItWorksIsSafe)
{
  ASSERT_NO_FATAL_FAILURE(ShowLongSearchResult(300));
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrintPreview, {}, 0));
  QPointer<quarn::shell::CPrintPreviewDlg> preview = view->PrintJobs().Preview();
  ASSERT_TRUE(preview && preview->IsRecording());
  preview->findChild<QPushButton*>(QStringLiteral("previewClose"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview.isNull(); }, 10000));
  EXPECT_EQ(view->PrintJobs().Preview(), nullptr);

  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrintPreview, {}, 0));
  preview = view->PrintJobs().Preview();
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrint, {}, 0));
  view.reset();  // the pane goes while its preview and its print work
  EXPECT_TRUE(preview.isNull());
  ASSERT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 60000));
  const QString printed = device->Printed();
  EXPECT_TRUE(printed.contains(QStringLiteral("Holder100000"))) << "the print went on to its last row";
  EXPECT_TRUE(messages.calls.empty());
}

// The view goes while the preview's print dialog is up (its jobs and the preview with it):
// the print goes on from what the job holds, and nothing freed is read (AddressSanitizer).
TEST_F(PrintTest, TheViewGoingWhileThePreviewsPrintDialogIsUpLeavesThePrintWhole)
{
  ASSERT_TRUE(ShowReader(1));
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrintPreview, {}, 0));
  ASSERT_NE(Recorded(view->PrintJobs()), nullptr);
  QPointer<quarn::shell::CPrintPreviewDlg> preview = view->PrintJobs().Preview();
  device->duringDialog = [this] { view.reset(); };
  preview->findChild<QPushButton*>(QStringLiteral("previewPrint"))->click();
  EXPECT_EQ(device->dialogs, 1);
  EXPECT_TRUE(preview.isNull());
  ASSERT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 60000));
  EXPECT_TRUE(device->Printed().contains(Text(6072).remove(QLatin1Char(' ')))) << device->Printed().toStdString();
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(PrintTest, PanePrinterPrintsFromAPrivateTemporaryFileAndRemovesIt)
{
  quarn::shell::CHtmlPanePrinter printer(device.get(), &context);
  quarn::shell::PanePrintJob job;
  job.header = QStringLiteral("Quarn Manager : Events - All readers");
  std::string written;  // the pane writes on the job's worker
  auto write = [&written](const QString& path) {
    written = path.toStdString();
    struct stat file {
    }, folder{};
    EXPECT_EQ(stat(path.toLocal8Bit().constData(), &file), 0);
    EXPECT_EQ(stat(QFileInfo(path).path().toLocal8Bit().constData(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
      return false;
    out.write("<html><head><meta charset=\"windows-1252\"></head><body><table>");
    for (int i = 0; i < 150; ++i)
      out.write(QStringLiteral("<tr><td>Row %1 \xe9t\xe9</td></tr>").arg(i).toLatin1());
    out.write("</table></body></html>");
    return true;
  };
  ASSERT_TRUE(printer.Print(nullptr, job, write));
  ASSERT_TRUE(Ended(printer.Jobs()));
  const QString printed = device->Printed();
  EXPECT_TRUE(printed.contains(QString(job.header).remove(QLatin1Char(' ')))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("1-2")) || printed.contains(QStringLiteral("1-3")))
      << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("Row149été"))) << printed.toStdString();
  EXPECT_TRUE(
      printed.contains(QLocale().toString(QDate::currentDate(), QLocale::ShortFormat).remove(QLatin1Char(' '))));
  ASSERT_FALSE(written.empty());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(written)));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(QString::fromStdString(written)).path()));

  job.preview = true;
  ASSERT_TRUE(printer.Print(nullptr, job, write));
  const quarn::shell::CPreviewPages* pages = Recorded(printer.Jobs());
  ASSERT_NE(pages, nullptr);
  const QString previewed = device->Previewed(*pages);
  EXPECT_TRUE(previewed.contains(QString(job.header).remove(QLatin1Char(' ')))) << previewed.toStdString();
  EXPECT_TRUE(previewed.contains(QStringLiteral("Row149été"))) << previewed.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(QString::fromStdString(written)).path()));
  EXPECT_FALSE(PageSetupKeyExists());
}

}  // namespace
