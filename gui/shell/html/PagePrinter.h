// Printing of HTML documents: one routine lays a document out on the pages of any QPrinter
// with a header and a footer line, for printing, preview and PDF alike; the print device
// service (the print dialog, the preview and the printer a job goes to) that tests replace;
// and the pane printer, which prints a pane's HTML from a private temporary file.
//
// Header and footer codes: &w the document's title, &p the page number, &P the page count,
// &d the date, && an '&'; &b moves on to the next part of the line: a line of one part is
// left-aligned, of two parts left and right, of three parts left, centred and right.
#pragma once

#include "FrameServices.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>

class QPrinter;
class QTextDocument;
class QUrl;
class QVariant;

namespace quarn::shell {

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
// paints every page; false when the printer cannot be painted on.
bool PaintDocument(QTextDocument& document, QPrinter& printer, const QString& header, const QString& footer);

// Where print jobs go. The program's one shows Qt's print and preview dialogs.
class IPrintDevice {
public:
  virtual ~IPrintDevice() = default;
  // Points a new printer at its device (the default printer).
  virtual void Prepare(QPrinter& printer) = 0;
  // The print dialog; false when the user cancelled.
  virtual bool Setup(QWidget* owner, QPrinter& printer) = 0;
  // The preview: render paints the pages onto the printer the preview asks for. Nothing
  // is printed unless the user prints from the preview.
  virtual void Preview(QWidget* owner, QPrinter& printer, const std::function<void(QPrinter&)>& render) = 0;
};
IPrintDevice& QtPrintDevice();

// A print job of a document: the print dialog first when prompt, or the preview.
bool PrintDocument(QWidget* owner, IPrintDevice& device, QTextDocument& document, const QString& header,
                   const QString& footer, bool prompt, bool preview);

// Resources a printed or shown page may load: the program's own (res:) only.
using ResourceLoader = std::function<QVariant(int type, const QUrl& url)>;

// A document of the HTML text whose images and stylesheets come from the loader.
std::unique_ptr<QTextDocument> MakeHtmlDocument(const QString& html, const ResourceLoader& loader);

// Text of an HTML file in the encoding its charset names (UTF-8 when it names none or one
// not known); false when it cannot be read or is larger than 64 MiB.
bool ReadHtmlFile(const QString& path, QString& html);

// The pane printer: the pane writes its HTML into a file of a private temporary folder
// (mode 0700, the file 0600), which is printed or previewed and removed with its folder.
class CHtmlPanePrinter : public IPanePrinter {
public:
  explicit CHtmlPanePrinter(IPrintDevice* device = nullptr) : m_device(device ? device : &QtPrintDevice()) {}
  bool Print(QWidget* owner, const PanePrintJob& job,
             const std::function<bool(const QString& path)>& writeHtml) override;

private:
  IPrintDevice* m_device;
};

}  // namespace quarn::shell
