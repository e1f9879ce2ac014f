/*
 * Paints an image button from its style bits and its live state. A paint lays down the 3D edge
 * first, then the flat highlight, then the image, and reads mouse, press, check and focus afresh,
 * so nothing but the style bits is stored for it. The image is chosen among the icon's modes, and
 * the accessible name follows the tool tip through the event handler.
 */
#include "BitmapButtonEx.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <qdrawutil.h>

namespace quarn::shell {

CBitmapButtonEx::CBitmapButtonEx(const QIcon& icon, QWidget* parent, unsigned extendedStyle)
  : QToolButton(parent), m_style(extendedStyle)
{
  setIcon(icon);
  setIconSize(QSize(16, 16));
  setAutoRaise(true);
  if (m_style & kAutoSize)
    setFixedSize(20, 20);
  // Makes Qt repaint when the mouse enters or leaves; the hover looks need that, as they read
  // underMouse while painting.
  setAttribute(Qt::WA_Hover);
}

bool CBitmapButtonEx::event(QEvent* event)
{
  // A name equal to the last tip came from here and follows the new tip; one set elsewhere differs
  // and stays.
  if (event->type() == QEvent::ToolTipChange && (accessibleName().isEmpty() || accessibleName() == m_nameFromTip)) {
    m_nameFromTip = toolTip();
    setAccessibleName(m_nameFromTip);
  }
  return QToolButton::event(event);
}

CBitmapButtonEx::ThemedState CBitmapButtonEx::CurrentThemedState() const
{
  if (isDown())
    return kPressed;
  // A checked button counts as hot even when disabled, the mouse only when enabled. Press is
  // tested first and wins over both.
  if ((isEnabled() && underMouse()) || isChecked())
    return kHot;
  if (hasFocus())
    return kDefaulted;
  return kNormal;
}

void CBitmapButtonEx::PaintBorder(QPainter& painter)
{
  const bool single = (m_style & kSingleBorder) != 0;
  const QRect area = rect();
  if (style()->name().compare(QLatin1String("windows"), Qt::CaseInsensitive) != 0) {
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = area;
    // initFrom has set these from the widget. They are cleared so that the one state chosen below
    // decides: a pressed button with the focus is drawn sunken only.
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
    option.state |= QStyle::State_Raised;
    switch (CurrentThemedState()) {
    case kPressed:
      option.state |= QStyle::State_Sunken;
      option.state &= ~QStyle::State_Raised;
      break;
    case kHot:
      option.state |= QStyle::State_MouseOver;
      break;
    case kDefaulted:
      option.state |= QStyle::State_HasFocus;
      option.features |= QStyleOptionButton::DefaultButton;
      break;
    case kNormal:
      break;
    }
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
    return;
  }
  // The classic edge: pressed sunken (outer line only when single), else raised (inner line
  // only when single).
  const QPalette& colours = palette();
  painter.fillRect(area, colours.color(QPalette::Button));
  if (!single) {
    qDrawWinPanel(&painter, area, colours, isDown());
    return;
  }
  // One line: dark top-left when pressed, light when raised; the other colour bottom-right.
  const QColor topLeft = colours.color(isDown() ? QPalette::Dark : QPalette::Light);
  const QColor bottomRight = colours.color(isDown() ? QPalette::Light : QPalette::Dark);
  painter.setPen(bottomRight);
  painter.drawLine(area.bottomLeft(), area.bottomRight());
  painter.drawLine(area.topRight(), area.bottomRight());
  painter.setPen(topLeft);
  // One pixel short at the far end, so both shared corners keep the other colour: on a 20-pixel
  // button the top line covers x 0 to 18.
  painter.drawLine(area.topLeft(), area.topRight() - QPoint(1, 0));
  painter.drawLine(area.topLeft(), area.bottomLeft() - QPoint(0, 1));
}

QColor CBitmapButtonEx::FillColour(const QColor& highlight, const QColor& window)
{
  // The division truncates towards zero: 200 towards 255 gives 200 + 38 = 238, and 255 towards 240
  // gives 255 - 10 = 245.
  auto mix = [](int base, int other) { return base + (other - base) * 70 / 100; };
  return QColor(mix(highlight.red(), window.red()), mix(highlight.green(), window.green()),
                mix(highlight.blue(), window.blue()));
}

bool CBitmapButtonEx::IsHighlighted() const
{
  return isDown() || isChecked() || (isEnabled() && underMouse());
}

QPixmap CBitmapButtonEx::CurrentImage() const
{
  // Press wins over focus and hover, and these win over disabled.
  QIcon::Mode mode = QIcon::Normal;
  if (isDown())
    mode = QIcon::Selected;
  else if (hasFocus() || ((m_style & kHover) && isEnabled() && underMouse()))
    mode = QIcon::Active;
  else if (!isEnabled())
    mode = QIcon::Disabled;
  // Only images the icon was given count: no generated (greyed or tinted) stand-ins.
  if (mode != QIcon::Normal && icon().availableSizes(mode).isEmpty())
    mode = QIcon::Normal;
  return icon().pixmap(iconSize(), mode);
}

void CBitmapButtonEx::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const QRect area = rect();
  if (m_style & (kSingleBorder | kDoubleBorder))
    PaintBorder(painter);
  if (m_style & kFlatHighlight) {
    const QColor border = palette().color(QPalette::Highlight);
    if (IsHighlighted()) {
      painter.fillRect(area, border);
      painter.fillRect(area.adjusted(1, 1, -1, -1), FillColour(border, palette().color(QPalette::Window)));
    } else {
      if (!testAttribute(Qt::WA_TranslucentBackground))
        painter.fillRect(area, palette().color(QPalette::Button));
      // The focused button, where Space acts: the highlight's frame without its fill.
      if (hasFocus()) {
        painter.setPen(border);
        painter.setBrush(Qt::NoBrush);
        // A 1-pixel outline reaches one pixel past the rectangle's size at the right and bottom,
        // so 19 x 19 frames 20 x 20 pixels.
        painter.drawRect(area.adjusted(0, 0, -1, -1));
      }
    }
  }
  const QPixmap image = CurrentImage();
  painter.drawPixmap(area.center() - QPoint(image.width() / 2, image.height() / 2), image);
}

}  // namespace quarn::shell
