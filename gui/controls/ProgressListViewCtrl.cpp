/*
 * A flat list that keeps each row's progress in roles on the model's progress column, where the
 * delegate reads it to paint. The setters write through the model, whose change notices bring the
 * repaint. One timer moves all busy blocks: SetItemMode starts it, and AdvanceBusyRows stops it
 * when no busy row is left. Set the column first, then a row's mode, then its position.
 */
#include "gui/controls/ProgressListViewCtrl.h"

#include "gui/controls/ProgressGeometry.h"
#include "gui/controls/ProgressItemDelegate.h"

using namespace quarn::progress;

CProgressListViewCtrl::CProgressListViewCtrl(QWidget* parent)
  : QTreeView(parent), m_delegate(new ProgressItemDelegate(this))
{
  setItemDelegate(m_delegate);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_timer.setInterval(kBusyInterval);
  connect(&m_timer, &QTimer::timeout, this, &CProgressListViewCtrl::AdvanceBusyRows);
}

CProgressListViewCtrl::~CProgressListViewCtrl() = default;

void CProgressListViewCtrl::SetProgressColumn(int column)
{
  m_delegate->SetProgressColumn(column);
  viewport()->update();
}

int CProgressListViewCtrl::ProgressColumn() const
{
  return m_delegate->ProgressColumn();
}

// Without a model or a progress column the index is invalid; the setters then do nothing, ItemPos
// gives -1 and ItemMode 0.
QModelIndex CProgressListViewCtrl::Cell(int row) const
{
  return model() && ProgressColumn() >= 0 ? model()->index(row, ProgressColumn()) : QModelIndex();
}

int CProgressListViewCtrl::ItemPos(int row) const
{
  const QModelIndex cell = Cell(row);
  const QVariant position = cell.data(ProgressItemDelegate::PositionRole);
  return position.isValid() ? position.toInt() : -1;
}

int CProgressListViewCtrl::ItemMode(int row) const
{
  return Cell(row).data(ProgressItemDelegate::ModeRole).toInt();
}

void CProgressListViewCtrl::SetItemRange(int row, int minimum, int maximum)
{
  const QModelIndex cell = Cell(row);
  if (!cell.isValid())
    return;
  model()->setData(cell, minimum, ProgressItemDelegate::MinimumRole);
  model()->setData(cell, maximum, ProgressItemDelegate::MaximumRole);
  // A position of 80 under a new maximum of 50 is stored as 50. Busy rows are left out because
  // their position is a percentage that may pass 100.
  if (ItemMode(row) != ModeBusy && ItemPos(row) > maximum)
    model()->setData(cell, maximum, ProgressItemDelegate::PositionRole);
}

void CProgressListViewCtrl::SetItemPos(int row, int position)
{
  const QModelIndex cell = Cell(row);
  // Only progress rows take a position, so a late update cannot disturb a busy block.
  if (!cell.isValid() || ItemMode(row) != ModeProgress)
    return;
  const QVariant maximum = cell.data(ProgressItemDelegate::MaximumRole);
  // A position beyond the end shows a full bar and is kept as the end.
  if (maximum.isValid() && position > maximum.toInt())
    position = maximum.toInt();
  model()->setData(cell, position, ProgressItemDelegate::PositionRole);
}

void CProgressListViewCtrl::SetItemMode(int row, int mode)
{
  const QModelIndex cell = Cell(row);
  // Setting the same mode again returns early and so keeps the current position instead of
  // resetting it to 0.
  if (!cell.isValid() || cell.data(ProgressItemDelegate::ModeRole) == QVariant(mode))
    return;
  model()->setData(cell, mode, ProgressItemDelegate::ModeRole);
  model()->setData(cell, 0, ProgressItemDelegate::PositionRole);
  if (mode == ModeBusy && !m_timer.isActive())
    m_timer.start();
}

int CProgressListViewCtrl::InnerWidth() const
{
  // Only the width matters; the height of 20 is a filler.
  return InnerRect(QRect(0, 0, columnWidth(ProgressColumn()), 20)).width();
}

void CProgressListViewCtrl::AdvanceBusyRows()
{
  bool busy = false;
  const int width = InnerWidth();
  // The model and its row count are asked anew for each row, since setData notifies listeners that
  // may change them.
  for (int row = 0; model() && row < model()->rowCount(); ++row) {
    if (ItemMode(row) != ModeBusy)
      continue;
    busy = true;
    model()->setData(Cell(row), AdvanceBusy(ItemPos(row), width), ProgressItemDelegate::PositionRole);
  }
  if (!busy)
    m_timer.stop();
}
