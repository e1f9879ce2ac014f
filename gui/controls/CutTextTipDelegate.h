// CCutTextTipDelegate: an item delegate under which a cell's text that is cut short by its
// cell (a column too narrow, a tree as narrow as its pane with the item deep in it) shows
// whole as the cell's tool tip, unless the cell has a tool tip of its own: what the
// platform's trees do, and its lists with info tips.
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

class CCutTextTipDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The cell's text when the cell shows it cut now; empty when it shows it whole.
  QString CutText(const QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
