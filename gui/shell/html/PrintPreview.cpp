#include "PrintPreview.h"

#include "gui/shell/TextIds.h"
#include "gui/shell/base/BackgroundCall.h"

#include "ResourceText.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPointer>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

namespace quarn::shell {

// The pages one under the other, each as wide as the view allows; only those in view are
// painted.
class CPreviewPagesView : public QAbstractScrollArea {
public:
  explicit CPreviewPagesView(QWidget* parent) : QAbstractScrollArea(parent)
  {
    setObjectName(QStringLiteral("previewPages"));
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  void SetPages(CPreviewPages pages)
  {
    m_pages = std::move(pages);
    UpdateBar();
    viewport()->update();
  }
  const CPreviewPages& Pages() const { return m_pages; }

protected:
  void paintEvent(QPaintEvent* event) override
  {
    if (m_pages.Count() == 0)
      return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF sheet = Sheet();
    const qreal step = sheet.height() + kGap;
    const qreal top = verticalScrollBar()->value();
    const int first = std::max(0, static_cast<int>((top + event->rect().top()) / step));
    const int last = std::min(m_pages.Count() - 1, static_cast<int>((top + event->rect().bottom()) / step));
    for (int page = first; page <= last; ++page) {
      const QRectF paper(kGap, kGap + page * step - top, sheet.width(), sheet.height());
      painter.fillRect(paper.translated(2, 2), palette().shadow());
      painter.fillRect(paper, Qt::white);
      m_pages.Paint(painter, page, paper);
    }
  }
  void resizeEvent(QResizeEvent* event) override
  {
    QAbstractScrollArea::resizeEvent(event);
    UpdateBar();
  }

private:
  static constexpr qreal kGap = 12;

  // A sheet as drawn: as wide as the view less the gaps, in the paper's shape.
  QSizeF Sheet() const
  {
    const QSizeF paper = m_pages.Paper();
    const qreal width = std::max<qreal>(40, viewport()->width() - 2 * kGap);
    return paper.isEmpty() ? QSizeF(width, width) : QSizeF(width, width * paper.height() / paper.width());
  }
  void UpdateBar()
  {
    const qreal all = m_pages.Count() * (Sheet().height() + kGap) + kGap;
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(all)) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(20);
  }

  CPreviewPages m_pages;
};

CPrintPreviewDlg::CPrintPreviewDlg(QWidget* owner, PrintSource source, const QPageLayout& layout, int resolution)
  : QDialog(owner)
{
  setObjectName(QStringLiteral("printPreview"));
  setWindowModality(Qt::WindowModal);
  connect(this, &QDialog::finished, this, &QObject::deleteLater);
  setWindowTitle(ResourceString(text::kPreviewTitle));
  m_status = new QLabel(ResourceString(text::kPreviewRecording), this);
  m_status->setObjectName(QStringLiteral("previewStatus"));
  m_printButton = new QPushButton(ResourceString(text::kPreviewPrint), this);
  m_printButton->setObjectName(QStringLiteral("previewPrint"));
  auto* closeButton = new QPushButton(ResourceString(text::kPreviewClose), this);
  closeButton->setObjectName(QStringLiteral("previewClose"));
  m_view = new CPreviewPagesView(this);
  auto* bar = new QHBoxLayout;
  bar->addWidget(m_status, 1);
  bar->addWidget(m_printButton);
  bar->addWidget(closeButton);
  auto* column = new QVBoxLayout(this);
  column->addLayout(bar);
  column->addWidget(m_view, 1);
  resize(640, 820);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
  connect(m_printButton, &QPushButton::clicked, this, [this] {
    // The window may go while the print dialog is up (its owner closed): the call runs on a
    // copy of what Print does, and the window is closed only if it is still there.
    const std::function<bool(CPrintPreviewDlg*)> print = m_print;
    const QPointer<CPrintPreviewDlg> self(this);
    if (print && print(this) && self)
      close();
  });

  // The page is made and laid out on the worker, which hands over the pages' pictures; the
  // window is touched only by the result, which is dropped when the window went first.
  m_record = std::make_unique<CBackgroundCall>();
  const bool started = m_record->Start(
      [this, source = std::move(source), layout, resolution]() -> CBackgroundCall::Done {
        const std::optional<PrintPage> page = source ? source() : std::nullopt;
        CPreviewPages pages = page ? RecordPreviewPages(*page, layout, resolution) : CPreviewPages();
        const bool made = page && pages.Count() > 0;
        return [this, made, pages = std::move(pages)]() mutable { Recorded(made, std::move(pages)); };
      });
  if (!started)
    Recorded(false, {});
}

CPrintPreviewDlg::~CPrintPreviewDlg()
{
  // Pages still recorded are dropped: the worker ends without the window.
  CBackgroundCall::Leave(std::move(m_record));
}

bool CPrintPreviewDlg::IsRecording() const
{
  return m_record && m_record->IsRunning();
}

const CPreviewPages& CPrintPreviewDlg::Pages() const
{
  return m_view->Pages();
}

void CPrintPreviewDlg::Recorded(bool made, CPreviewPages pages)
{
  if (!made) {
    m_status->setText(ResourceString(text::kPreviewNotMade));
    return;
  }
  const int count = pages.Count();
  m_status->setText(count == 1 ? ResourceString(text::kPreviewOnePage)
                               : ResourceString(text::kPreviewPages, static_cast<long>(count)));
  m_view->SetPages(std::move(pages));
}

}  // namespace quarn::shell
