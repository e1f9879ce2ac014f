#include "UsersListView.h"

#include "EmptyListText.h"
#include "RecordList.h"

#include "PageUsers.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace quarn::panes {

namespace {

// Rows, group headers too, with room for the 16-pixel images; widths from the texts.
class RowHeightDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), 20));
    return size;
  }
};

}  // namespace

CUsersListView::CUsersListView(CPageUsers& pane, QWidget* parent) : QTreeView(parent), m_pane(pane)
{
  SetUpRecordList(*this);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setStretchLastSection(false);
  setItemDelegate(new RowHeightDelegate(this));
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { m_pane.OnColumnClick(column); });
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    const int row = m_pane.Model().RowOf(index);
    if (row >= 0)
      m_pane.EditUser(row);
  });
}

void CUsersListView::ShowGroups(int groups)
{
  // Expanded while the layout is still pending (the view only notes them), laid out once,
  // then spanned: laying out asks of every row whether it spans, and once any row spans
  // that question makes and drops a persistent index per row.
  for (int group = 0; group < groups; ++group)
    expand(model()->index(group, 0));
  executeDelayedItemsLayout();
  for (int group = 0; group < groups; ++group)
    setFirstColumnSpanned(group, QModelIndex(), true);
}

void CUsersListView::paintEvent(QPaintEvent* event)
{
  if (!PaintEmptyListText(*this, m_pane.EmptyText()))
    QTreeView::paintEvent(event);
}

void CUsersListView::keyPressEvent(QKeyEvent* event)
{
  switch (event->key()) {
  case Qt::Key_Delete:
    if (m_pane.QueryCommand(7, 0, 0))
      m_pane.DoCommand(7, {}, 0);
    return;
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Space: {
    const int row = m_pane.Model().RowOf(currentIndex());
    if (row >= 0)
      m_pane.EditUser(row);
    break;
  }
  default:
    break;
  }
  QTreeView::keyPressEvent(event);
}

void CUsersListView::contextMenuEvent(QContextMenuEvent* event)
{
  std::unique_ptr<QMenu> menu(m_pane.BuildContextMenu(this));
  QAction* chosen = menu->exec(event->globalPos());
  if (chosen && chosen->data().isValid())
    m_pane.RunMenuCommand(chosen->data().toInt());
}

}  // namespace quarn::panes
