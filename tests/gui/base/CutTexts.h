// The texts a list shows cut (drawn with an ellipsis) at its present column widths, found
// the way the item delegate decides it: the text against the cell's text rectangle less the
// style's text margins.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace quarn::test {

inline QStringList CutTexts(QTreeView* view)
{
  struct Probe : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
  } probe;
  QStringList cut;
  QAbstractItemModel* model = view->model();
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  for (int row = 0; model && row < model->rowCount(); ++row) {
    for (int column = 0; column < model->columnCount(); ++column) {
      if (view->isColumnHidden(column) || view->columnWidth(column) <= 0)
        continue;
      const QModelIndex index = model->index(row, column);
      QStyleOptionViewItem option;
      option.initFrom(view);
      option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
      option.rect = view->visualRect(index);
      probe.initStyleOption(&option, index);
      if (option.text.isEmpty())
        continue;
      const QRect text = view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
      if (option.fontMetrics.horizontalAdvance(option.text) > text.width() - 2 * margin)
        cut << option.text;
    }
  }
  return cut;
}

}  // namespace quarn::test
