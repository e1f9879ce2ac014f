// The users pane printed through the main window's pane printer to a PDF file: every page
// under the list's headings, every card holder's row once and whole on one page, in the
// one-reader and the all-readers pane; the status line tells the print under way and, once it
// ended, that it printed.
#include "PrintedPages.h"
#include "UsersFixture.h"

#include "gui/panes/UsersModel.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/html/PagePrintJobs.h"
#include "gui/shell/html/PagePrinter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using quarn::panes::CPageUsers;

// The main window's recorder with the program's pane printer, printing to a PDF file.
// Each main status text is kept with the prints running when it came and whether the printed
// file was there.
class PdfFrame : public quarn::test::UsersFrame {
public:
  quarn::shell::IPanePrinter& GetPrinter() override { return *printer; }
  void SetStatusText(int pane, const QString& text) override
  {
    UsersFrame::SetStatusText(pane, text);
    if (pane == quarn::shell::spMain && text.startsWith(QLatin1String("Print")))
      told.push_back({text, printer->Jobs().Printing(), QFileInfo(printPath).size() > 0});
  }
  struct Told {
    QString text;
    int printing;
    bool fileThere;
  };
  std::unique_ptr<quarn::shell::CHtmlPanePrinter> printer;
  QString printPath;
  std::vector<Told> told;
};

class UsersPrint : public quarn::test::UsersPaneTest {
protected:
  void SetUp() override
  {
    UsersPaneTest::SetUp();
    LoadApiTexts();  // the level and card type texts of the printed page
    ASSERT_TRUE(output.isValid());
    device = std::make_unique<quarn::test::PdfPrintDevice>(output.path());
    pdfFrame.printer = std::make_unique<quarn::shell::CHtmlPanePrinter>(device.get(), &context);
    pdfFrame.printPath = device->PrintPath();
    context.frame = &pdfFrame;
  }
  void TearDown() override
  {
    context.frame = &frame;
    UsersPaneTest::TearDown();
  }

  // The pane's rows as it lists them, each keyed by the first word of its holder's name,
  // with the whole name as the reader holds it (names).
  std::vector<quarn::test::PrintedRow> ListedRows(CPageUsers& pane, bool allReaders) const
  {
    using namespace quarn::panes;
    std::vector<quarn::test::PrintedRow> rows;
    for (int r = 0; r < pane.Model().RowCount(); ++r) {
      const QString key = quarn::test::PrintedWords(pane.Model().Text(r, colName)).value(0);
      QStringList cells{names.value(key, key), pane.Model().Text(r, colCardNumber), pane.Model().Text(r, colLevel),
                        pane.Model().Text(r, colCardType)};
      if (allReaders)
        cells << pane.Model().Text(r, colReaders);
      rows.push_back({key, quarn::test::PrintedWords(cells.join(QLatin1Char(' ')))});
    }
    return rows;
  }

  QHash<QString, QString> names;  // by first word
  QTemporaryDir output;
  std::unique_ptr<quarn::test::PdfPrintDevice> device;
  PdfFrame pdfFrame;
};

TEST_F(UsersPrint, EveryPageHoldsTheHeadingsAndEveryRowWhole)
{
  // Every third name takes two or three lines in its column: a row of several lines is what a
  // page break can cut.
  const BYTE levels[] = {0, 1, 5, 6};
  for (int i = 0; i < 301; ++i) {
    const QString key = QStringLiteral("Holder%1").arg(i, 4, 10, QLatin1Char('0'));
    names[key] = i % 3 ? key
                       : key + QStringLiteral(
                                   " whose name goes on and on, over two or three lines of the list that "
                                   "prints it, as some names do");
    AddSimUser(1, SimUser(70000 + static_cast<std::uint64_t>(i), names[key].toStdString(), levels[i % 4]));
  }
  AddSimUser(2, SimUser(90001, "Other0001"));
  ConnectAndLogOn();
  MakeCurrent(1);
  for (const bool allReaders : {false, true}) {
    SCOPED_TRACE(allReaders ? "all readers" : "one reader");
    auto pane = ActivePane(allReaders);
    ASSERT_EQ(pane->Model().RowCount(), allReaders ? 302 : 301);
    QFile::remove(device->PrintPath());
    pdfFrame.told.clear();
    ASSERT_TRUE(pane->DoCommand(quarn::shell::pcPrint, {}, 0));
    ASSERT_TRUE(QTest::qWaitFor([this] { return pdfFrame.printer->Jobs().Printing() == 0; }, 60000));
    // The status line told the print under way, then, once it had ended and its file was
    // written, that it printed.
    ASSERT_EQ(pdfFrame.told.size(), 2u);
    EXPECT_EQ(pdfFrame.told[0].text, QStringLiteral("Printing on %1...").arg(device->PrintPath()));
    EXPECT_EQ(pdfFrame.told[0].printing, 1);
    EXPECT_EQ(pdfFrame.told[1].text, QStringLiteral("Printed on %1.").arg(device->PrintPath()));
    EXPECT_EQ(pdfFrame.told[1].printing, 0);
    EXPECT_TRUE(pdfFrame.told[1].fileThere);
    QStringList headings{QStringLiteral("Name"), QStringLiteral("Card number"), QStringLiteral("Level"),
                         QStringLiteral("Card type")};
    if (allReaders)
      headings << QStringLiteral("Reader");
    EXPECT_TRUE(quarn::test::ListPrintedWhole(quarn::test::PdfPageTexts(device->PrintPath()), headings,
                                              ListedRows(*pane, allReaders)));
    EXPECT_TRUE(quarn::test::HeadingsShow(device->PrintPath(), headings));
  }
}

}  // namespace
