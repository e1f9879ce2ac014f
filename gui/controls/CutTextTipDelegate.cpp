/*
 * Shows a cell's whole text as a tool tip when the cell is too narrow for it. helpEvent takes over
 * only for cells without a tool tip of their own, and CutText decides by measuring against the
 * style's text area.
 */
#include "gui/controls/CutTextTipDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyle>
#include <QString>
#include <QToolTip>

QString CCutTextTipDelegate::CutText(const QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
  if (!view || !index.isValid())
    return QString();
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  if (cell.text.isEmpty())
    return QString();
  const QStyle* style = view->style();
  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view);
  // The margin comes off both sides: with a text area of 100 pixels and a margin of 3, a text of
  // 94 pixels fits and one of 95 counts as cut.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &cell, view) + 1;
  return cell.fontMetrics.horizontalAdvance(cell.text) > textRect.width() - 2 * margin ? cell.text : QString();
}

bool CCutTextTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
  if (event && view && event->type() == QEvent::ToolTip && index.isValid() && !index.data(Qt::ToolTipRole).isValid()) {
    if (const QString text = CutText(view, option, index); !text.isEmpty()) {
      QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}
