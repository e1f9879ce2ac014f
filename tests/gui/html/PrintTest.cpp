// Printing: the header and footer codes, the view's pages and a pane's HTML printed and
// previewed to PDF files (read back with pdftotext), the pane printer's private temporary
// file, and no setting outside the program touched.
#include "HtmlViewFixture.h"

#include "gui/shell/html/PagePrinter.h"

#include "platform/registry/Registry.h"

#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using quarn::shell::ExpandPrintCodes;
using quarn::shell::PrintFields;

// Jobs go to PDF files; the print dialog answers as scripted; the preview paints its pages
// into a PDF file of its own.
class PdfPrintDevice : public quarn::shell::IPrintDevice {
public:
  explicit PdfPrintDevice(const QString& folder) : m_folder(folder) {}
  void Prepare(QPrinter& printer) override
  {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_folder + QStringLiteral("/print.pdf"));
  }
  bool Setup(QWidget*, QPrinter&) override
  {
    ++dialogs;
    return dialogAnswer;
  }
  void Preview(QWidget*, QPrinter&, const std::function<void(QPrinter&)>& render) override
  {
    ++previews;
    QPrinter preview(QPrinter::HighResolution);
    preview.setOutputFormat(QPrinter::PdfFormat);
    preview.setOutputFileName(m_folder + QStringLiteral("/preview.pdf"));
    render(preview);
  }
  QString Printed() const { return Text(QStringLiteral("/print.pdf")); }
  QString Previewed() const { return Text(QStringLiteral("/preview.pdf")); }

  int dialogs = 0;
  int previews = 0;
  bool dialogAnswer = true;

private:
  QString Text(const QString& name) const
  {
    if (!QFileInfo::exists(m_folder + name))
      return QString();
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), m_folder + name, QStringLiteral("-")});
    pdftotext.waitForFinished(30000);
    // pdftotext may join or space words of a line differently: compare without blanks.
    return QString::fromUtf8(pdftotext.readAllStandardOutput()).remove(QLatin1Char(' '));
  }
  QString m_folder;
};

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
  }
  static bool PageSetupKeyExists()
  {
    CRegistry key;
    return key.Open(HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Explorer\\PageSetup") == ERROR_SUCCESS;
  }
  // The temporary folders of the pane printer left in the temporary folder.
  static QStringList PrintFolders()
  {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("Quarn-*")}, QDir::Dirs | QDir::CaseSensitive);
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
  const QString printed = device->Printed();
  // The default header: the page's title (the reader's name), then page and count.
  EXPECT_TRUE(printed.contains(QStringLiteral("Entrance"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("1-1"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("FooterofEntrance"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("page1of1"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(Text(6072).remove(QLatin1Char(' ')))) << printed.toStdString();  // the page's rows

  QFile::remove(output.filePath(QStringLiteral("print.pdf")));
  device->dialogAnswer = false;
  EXPECT_FALSE(view->DoCommand(quarn::shell::pcPrintDialog, {}, 0));
  EXPECT_EQ(device->dialogs, 1);
  EXPECT_TRUE(device->Printed().isEmpty());  // cancelled: nothing printed

  ASSERT_TRUE(view->DoCommand(quarn::shell::pcPrintPreview, {}, 0));
  EXPECT_EQ(device->previews, 1);
  EXPECT_TRUE(device->Printed().isEmpty());  // a preview prints nothing by itself
  EXPECT_TRUE(device->Previewed().contains(QStringLiteral("page1of1")));
  EXPECT_FALSE(PageSetupKeyExists());
}

TEST_F(PrintTest, PanePrinterPrintsFromAPrivateTemporaryFileAndRemovesIt)
{
  const QStringList before = PrintFolders();
  quarn::shell::CHtmlPanePrinter printer(device.get());
  quarn::shell::PanePrintJob job;
  job.header = QStringLiteral("Quarn Manager : Events - All readers");
  QString written;
  auto write = [&](const QString& path) {
    written = path;
    struct stat file {}, folder {};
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
  const QString printed = device->Printed();
  EXPECT_TRUE(printed.contains(QString(job.header).remove(QLatin1Char(' ')))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("1-2")) || printed.contains(QStringLiteral("1-3"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("Row149été"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QLocale().toString(QDate::currentDate(), QLocale::ShortFormat).remove(QLatin1Char(' '))));
  EXPECT_FALSE(QFileInfo::exists(written));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(written).path()));

  job.preview = true;
  ASSERT_TRUE(printer.Print(nullptr, job, write));
  EXPECT_EQ(device->previews, 1);
  EXPECT_TRUE(device->Previewed().contains(QString(job.header).remove(QLatin1Char(' '))));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(written).path()));

  // A pane whose page cannot be written prints nothing.
  QFile::remove(output.filePath(QStringLiteral("print.pdf")));
  job.preview = false;
  EXPECT_FALSE(printer.Print(nullptr, job, [](const QString&) { return false; }));
  EXPECT_TRUE(device->Printed().isEmpty());
  EXPECT_EQ(PrintFolders(), before);
  EXPECT_FALSE(PageSetupKeyExists());
}

}  // namespace
