#include "PagePrinter.h"

#include "PagePrintJobs.h"
#include "PageResources.h"

#include "AppContext.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDevice>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPicture>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace quarn::shell {

PrintLine ExpandPrintCodes(const QString& codes, const PrintFields& fields)
{
  QStringList parts{QString()};
  for (qsizetype i = 0; i < codes.size(); ++i) {
    const QChar c = codes[i];
    if (c != QLatin1Char('&') || i + 1 >= codes.size()) {
      parts.last() += c;
      continue;
    }
    switch (codes[++i].unicode()) {
    case 'w':
      parts.last() += fields.title;
      break;
    case 'p':
      parts.last() += QString::number(fields.page);
      break;
    case 'P':
      parts.last() += QString::number(fields.pages);
      break;
    case 'd':
      parts.last() += QLocale().toString(fields.date, QLocale::ShortFormat);
      break;
    case 'b':
      if (parts.size() < 3)
        parts << QString();
      break;
    case '&':
      parts.last() += QLatin1Char('&');
      break;
    default:  // not a code: kept as written
      parts.last() += c;
      parts.last() += codes[i];
      break;
    }
  }
  PrintLine line;
  line.left = parts[0];
  if (parts.size() == 2)
    line.right = parts[1];
  if (parts.size() == 3) {
    line.centre = parts[1];
    line.right = parts[2];
  }
  return line;
}

namespace {

// Where laid-out pages go: the printer, page after page, or a picture each.
class CPageTarget {
public:
  virtual ~CPageTarget() = default;
  // The painter of the page (0-based); null when it cannot be painted on.
  virtual QPainter* BeginPage(int page) = 0;
  virtual void EndPage() {}
};

// One part of a header or footer line: text laid out for the device's resolution and drawn
// as laid-out text, which a preview's picture plays back at the resolution it was made for
// (text drawn into a rectangle would be laid out again for the screen).
void DrawTextPart(QPainter& painter, const QPaintDevice& device, const QFont& font, const QRectF& box,
                  Qt::Alignment align, const QString& text)
{
  if (text.isEmpty())
    return;
  QTextLayout layout(text, font, &device);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(box.width());
  layout.endLayout();
  const qreal width = line.naturalTextWidth();
  const qreal x = align == Qt::AlignLeft      ? box.left()
                  : align == Qt::AlignHCenter ? box.left() + (box.width() - width) / 2
                                              : box.right() - width;
  layout.draw(&painter, QPointF(x, box.top() + (box.height() - line.height()) / 2));
}

// A stretch of the laid-out document that a page holds whole (document coordinates, from the
// top of its first line of text to the bottom of its last): a line of a block of the page's
// flow, a table's row (with the rows its cells span into), or a table's heading rows.
struct PrintBand {
  qreal top = 0;
  qreal bottom = 0;
  bool heading = false;  // the heading rows of a table
  int headingOf = -1;    // a row's: the band of its table's heading, painted atop a page it begins
};

// The bands of a table. A table without heading rows that follows one directly (nothing but
// empty blocks between) continues it and takes its heading: a long list is written as tables
// of a slice of rows each, one under the other (the search results).
void AddTableBands(const QAbstractTextDocumentLayout& layout, const QTextTable& table, int& lastHeading,
                   std::vector<PrintBand>& bands)
{
  const int rows = table.rows();
  if (rows == 0)
    return;
  constexpr qreal kNone = std::numeric_limits<qreal>::max();
  std::vector<qreal> top(static_cast<size_t>(rows), kNone);
  std::vector<qreal> bottom(static_cast<size_t>(rows), -kNone);
  std::vector<int> lastRow(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    lastRow[static_cast<size_t>(r)] = r;
    for (int c = 0; c < table.columns(); ++c) {
      const QTextTableCell cell = table.cellAt(r, c);
      if (!cell.isValid() || cell.row() != r || cell.column() != c)
        continue;
      const int end = std::min(rows - 1, r + cell.rowSpan() - 1);
      const QRectF first = layout.blockBoundingRect(cell.firstCursorPosition().block());
      const QRectF last = layout.blockBoundingRect(cell.lastCursorPosition().block());
      top[static_cast<size_t>(r)] = std::min(top[static_cast<size_t>(r)], first.top());
      bottom[static_cast<size_t>(end)] = std::max(bottom[static_cast<size_t>(end)], last.bottom());
      lastRow[static_cast<size_t>(r)] = std::max(lastRow[static_cast<size_t>(r)], end);
    }
  }
  const int headingRows = std::clamp(table.format().headerRowCount(), 0, rows);
  int heading = headingRows > 0 ? static_cast<int>(bands.size()) : lastHeading;
  // Rows are grouped while a cell spans on, then each group is a band (the heading rows one).
  int r = 0;
  while (r < rows) {
    PrintBand band;
    band.top = kNone;
    band.bottom = -kNone;
    int end = r < headingRows ? headingRows - 1 : r;
    for (int g = r; g <= end; ++g) {
      end = std::max(end, lastRow[static_cast<size_t>(g)]);
      band.top = std::min(band.top, top[static_cast<size_t>(g)]);
      band.bottom = std::max(band.bottom, bottom[static_cast<size_t>(g)]);
    }
    band.heading = r < headingRows;
    band.headingOf = band.heading ? -1 : heading;
    if (band.top <= band.bottom)
      bands.push_back(band);
    else if (band.heading)
      heading = -1;  // heading rows without text: nothing to repeat
    r = end + 1;
  }
  lastHeading = heading;
}

// The bands of the document's flow, in order.
std::vector<PrintBand> PrintBands(QTextDocument& document)
{
  const QAbstractTextDocumentLayout& layout = *document.documentLayout();
  std::vector<PrintBand> bands;
  int lastHeading = -1;  // the heading a table that follows directly takes
  for (QTextFrame::iterator it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
    if (QTextFrame* frame = it.currentFrame()) {
      if (const auto* table = qobject_cast<QTextTable*>(frame)) {
        AddTableBands(layout, *table, lastHeading, bands);
      } else {
        const QRectF box = layout.frameBoundingRect(frame);
        bands.push_back({box.top(), box.bottom(), false, -1});
        lastHeading = -1;
      }
      continue;
    }
    const QTextBlock block = it.currentBlock();
    if (block.length() > 1)
      lastHeading = -1;
    const QRectF box = layout.blockBoundingRect(block);
    const QTextLayout* lines = block.layout();
    if (!lines || lines->lineCount() == 0) {
      if (box.height() > 0)
        bands.push_back({box.top(), box.bottom(), false, -1});
      continue;
    }
    for (int l = 0; l < lines->lineCount(); ++l) {
      const QTextLine line = lines->lineAt(l);
      bands.push_back({box.top() + line.y(), box.top() + line.y() + line.height(), false, -1});
    }
  }
  return bands;
}

// A printed page: the stretch of the document it shows and the heading painted above it.
struct PrintSheet {
  qreal from = 0;
  qreal to = 0;
  int heading = -1;  // a band of the document's
};

// The heading band's stretch as painted atop a page: its text, and as much around it as lies
// between it and the table's first row (the cells' padding and borders).
std::pair<qreal, qreal> HeadingStretch(const std::vector<PrintBand>& bands, int heading)
{
  const PrintBand& band = bands[static_cast<size_t>(heading)];
  const size_t next = static_cast<size_t>(heading) + 1;
  const qreal around = next < bands.size() ? std::max<qreal>(0, bands[next].top - band.bottom) : 0;
  return {band.top - around, band.bottom + around};
}

// The pages: each holds whole bands from where the last left off, as many as fit under the
// heading of the table it begins in; a heading ends no page (it goes on with its first row).
// Only a band taller than a page is cut, where the page ends.
std::vector<PrintSheet> PlanSheets(const std::vector<PrintBand>& bands, qreal height, qreal end)
{
  std::vector<PrintSheet> sheets;
  qreal from = 0;
  size_t i = 0;
  const size_t n = bands.size();
  while (i < n) {
    PrintSheet sheet;
    sheet.from = from;
    sheet.heading = bands[i].headingOf;
    qreal room = height;
    if (sheet.heading >= 0) {
      const auto [top, bottom] = HeadingStretch(bands, sheet.heading);
      room -= bottom - top;
      if (room < height / 2) {  // a heading too tall to repeat
        sheet.heading = -1;
        room = height;
      }
    }
    size_t j = i;
    while (j < n && bands[j].bottom - from <= room)
      ++j;
    if (j > i + 1 && j < n && bands[j - 1].heading)
      --j;
    if (j == i) {
      // A band taller than the room: cut where the page ends.
      sheet.to = from + room;
      sheets.push_back(sheet);
      from = sheet.to;
      if (bands[i].bottom <= from)
        ++i;
      continue;
    }
    sheet.to = std::min(from + room, j < n ? bands[j].top : std::max(end, bands[j - 1].bottom));
    sheets.push_back(sheet);
    from = bands[j - 1].bottom;
    i = j;
  }
  if (sheets.empty())
    sheets.push_back({0, std::min(height, end), -1});
  return sheets;
}

// Lays the document out for the device's resolution as wide as the pages (device pixels), the
// body between a header and a footer band, cuts it into pages that hold every row of a table
// whole under the table's heading (Qt's own pages cut a row of several lines between its lines
// and show a heading over a table's first page only), and paints each page.
bool PaintPages(QTextDocument& document, QPaintDevice& device, const QSizeF& page, const QString& header,
                const QString& footer, CPageTarget& target)
{
  document.documentLayout()->setPaintDevice(&device);
  const QFont font = document.defaultFont();
  const QFontMetricsF metrics(font, &device);
  const qreal band = metrics.height() * 2;
  const QSizeF body(page.width(), qMax<qreal>(page.height() - 2 * band, metrics.height()));
  document.setTextWidth(body.width());  // one long page: the pages are cut below
  const qreal end = document.documentLayout()->documentSize().height();
  const std::vector<PrintBand> bands = PrintBands(document);
  const std::vector<PrintSheet> sheets = PlanSheets(bands, body.height(), end);
  const int pages = static_cast<int>(sheets.size());
  PrintFields fields{document.metaInformation(QTextDocument::DocumentTitle), 1, pages, QDate::currentDate()};
  // Paints the document's stretch [from, to] at top of the body.
  const auto paintStretch = [&](QPainter& painter, qreal from, qreal to, qreal top) {
    painter.save();
    painter.translate(0, band + top - from);
    const QRectF clip(0, from, body.width(), to - from);
    painter.setClipRect(clip);
    // The layout draws every line its clip touches, and a PDF keeps the text of a line drawn
    // outside the painter's clip: the lines on either side of the stretch, which touch its
    // ends, are left out.
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip.adjusted(0, 1, 0, -1);
    context.palette.setColor(QPalette::Text, Qt::black);
    document.documentLayout()->draw(&painter, context);
    painter.restore();
  };
  for (int p = 1; p <= pages; ++p) {
    QPainter* painter = target.BeginPage(p - 1);
    if (!painter)
      return false;
    fields.page = p;
    const auto drawLine = [&](const QString& codes, qreal top) {
      const PrintLine line = ExpandPrintCodes(codes, fields);
      const QRectF box(0, top, page.width(), metrics.height());
      DrawTextPart(*painter, device, font, box, Qt::AlignLeft, line.left);
      DrawTextPart(*painter, device, font, box, Qt::AlignHCenter, line.centre);
      DrawTextPart(*painter, device, font, box, Qt::AlignRight, line.right);
    };
    painter->setPen(Qt::black);
    drawLine(header, 0);
    drawLine(footer, page.height() - metrics.height());
    const PrintSheet& sheet = sheets[static_cast<size_t>(p - 1)];
    qreal top = 0;
    if (sheet.heading >= 0) {
      const auto [from, to] = HeadingStretch(bands, sheet.heading);
      paintStretch(*painter, from, to, 0);
      top = to - from;
    }
    paintStretch(*painter, sheet.from, sheet.to, top);
    target.EndPage();
  }
  return true;
}

// A page's picture, recorded as a printer of the resolution would paint it: text is measured
// and drawn at that resolution.
class CPagePicture : public QPicture {
public:
  CPagePicture(QSize pixels, int resolution) : m_pixels(pixels), m_resolution(resolution) {}

protected:
  int metric(PaintDeviceMetric metric) const override
  {
    switch (metric) {
    case PdmWidth:
      return m_pixels.width();
    case PdmHeight:
      return m_pixels.height();
    case PdmWidthMM:
      return qRound(m_pixels.width() * 25.4 / m_resolution);
    case PdmHeightMM:
      return qRound(m_pixels.height() * 25.4 / m_resolution);
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
      return m_resolution;
    default:
      return QPicture::metric(metric);
    }
  }

private:
  QSize m_pixels;
  int m_resolution;
};

}  // namespace

bool PaintDocument(QTextDocument& document, QPrinter& printer, const QString& header, const QString& footer)
{
  QPainter painter(&printer);
  if (!painter.isActive())
    return false;
  class CPrinterPages : public CPageTarget {
  public:
    CPrinterPages(QPrinter& printer, QPainter& painter) : m_printer(printer), m_painter(painter) {}
    QPainter* BeginPage(int page) override { return page == 0 || m_printer.newPage() ? &m_painter : nullptr; }

  private:
    QPrinter& m_printer;
    QPainter& m_painter;
  } target(printer, painter);
  return PaintPages(document, printer, printer.pageRect(QPrinter::DevicePixel).size(), header, footer, target);
}

bool PrintPageOn(const PrintPage& page, QPrinter& printer)
{
  const QEventLoop dispatcher;  // the layout's timers need one on a worker (RecordPreviewPages)
  const std::unique_ptr<QTextDocument> document = MakeHtmlDocument(page.html, page.loader);
  return PaintDocument(*document, printer, page.header, page.footer);
}

CPreviewPages RecordPreviewPages(const PrintPage& page, const QPageLayout& layout, int resolution)
{
  // The document's layout starts timers for its steps (never run here: it is laid out whole),
  // which need an event dispatcher on a worker's thread; a loop made here gives it one.
  const QEventLoop dispatcher;
  const QRect printable = layout.paintRectPixels(resolution);
  const QSize pixels = printable.size();
  const std::unique_ptr<QTextDocument> document = MakeHtmlDocument(page.html, page.loader);
  class CPicturePages : public CPageTarget {
  public:
    CPicturePages(QSize pixels, int resolution) : m_pixels(pixels), m_resolution(resolution) {}
    QPainter* BeginPage(int) override
    {
      m_picture = std::make_unique<CPagePicture>(m_pixels, m_resolution);
      m_painter = std::make_unique<QPainter>(m_picture.get());
      return m_painter->isActive() ? m_painter.get() : nullptr;
    }
    void EndPage() override
    {
      m_painter->end();
      pictures.emplace_back(m_picture->data(), static_cast<qsizetype>(m_picture->size()));
    }
    std::vector<QByteArray> pictures;

  private:
    QSize m_pixels;
    int m_resolution;
    std::unique_ptr<CPagePicture> m_picture;
    std::unique_ptr<QPainter> m_painter;
  } target(pixels, resolution);
  CPagePicture metrics(pixels, resolution);
  if (!PaintPages(*document, metrics, QSizeF(pixels), page.header, page.footer, target))
    return {};
  return CPreviewPages(QSizeF(layout.fullRectPixels(resolution).size()), QRectF(printable), std::move(target.pictures));
}

void CPreviewPages::Paint(QPainter& painter, int page, const QRectF& paper) const
{
  if (page < 0 || page >= Count() || m_paper.isEmpty() || !painter.device())
    return;
  QPicture picture;
  picture.setData(m_pictures[static_cast<size_t>(page)].constData(),
                  static_cast<uint>(m_pictures[static_cast<size_t>(page)].size()));
  // A picture plays back scaled by the device's resolution over its own (QPicture's default),
  // which the page's scale undoes.
  const qreal scale = paper.width() / m_paper.width();
  const qreal playX = static_cast<qreal>(picture.logicalDpiX()) / painter.device()->logicalDpiX();
  const qreal playY = static_cast<qreal>(picture.logicalDpiY()) / painter.device()->logicalDpiY();
  painter.save();
  // The picture holds what changed from the state a new painter starts with: it plays back
  // from that state (a widget's painter starts with its palette's pen).
  painter.setPen(Qt::black);
  painter.setBrush(Qt::NoBrush);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.translate(paper.topLeft() + m_printable.topLeft() * scale);
  painter.scale(scale * playX, scale * playY);
  painter.drawPicture(0, 0, picture);
  painter.restore();
}

namespace {

class CQtPrintDevice : public IPrintDevice {
public:
  void Prepare(QPrinter&) override {}
  bool Setup(QWidget* owner, QPrinter& printer) override
  {
    // The owner may go while the dialog is up, and its children with it.
    const QPointer<QPrintDialog> dialog = new QPrintDialog(&printer, owner);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog.data();
    return accepted;
  }
};

}  // namespace

IPrintDevice& QtPrintDevice()
{
  static CQtPrintDevice device;
  return device;
}

std::unique_ptr<QTextDocument> MakeHtmlDocument(const QString& html, const ResourceLoader& loader)
{
  auto document = std::make_unique<QTextDocument>();
  document->setResourceProvider(
      [loader](const QUrl& url) { return loader ? loader(QTextDocument::UnknownResource, url) : QVariant(); });
  document->setHtml(html);
  return document;
}

bool ReadHtmlFile(const QString& path, QString& html)
{
  constexpr qint64 kMaxSize = 64 * 1024 * 1024;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSize)
    return false;
  const QByteArray data = file.read(kMaxSize + 1);
  if (data.size() > kMaxSize)
    return false;
  static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?([A-Za-z0-9_.:-]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = charset.match(QString::fromLatin1(data.left(2048)));
  QStringDecoder decoder(match.hasMatch() ? match.captured(1).toLatin1().constData() : "UTF-8");
  if (!decoder.isValid())
    decoder = QStringDecoder(QStringConverter::Utf8);
  html = decoder.decode(data);
  return true;
}

CHtmlPanePrinter::CHtmlPanePrinter(IPrintDevice* device, const AppContext* context)
{
  m_jobs = std::make_unique<CPagePrintJobs>(
      device ? *device : QtPrintDevice(),
      [context](QWidget* owner, const QString& printer, bool made) {
        if (context && context->messageBox)
          TellPrintFailed(*context->messageBox, owner, printer, made);
      },
      [context](PrintState state, const QString& printer) { ShowPrintState(context, state, printer); });
}

CHtmlPanePrinter::~CHtmlPanePrinter() = default;

bool CHtmlPanePrinter::Print(QWidget* owner, const PanePrintJob& job,
                             const std::function<bool(const QString& path)>& writeHtml)
{
  if (!writeHtml)
    return false;
  PrintSource source = [writeHtml, header = job.header, footer = job.footer]() -> std::optional<PrintPage> {
    // A folder only this user can enter (mkdtemp gives 0700), removed with the file.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/Quarn-XXXXXX"));
    if (!folder.isValid())
      return std::nullopt;
    const QString path = folder.filePath(QStringLiteral("Quarn.html"));
    {
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
          !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return std::nullopt;
    }
    QString html;
    if (!writeHtml(path) || !ReadHtmlFile(path, html))
      return std::nullopt;
    return PrintPage{html, LoadProgramResource, header, footer};
  };
  return m_jobs->Start(owner, std::move(source), job.prompt, job.preview);
}

}  // namespace quarn::shell
