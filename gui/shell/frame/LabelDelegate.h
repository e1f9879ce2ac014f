// CLabelDelegate: the reader view's tree labels are edited only where canEdit allows, with at
// most a reader name's length; endEdit says whether the label takes the text typed. A label
// cut short by the tree's edge shows whole as its tool tip.
#pragma once

#include "gui/controls/CutTextTipDelegate.h"

#include <functional>

class QAbstractItemModel;
class QModelIndex;
class QString;
class QStyleOptionViewItem;
class QWidget;

namespace quarn::shell {

class CLabelDelegate : public CCutTextTipDelegate {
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
