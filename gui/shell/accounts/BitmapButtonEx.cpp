#include "BitmapButtonEx.h"

#include <QPainter>

namespace quarn::shell {

CBitmapButtonEx::CBitmapButtonEx(const QIcon& icon, QWidget* parent) : QToolButton(parent)
{
  setIcon(icon);
  setIconSize(QSize(16, 16));
  setAutoRaise(true);
  setFixedSize(20, 20);
  setAttribute(Qt::WA_Hover);
}

QColor CBitmapButtonEx::FillColour(const QColor& highlight, const QColor& window)
{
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
  QIcon::Mode mode = QIcon::Normal;
  if (isDown())
    mode = QIcon::Selected;
  else if (m_hoverStyle ? isEnabled() && underMouse() : hasFocus())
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
  if (IsHighlighted()) {
    const QColor border = palette().color(QPalette::Highlight);
    painter.fillRect(area, border);
    painter.fillRect(area.adjusted(1, 1, -1, -1), FillColour(border, palette().color(QPalette::Window)));
  } else {
    painter.fillRect(area, palette().color(QPalette::Button));
  }
  const QPixmap image = CurrentImage();
  painter.drawPixmap(area.center() - QPoint(image.width() / 2, image.height() / 2), image);
}

}  // namespace quarn::shell
