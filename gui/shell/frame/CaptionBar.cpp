/*
 * Paints a one-line caption with an optional image at the right end. The setters store a value and
 * request a repaint; paintEvent then works out the layout afresh from the insets, the widget's
 * size and the image CurrentImage picks. That is either an image set for itself or the indexed one
 * of the list.
 */
#include "CaptionBar.h"

#include "gui/shell/base/ShellHelpers.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace quarn::shell {

namespace {
constexpr int kMaxTextChars = 254;
}

CCaptionBar::CCaptionBar(QWidget* parent) : QWidget(parent)
{
  setObjectName(QStringLiteral("captionBar"));
  // Qt no longer erases the background, so paintEvent has to fill the whole rectangle first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(11);
  font.setBold(true);
  setFont(font);
  m_textColor = palette().color(QPalette::Base);
}

void CCaptionBar::SetText(const QString& text)
{
  m_text = text.left(kMaxTextChars);
  update();
}

void CCaptionBar::SetTextColor(const QColor& color)
{
  m_textColor = color;
  update();
}

void CCaptionBar::LoadImages(unsigned bitmapId)
{
  QList<QPixmap> images;
  // Square images as high as the strip: a first cut one pixel wide tells the height.
  QList<QPixmap> probe;
  LoadImageListBitmap(&probe, bitmapId, 1, 0x7FFF);
  const int height = probe.isEmpty() ? 0 : probe.front().height();
  // Without a height the list stays empty, and SetImages then drops the former images too.
  if (height > 0)
    LoadImageListBitmap(&images, bitmapId, height, height);
  SetImages(images);
}

void CCaptionBar::SetImages(const QList<QPixmap>& images)
{
  m_images = images;
  update();
}

void CCaptionBar::SetImage(const QPixmap& image)
{
  m_ownImage = image;
  update();
}

void CCaptionBar::SetImageIndex(int index)
{
  m_imageIndex = index;
  // An own image would win in CurrentImage, so it is dropped for the index to take effect.
  m_ownImage = QPixmap();
  update();
}

void CCaptionBar::SetTextInsets(const QMargins& insets)
{
  m_textInsets = insets;
  update();
}

QPixmap CCaptionBar::CurrentImage() const
{
  if (!m_ownImage.isNull())
    return m_ownImage;
  // An index outside the list, negative ones included, yields a null pixmap, which both callers
  // treat as no image.
  if (m_imageIndex >= 0 && m_imageIndex < m_images.size())
    return m_images.at(m_imageIndex);
  return {};
}

// Must agree with the layout in paintEvent. In a strip 200 wide with insets of 6 the text spans 6
// to 193; a 16-pixel image starts at 178 and the text ends at 177 in both.
QRect CCaptionBar::TextRect() const
{
  QRect text = rect().marginsRemoved(m_textInsets);
  const QPixmap image = CurrentImage();
  if (!image.isNull())
    text.setRight(text.right() - image.width());
  return text;
}

void CCaptionBar::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Button));
  QRect text = rect().marginsRemoved(m_textInsets);
  const QPixmap image = CurrentImage();
  if (!image.isNull()) {
    // An image higher than the strip less its background insets is cropped at the bottom, not
    // scaled.
    const int height = std::min(image.height(),
                                rect().height() - m_backgroundInsets.top() - m_backgroundInsets.bottom());
    const QRect target(text.right() + 1 - image.width(), m_backgroundInsets.top(), image.width(), height);
    if (!isEnabled())
      painter.setOpacity(0.5);
    painter.drawPixmap(target.topLeft(), image, QRect(0, 0, image.width(), height));
    painter.setOpacity(1.0);
    text.setRight(target.left() - 1);
  }
  painter.setPen(m_textColor);
  painter.setFont(font());
  // Insets and image can use up a narrow strip, hence the floor of 0 for the width.
  const QString shown = painter.fontMetrics().elidedText(m_text, Qt::ElideRight, std::max(0, text.width()));
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void CCaptionBar::changeEvent(QEvent* event)
{
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
    update();
  QWidget::changeEvent(event);
}

}  // namespace quarn::shell
