/*
 * Measures and paints popup menus in place of the base style, and passes every other element on to
 * QProxyStyle. Qt asks pixelMetric and sizeFromContents while laying a menu out, then calls
 * drawPrimitive for the panel and drawControl for each item. Measuring and painting share m_button
 * and the same gaps, so a width changed in sizeFromContents has to change in drawControl as well,
 * or texts are cut off or overlap.
 */
#include "MenuStyle.h"

#include "MenuColors.h"

#include <QPainter>

#include <algorithm>
#include <QStyleOptionMenuItem>

namespace quarn::shell {

CCommandBarStyle::CCommandBarStyle(QSize buttonSize) : m_button(buttonSize) {}

int CCommandBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
  // One pixel is the width of the frame that drawPrimitive draws around the panel.
  if (metric == PM_MenuPanelWidth)
    return 1;
  if (metric == PM_MenuHMargin || metric == PM_MenuVMargin)
    return 1;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void CCommandBarStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const
{
  if (element == PE_PanelMenu || element == PE_FrameMenu) {
    const MenuColors colors = ComputeMenuColors(option->palette.color(QPalette::Button),
                                                option->palette.color(QPalette::Highlight));
    if (element == PE_PanelMenu)
      painter->fillRect(option->rect, colors.itemBackground);
    painter->setPen(option->palette.color(QPalette::Mid));
    painter->setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom edges just outside the given rectangle, so it is
    // shrunk by 1 to stay within the panel.
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QSize CCommandBarStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                         const QWidget* widget) const
{
  QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
  if (type != CT_MenuItem)
    return result;
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (!item)
    return result;
  // Separators keep the base width but are 7 pixels high, room for the two lines drawn at their
  // middle.
  if (item->menuItemType == QStyleOptionMenuItem::Separator)
    return QSize(result.width(), 7);
  const QFontMetrics metrics(item->font);
  QString text = item->text;
  const int tab = text.indexOf(QLatin1Char('\t'));
  // With a 22-pixel button, a 60-pixel label and a 40-pixel shortcut the width is 22 + 3 + 60 + 24
  // + 40 + 22 = 171. The mnemonic marks are removed first because they are not drawn as
  // characters.
  int width = m_button.width() + 3 +
              metrics.horizontalAdvance(text.left(tab < 0 ? text.size() : tab).remove(QLatin1Char('&')));
  if (tab >= 0)
    width += 24 + metrics.horizontalAdvance(text.mid(tab + 1));
  // A second button width is kept free at the right; the submenu arrow is drawn there.
  width += m_button.width();
  // The base style's width still counts as a minimum. A 17-pixel font gives a height of 23, which
  // beats a 21-pixel button.
  return QSize(std::max(width, result.width()), std::max(m_button.height(), metrics.height() + 6));
}

void CCommandBarStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (element != CE_MenuItem || !item) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  const QPalette& palette = item->palette;
  const MenuColors colors = ComputeMenuColors(palette.color(QPalette::Button), palette.color(QPalette::Highlight));
  const QRect r = item->rect;
  const bool grayed = !(item->state & State_Enabled);
  const bool separator = item->menuItemType == QStyleOptionMenuItem::Separator;
  // A separator is never treated as selected, so it gets the plain two-part background.
  const bool selected = (item->state & State_Selected) && !separator;
  const QRect iconColumn(r.left(), r.top(), m_button.width(), r.height());

  // Pen, brush and font are changed below, so every way out after this point has to call restore,
  // the early return for separators included.
  painter->save();
  if (!selected) {
    painter->fillRect(iconColumn, colors.iconColumn);
    painter->fillRect(r.adjusted(m_button.width(), 0, 0, 0), colors.itemBackground);
  } else {
    painter->setPen(colors.outline);
    painter->setBrush(grayed ? colors.selectedGrayedFill : colors.selectedFill);
    painter->drawRect(r.adjusted(0, 0, -1, -1));
  }
  if (separator) {
    const int y = r.top() + r.height() / 2;
    const int left = r.left() + m_button.width() + 2;
    painter->setPen(palette.color(QPalette::Mid));
    painter->drawLine(left, y, r.right(), y);
    painter->setPen(palette.color(QPalette::Light));
    painter->drawLine(left, y + 1, r.right(), y + 1);
    painter->restore();
    return;
  }

  const bool checked = item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked;
  if (checked) {
    // In an item 21 pixels high the box is 19 by 19, and the 13-pixel mark sits 3 pixels in from
    // each side.
    const QRect box(r.left() + 1, r.top() + 1, 19, r.height() - 2);
    painter->setPen(colors.outline);
    painter->setBrush(grayed ? colors.checkBoxGrayed : selected ? colors.checkBoxSelected : colors.checkBox);
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    QStyleOption mark(*option);
    mark.rect = QRect(box.left() + 3, box.top() + (box.height() - 13) / 2, 13, 13);
    // Only the enabled and on states are passed, so the base style does not draw the mark in its
    // selected look; the box already shows the selection.
    mark.state = (option->state & State_Enabled) | State_On;
    QProxyStyle::drawPrimitive(PE_IndicatorMenuCheckMark, &mark, painter, widget);
  }

  // The image centred in the icon cell: disabled image when grayed, the hot one 1 pixel up
  // and left when selected.
  if (!item->icon.isNull()) {
    // These modes pick the pixmaps that MakeAction put into the icon. The image is painted after
    // the check box, so on a checked item with an icon it covers the mark and leaves the box as
    // the sign.
    const QIcon::Mode mode = grayed ? QIcon::Disabled : selected ? QIcon::Active : QIcon::Normal;
    const QPixmap image = item->icon.pixmap(QSize(16, 15), mode);
    // Centred by the size actually returned: a 16-pixel image in a 22-pixel column starts at 3, or
    // at 2 when selected.
    QPoint at(r.left() + (m_button.width() - image.width()) / 2, r.top() + (r.height() - image.height()) / 2);
    if (selected && !grayed)
      at -= QPoint(1, 1);
    painter->drawPixmap(at, image);
  }

  QColor textColor = palette.color(QPalette::Text);
  // A grayed item that is selected gets the disabled text colour and no embossing, since the light
  // copy below is drawn only on the plain background.
  if (grayed)
    textColor = selected ? palette.color(QPalette::Disabled, QPalette::Text) : palette.color(QPalette::Dark);
  // This leaves what sizeFromContents reserved for text: 171 - 44 - 3 = 124, which is the label,
  // the 24-pixel gap and the shortcut.
  const QRect textRect(r.left() + m_button.width() + 3, r.top(), r.width() - 2 * m_button.width() - 3, r.height());
  const int flags = Qt::AlignVCenter | Qt::TextSingleLine |
                    (styleHint(SH_UnderlineShortcut, option, widget) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic);
  // Label and shortcut share one rectangle, aligned left and right. Without a tab the shortcut is
  // null and draws nothing.
  const int tab = item->text.indexOf(QLatin1Char('\t'));
  const QString label = tab < 0 ? item->text : item->text.left(tab);
  const QString shortcut = tab < 0 ? QString() : item->text.mid(tab + 1);
  painter->setFont(item->font);
  if (grayed && !selected) {
    // Embossed: the text first in the light colour, 1 pixel right and down.
    painter->setPen(palette.color(QPalette::Light));
    painter->drawText(textRect.translated(1, 1), flags | Qt::AlignLeft, label);
    painter->drawText(textRect.translated(1, 1), flags | Qt::AlignRight, shortcut);
  }
  painter->setPen(textColor);
  painter->drawText(textRect, flags | Qt::AlignLeft, label);
  painter->drawText(textRect, flags | Qt::AlignRight, shortcut);
  if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
    QStyleOption arrow(*option);
    // Eight pixels wide from 14 before the right edge, the arrow stays within the free right
    // column and clear of the shortcut.
    arrow.rect = QRect(r.right() - 14, r.top() + (r.height() - 8) / 2, 8, 8);
    QProxyStyle::drawPrimitive(PE_IndicatorArrowRight, &arrow, painter, widget);
  }
  painter->restore();
}

}  // namespace quarn::shell
