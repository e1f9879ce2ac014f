/*
 * Draws one chosen column as a bar and leaves the other cells to the standard painting. The cell's
 * roles are gathered into a ProgressState, and ProgressGeometry turns that into rectangles, so no
 * bar arithmetic is done here.
 */
#include "gui/controls/ProgressItemDelegate.h"

#include "gui/controls/ProgressGeometry.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyle>

#include <algorithm>

using namespace quarn::progress;

void ProgressItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
  if (index.column() != m_column || m_column < 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const bool enabled = option.state & QStyle::State_Enabled;
  const QPalette& colours = option.palette;
  painter->fillRect(option.rect, colours.color(enabled ? QPalette::Base : QPalette::Button));
  const QVariant mode = index.data(ModeRole);
  if (!mode.isValid())
    return;
  // A role that is not set reads as 0, so a progress cell with no range counts as 0 to 0 and is
  // drawn full.
  ProgressState state{index.data(PositionRole).toInt(), index.data(MinimumRole).toInt(),
                      index.data(MaximumRole).toInt(), mode.toInt()};
  if (state.position < 0 || state.mode == ModeNone)
    return;
  const QRect frame = FrameRect(option.rect);
  // The view uses one painter for many cells, so the pen and brush are put back at the end.
  painter->save();
  painter->setPen(colours.color(QPalette::Mid));
  painter->setBrush(colours.color(QPalette::Base));
  painter->drawRect(frame.adjusted(0, 0, -1, -1));
  // Light lines over the bottom and right edges make the frame look sunken.
  painter->setPen(colours.color(QPalette::Light));
  painter->drawLine(frame.bottomLeft() + QPoint(1, 0), frame.bottomRight());
  painter->drawLine(frame.topRight() + QPoint(0, 1), frame.bottomRight());
  const BarPieces pieces = BarGeometry(InnerRect(option.rect), state);
  const QColor bar = colours.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
  if (!pieces.first.isEmpty())
    painter->fillRect(pieces.first, bar);
  if (!pieces.second.isEmpty())
    painter->fillRect(pieces.second, bar);
  painter->restore();
}

QSize ProgressItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Frame and insets take 7 pixels of the height: a font 16 high gives a row of at least 24 and a
  // bar of 17.
  size.setHeight(std::max(size.height(), option.fontMetrics.height() + 8));
  return size;
}

// The bar's column skips the cut-text check but still shows a tool tip the cell has of its own.
bool ProgressItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
  // The bar's cell has no text to cut.
  if (index.column() == m_column)
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  return CCutTextTipDelegate::helpEvent(event, view, option, index);
}
