// CLabelDelegate: the reader view's tree labels are edited only where canEdit allows, with at
// most a reader name's length; endEdit says whether the label takes the text typed.
#pragma once

#include <QStyledItemDelegate>

#include <functional>

class QAbstractItemModel;
class QModelIndex;
class QString;
class QStyleOptionViewItem;
class QWidget;

namespace quarn::shell {

class CLabelDelegate : public QStyledItemDelegate {
public:
  CLabelDelegate(std::function<bool(const QModelIndex&)> canEdit,
                 std::function<bool(const QModelIndex&, const QString&)> endEdit, QObject* parent);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
  std::function<bool(const QModelIndex&)> m_canEdit;
  std::function<bool(const QModelIndex&, const QString&)> m_endEdit;
};

}  // namespace quarn::shell
