// Printing of HTML pages: one routine lays a document out on pages under a header and over
// a footer line and paints them, onto a printer (printing, PDF) or into pictures (the
// preview); the print device service (the print dialog and the printer a job goes to) that
// tests replace; and the pane printer, which prints a pane's HTML from a private temporary
// file. A page's document is made, laid out and painted on a worker (PagePrintJobs.h): the
// GUI thread only asks where the job goes and shows the preview's pictures.
//
// Header and footer codes: &w the document's title, &p the page number, &P the page count,
// &d the date, && an '&'; &b moves on to the next part of the line: a line of one part is
// left-aligned, of two parts left and right, of three parts left, centred and right.
#pragma once

#include "FrameServices.h"

#include <QByteArray>
#include <QDate>
#include <QPageLayout>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QPrinter;
class QTextDocument;
class QUrl;
class QVariant;

namespace quarn::shell {

class AppContext;
class CPagePrintJobs;

struct PrintLine {
  QString left, centre, right;
};

struct PrintFields {
  QString title;
  int page = 1;
  int pages = 1;
  QDate date;
};

// The header or footer codes with the fields put in.
PrintLine ExpandPrintCodes(const QString& codes, const PrintFields& fields);

// Lays the document out (its page size changes) on the printer's pages under the header and over the footer and
// paints every page; false when the printer cannot be painted on. Any thread, for a document
// and a printer that thread alone uses.
bool PaintDocument(QTextDocument& document, QPrinter& printer, const QString& header, const QString& footer);

// Resources a printed or shown page may load: the program's own (res:) only.
using ResourceLoader = std::function<QVariant(int type, const QUrl& url)>;

// A page to print: its markup, where its images and stylesheets come from (called on the
// worker that lays it out), and its header and footer codes.
struct PrintPage {
  QString html;
  ResourceLoader loader;
  QString header;
  QString footer;
};
// Makes the page to print, on the worker of the job: nullopt when it cannot be made.
using PrintSource = std::function<std::optional<PrintPage>()>;

// Prints the page on the printer: its document made, laid out and painted on the thread that
// calls (a print job's worker). False when the printer cannot be painted on.
bool PrintPageOn(const PrintPage& page, QPrinter& printer);

// The pages of a preview as the printer of their layout and resolution would print them,
// recorded as pictures (made on a worker, painted on the GUI thread).
class CPreviewPages {
public:
  CPreviewPages() = default;
  CPreviewPages(QSizeF paper, QRectF printable, std::vector<QByteArray> pictures)
    : m_paper(paper), m_printable(printable), m_pictures(std::move(pictures))
  {
  }
  int Count() const { return static_cast<int>(m_pictures.size()); }
  // The sheet's size in the printer's pixels (its shape), and where on it the pages print.
  QSizeF Paper() const { return m_paper; }
  QRectF Printable() const { return m_printable; }
  // Paints page (0-based) onto the sheet drawn at paper, scaled to its width.
  void Paint(QPainter& painter, int page, const QRectF& paper) const;

private:
  QSizeF m_paper;
  QRectF m_printable;
  std::vector<QByteArray> m_pictures;  // each page's recorded picture
};

// Lays the page out for the page layout at the resolution (dots per inch) and records its
// pages; any thread.
CPreviewPages RecordPreviewPages(const PrintPage& page, const QPageLayout& layout, int resolution);

// Where print jobs go. The program's one shows Qt's print dialog.
class IPrintDevice {
public:
  virtual ~IPrintDevice() = default;
  // Points a new printer at its device (the default printer).
  virtual void Prepare(QPrinter& printer) = 0;
  // The print dialog; false when the user cancelled.
  virtual bool Setup(QWidget* owner, QPrinter& printer) = 0;
};
IPrintDevice& QtPrintDevice();

// A document of the HTML text whose images and stylesheets come from the loader.
std::unique_ptr<QTextDocument> MakeHtmlDocument(const QString& html, const ResourceLoader& loader);

// Text of an HTML file in the encoding its charset names (UTF-8 when it names none or one
// not known); false when it cannot be read or is larger than 64 MiB.
bool ReadHtmlFile(const QString& path, QString& html);

// The pane printer: on the job's worker the pane writes its HTML into a file of a private
// temporary folder (mode 0700, the file 0600), which is read, removed with its folder, and
// printed or previewed. A job that cannot be printed is told through the context's message
// box.
class CHtmlPanePrinter : public IPanePrinter {
public:
  explicit CHtmlPanePrinter(IPrintDevice* device = nullptr, const AppContext* context = nullptr);
  ~CHtmlPanePrinter() override;
  bool Print(QWidget* owner, const PanePrintJob& job,
             const std::function<bool(const QString& path)>& writeHtml) override;
  CPagePrintJobs& Jobs() { return *m_jobs; }

private:
  std::unique_ptr<CPagePrintJobs> m_jobs;
};

}  // namespace quarn::shell
