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

inline void AddCutTexts(QTreeView* view, const QModelIndex& parent, QStringList& cut)
{
  struct Probe : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
  } probe;
  QAbstractItemModel* model = view->model();
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  for (int row = 0; row < model->rowCount(parent); ++row) {
    for (int column = 0; column < model->columnCount(parent); ++column) {
      if (view->isColumnHidden(column) || view->columnWidth(column) <= 0)
        continue;
      const QModelIndex index = model->index(row, column, parent);
      QStyleOptionViewItem option;
      option.initFrom(view);
      option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
      option.rect = view->visualRect(index);
      probe.initStyleOption(&option, index);
      if (option.text.isEmpty() || view->isFirstColumnSpanned(row, parent))
        continue;
      const QRect text = view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
      if (option.fontMetrics.horizontalAdvance(option.text) > text.width() - 2 * margin)
        cut << option.text;
    }
    AddCutTexts(view, model->index(row, 0, parent), cut);
  }
}

// The texts of every row, the rows below other rows too; a row spanning the list is left out.
inline QStringList CutTexts(QTreeView* view)
{
  QStringList cut;
  if (view->model())
    AddCutTexts(view, QModelIndex(), cut);
  return cut;
}

}  // namespace quarn::test
