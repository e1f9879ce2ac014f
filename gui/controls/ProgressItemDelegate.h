// Paints the progress or busy bar of a list cell from the cell's progress roles.
#pragma once

#include "gui/controls/CutTextTipDelegate.h"

class ProgressItemDelegate : public CCutTextTipDelegate {
  Q_OBJECT

public:
  // Roles on the progress column's cells; the owner's own roles stay untouched.
  enum Role { PositionRole = Qt::UserRole + 0x400, MinimumRole, MaximumRole, ModeRole };

  using CCutTextTipDelegate::CCutTextTipDelegate;
  void SetProgressColumn(int column) { m_column = column; }
  int ProgressColumn() const { return m_column; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Rows leave room for a bar of a readable height.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // A text cut short by its column (a reader's comment, say) shows whole as the cell's tool tip.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

private:
  int m_column = -1;
};
