#include "PagePrinter.h"

#include "PageResources.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTextDocument>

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
    case 'w': parts.last() += fields.title; break;
    case 'p': parts.last() += QString::number(fields.page); break;
    case 'P': parts.last() += QString::number(fields.pages); break;
    case 'd': parts.last() += QLocale().toString(fields.date, QLocale::ShortFormat); break;
    case 'b':
      if (parts.size() < 3)
        parts << QString();
      break;
    case '&': parts.last() += QLatin1Char('&'); break;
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

bool PaintDocument(QTextDocument& document, QPrinter& printer, const QString& header, const QString& footer)
{
  QPainter painter(&printer);
  if (!painter.isActive())
    return false;
  document.documentLayout()->setPaintDevice(&printer);
  const QSizeF page = printer.pageRect(QPrinter::DevicePixel).size();
  QFont font = document.defaultFont();
  const QFontMetricsF metrics(font, &printer);
  const qreal band = metrics.height() * 2;
  const QSizeF body(page.width(), qMax<qreal>(page.height() - 2 * band, metrics.height()));
  document.setPageSize(body);
  const int pages = qMax(1, document.pageCount());
  PrintFields fields{document.metaInformation(QTextDocument::DocumentTitle), 1, pages, QDate::currentDate()};
  auto drawLine = [&](const QString& codes, qreal top) {
    const PrintLine line = ExpandPrintCodes(codes, fields);
    const QRectF box(0, top, page.width(), metrics.height());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, line.left);
    painter.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter, line.centre);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, line.right);
  };
  for (int p = 1; p <= pages; ++p) {
    if (p > 1)
      printer.newPage();
    fields.page = p;
    painter.setFont(font);
    painter.setPen(Qt::black);
    drawLine(header, 0);
    drawLine(footer, page.height() - metrics.height());
    painter.save();
    painter.translate(0, band - (p - 1) * body.height());
    const QRectF clip(0, (p - 1) * body.height(), body.width(), body.height());
    painter.setClipRect(clip);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette.setColor(QPalette::Text, Qt::black);
    document.documentLayout()->draw(&painter, context);
    painter.restore();
  }
  return true;
}

namespace {

class CQtPrintDevice : public IPrintDevice {
public:
  void Prepare(QPrinter&) override {}
  bool Setup(QWidget* owner, QPrinter& printer) override
  {
    QPrintDialog dialog(&printer, owner);
    return dialog.exec() == QDialog::Accepted;
  }
  void Preview(QWidget* owner, QPrinter& printer, const std::function<void(QPrinter&)>& render) override
  {
    QPrintPreviewDialog dialog(&printer, owner);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* target) { render(*target); });
    dialog.exec();
  }
};

}  // namespace

IPrintDevice& QtPrintDevice()
{
  static CQtPrintDevice device;
  return device;
}

bool PrintDocument(QWidget* owner, IPrintDevice& device, QTextDocument& document, const QString& header,
                   const QString& footer, bool prompt, bool preview)
{
  QPrinter printer(QPrinter::HighResolution);
  device.Prepare(printer);
  if (preview) {
    device.Preview(owner, printer, [&](QPrinter& target) { PaintDocument(document, target, header, footer); });
    return true;
  }
  if (prompt && !device.Setup(owner, printer))
    return false;
  return PaintDocument(document, printer, header, footer);
}

std::unique_ptr<QTextDocument> MakeHtmlDocument(const QString& html, const ResourceLoader& loader)
{
  auto document = std::make_unique<QTextDocument>();
  document->setResourceProvider([loader](const QUrl& url) { return loader ? loader(QTextDocument::UnknownResource, url) : QVariant(); });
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

bool CHtmlPanePrinter::Print(QWidget* owner, const PanePrintJob& job,
                             const std::function<bool(const QString& path)>& writeHtml)
{
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct RestoreCursor {
    ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restore;
  // A folder only this user can enter (mkdtemp gives 0700), removed with the file.
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/Quarn-XXXXXX"));
  if (!folder.isValid())
    return false;
  const QString path = folder.filePath(QStringLiteral("Quarn.html"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
      return false;
  }
  QString html;
  if (!writeHtml || !writeHtml(path) || !ReadHtmlFile(path, html))
    return false;
  const auto document = MakeHtmlDocument(html, LoadProgramResource);
  QApplication::restoreOverrideCursor();
  QApplication::setOverrideCursor(Qt::ArrowCursor);  // the dialogs are the user's
  return PrintDocument(owner, *m_device, *document, job.header, job.footer, job.prompt, job.preview);
}

}  // namespace quarn::shell
