/*
 * Shifts each row's left edge right by its depth times 16 and leaves all drawing to the base
 * delegate, working on a copy of the option.
 */
#include "IndentDelegate.h"

#include <QModelIndex>
#include <QStyleOptionViewItem>

namespace quarn::shell {

CIndentDelegate::CIndentDelegate(int indentRole, QObject* parent)
  : QStyledItemDelegate(parent), m_indentRole(indentRole)
{
}

void CIndentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
  QStyleOptionViewItem indented(option);
  // setLeft keeps the right edge, so the row narrows: depth 2 takes 32 pixels off its width. A row
  // without the role gives 0 and stays unindented.
  indented.rect.setLeft(option.rect.left() + 16 * index.data(m_indentRole).toInt());
  QStyledItemDelegate::paint(painter, indented, index);
}

}  // namespace quarn::shell
