// Printed pages read back: print jobs sent to a PDF file through the program's print path,
// the file's text page by page as pdftotext -layout reads it, and the check of a printed list
// (every page's headings above its rows; every row once, whole, on one page).
#pragma once

#include "gui/shell/html/PagePrinter.h"

#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace quarn::test {

// The text of each page of a PDF file as pdftotext -layout reads it; none when there is no
// such file.
inline QStringList PdfPageTexts(const QString& path)
{
  if (!QFileInfo::exists(path))
    return {};
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  pdftotext.waitForFinished(60000);
  QStringList pages = QString::fromUtf8(pdftotext.readAllStandardOutput()).split(QLatin1Char('\f'));
  if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
    pages.removeLast();  // after the last page's form feed
  return pages;
}

// Text of a PDF file without blanks (pdftotext may join or space the words of a line
// differently); empty when there is no such file.
inline QString PdfText(const QString& path)
{
  return PdfPageTexts(path).join(QLatin1Char('\n')).remove(QLatin1Char(' '));
}

// Jobs go to a PDF file (or, told to, to a file that cannot be written); the print dialog
// answers as scripted, after running duringDialog (what happens while it is up).
class PdfPrintDevice : public quarn::shell::IPrintDevice {
public:
  explicit PdfPrintDevice(const QString& folder) : m_folder(folder) {}
  void Prepare(QPrinter& printer) override
  {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(unwritable ? m_folder + QStringLiteral("/missing/print.pdf") : PrintPath());
  }
  bool Setup(QWidget*, QPrinter&) override
  {
    ++dialogs;
    if (duringDialog)
      duringDialog();
    return dialogAnswer;
  }
  QString PrintPath() const { return m_folder + QStringLiteral("/print.pdf"); }
  QString Printed() const { return PdfText(PrintPath()); }
  QString PreviewPath() const { return m_folder + QStringLiteral("/preview.pdf"); }
  // The preview's pages painted as the preview paints them, onto the sheets of a PDF file
  // (PreviewPath).
  QString Previewed(const quarn::shell::CPreviewPages& pages) const
  {
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(PreviewPath());
    pdf.setFullPage(true);
    QPainter painter(&pdf);
    for (int page = 0; page < pages.Count(); ++page) {
      if (page > 0)
        pdf.newPage();
      pages.Paint(painter, page, pdf.paperRect(QPrinter::DevicePixel));
    }
    painter.end();
    return PdfText(PreviewPath());
  }

  int dialogs = 0;
  bool dialogAnswer = true;
  bool unwritable = false;
  std::function<void()> duringDialog;

private:
  QString m_folder;
};

// A row of a printed list: its key, a word only this row has, and every word of its cells.
struct PrintedRow {
  QString key;
  QStringList words;
};

inline QStringList PrintedWords(const QString& text)
{
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return text.split(blanks, Qt::SkipEmptyParts);
}

// Checks the pages of a printed list: above the first row of every page stand all the words
// of the headings; every row's key is printed once; the lines from a row's key to the next
// key on its page hold every word of the row (a row cut at a page break leaves words on the
// next page, before its first key).
inline ::testing::AssertionResult ListPrintedWhole(const QStringList& pages, const QStringList& headings,
                                                   const std::vector<PrintedRow>& rows)
{
  QHash<QString, int> rowOf;
  for (size_t r = 0; r < rows.size(); ++r)
    rowOf.insert(rows[r].key, static_cast<int>(r));
  std::vector<int> printed(rows.size(), 0);
  QStringList faults;
  if (pages.size() < 4)
    faults << QStringLiteral("%1 pages, fewer than the fixture's 4").arg(pages.size());
  const auto lacking = [](const QStringList& have, const QStringList& need) {
    QStringList pool = have;
    QStringList missing;
    for (const QString& word : need)
      if (!pool.removeOne(word))
        missing << word;
    return missing;
  };
  for (qsizetype p = 0; p < pages.size(); ++p) {
    QStringList above;  // the words above the page's first row
    QStringList group;  // the words of the row being read
    int current = -1;
    const auto endRow = [&] {
      if (current >= 0)
        if (const QStringList missing = lacking(group, rows[static_cast<size_t>(current)].words); !missing.isEmpty())
          faults << QStringLiteral("page %1: row %2 lacks %3")
                        .arg(p + 1)
                        .arg(rows[static_cast<size_t>(current)].key, missing.join(QLatin1Char(' ')));
    };
    for (const QString& line : pages[p].split(QLatin1Char('\n'))) {
      const QStringList words = PrintedWords(line);
      int key = -1;
      for (const QString& word : words)
        if (const auto it = rowOf.constFind(word); it != rowOf.constEnd())
          key = *it;
      if (key >= 0) {
        endRow();
        current = key;
        group.clear();
        ++printed[static_cast<size_t>(key)];
      }
      (current >= 0 ? group : above) << words;
    }
    endRow();
    if (const QStringList missing = lacking(above, PrintedWords(headings.join(QLatin1Char(' '))));
        current >= 0 && !missing.isEmpty())
      faults << QStringLiteral("page %1: no heading %2 above its rows").arg(p + 1).arg(missing.join(QLatin1Char(' ')));
  }
  for (size_t r = 0; r < rows.size(); ++r)
    if (printed[r] != 1)
      faults << QStringLiteral("row %1 printed %2 times").arg(rows[r].key).arg(printed[r]);
  if (faults.isEmpty())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << faults.size()
                                       << " faults: " << faults.mid(0, 12).join(QStringLiteral("; ")).toStdString();
}

// Checks that the headings' words are drawn to be seen on every page of a PDF file: where
// pdftotext places each heading word, the page rendered by pdftoppm holds both light and dark
// pixels (text in the colour of its background, as white headings on a white row, reads as
// text but shows nothing).
inline ::testing::AssertionResult HeadingsShow(const QString& pdf, const QStringList& headings)
{
  constexpr int kDpi = 72;  // one pixel per PDF point
  const int pages = static_cast<int>(PdfPageTexts(pdf).size());
  const QStringList words = PrintedWords(headings.join(QLatin1Char(' ')));
  QTemporaryDir folder;
  QStringList faults;
  static const QRegularExpression word(QStringLiteral(
      "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
  for (int page = 1; page <= pages; ++page) {
    const QString number = QString::number(page);
    QProcess boxes;
    boxes.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), number,
                                              QStringLiteral("-l"), number, pdf, QStringLiteral("-")});
    boxes.waitForFinished(60000);
    const QString layout = QString::fromUtf8(boxes.readAllStandardOutput());
    const QString png = folder.filePath(QStringLiteral("page") + number);
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-png"), QStringLiteral("-f"), number,
                  QStringLiteral("-l"), number, QStringLiteral("-singlefile"), pdf, png});
    render.waitForFinished(60000);
    const QImage image(png + QStringLiteral(".png"));
    if (image.isNull())
      return ::testing::AssertionFailure() << "page " << page << " not rendered";
    QStringList unseen = words;
    for (auto it = word.globalMatch(layout); it.hasNext() && !unseen.isEmpty();) {
      const auto match = it.next();
      if (!unseen.contains(match.captured(5)))
        continue;
      const QRect box = QRectF(QPointF(match.captured(1).toDouble(), match.captured(2).toDouble()),
                               QPointF(match.captured(3).toDouble(), match.captured(4).toDouble()))
                            .toAlignedRect()
                            .intersected(image.rect());
      int darkest = 255;
      int lightest = 0;
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
          const int grey = qGray(image.pixel(x, y));
          darkest = std::min(darkest, grey);
          lightest = std::max(lightest, grey);
        }
      if (lightest - darkest >= 96)
        unseen.removeOne(match.captured(5));
    }
    if (!unseen.isEmpty())
      faults << QStringLiteral("page %1: %2 not seen").arg(page).arg(unseen.join(QLatin1Char(' ')));
  }
  if (faults.isEmpty())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << faults.mid(0, 6).join(QStringLiteral("; ")).toStdString();
}

}  // namespace quarn::test
