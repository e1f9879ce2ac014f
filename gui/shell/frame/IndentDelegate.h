// CIndentDelegate: the items of a list are drawn indented by the depth their role holds.
#pragma once

#include <QStyledItemDelegate>

class QModelIndex;
class QPainter;
class QStyleOptionViewItem;

namespace quarn::shell {

class CIndentDelegate : public QStyledItemDelegate {
public:
  // indentRole: the item role holding the depth; each step is 16 pixels.
  CIndentDelegate(int indentRole, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
  int m_indentRole;
};

}  // namespace quarn::shell
