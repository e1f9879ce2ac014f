/*
 * Gives a tree view the look and selection of a flat table. It sets no model, and the clickable
 * titles by themselves do not turn on sorting.
 */
#include "RecordList.h"

#include <QFrame>
#include <QHeaderView>
#include <QTreeView>

namespace quarn::panes {

void SetUpRecordList(QTreeView& view)
{
  view.setRootIsDecorated(false);
  view.setUniformRowHeights(true);
  view.setSelectionMode(QAbstractItemView::ExtendedSelection);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setAllColumnsShowFocus(true);
  view.setItemsExpandable(false);
  view.setExpandsOnDoubleClick(false);
  view.setFrameShape(QFrame::StyledPanel);
  view.header()->setSectionsMovable(true);
  view.header()->setSectionsClickable(true);
}

}  // namespace quarn::panes
