/*
 * Puts two callbacks around in-place label editing: one is asked before an editor opens, the other
 * before the typed text reaches the model.
 */
#include "LabelDelegate.h"

#include <QLineEdit>
#include <QModelIndex>
#include <QString>

#include <utility>

namespace quarn::shell {

namespace {

constexpr int kMaxReaderName = 24;

}  // namespace

CLabelDelegate::CLabelDelegate(std::function<bool(const QModelIndex&)> canEdit,
                               std::function<bool(const QModelIndex&, const QString&)> endEdit, QObject* parent)
  : CCutTextTipDelegate(parent), m_canEdit(std::move(canEdit)), m_endEdit(std::move(endEdit))
{
}

QWidget* CLabelDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
  // Returning null keeps the view from opening an editor. The callback is called unchecked, so an
  // empty one throws std::bad_function_call.
  if (!m_canEdit(index))
    return nullptr;
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (auto* line = qobject_cast<QLineEdit*>(editor))
    line->setMaxLength(kMaxReaderName);
  return editor;
}

void CLabelDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
  auto* line = qobject_cast<QLineEdit*>(editor);
  // The callback runs first; when it returns false, the model keeps its old text.
  if (line && m_endEdit(index, line->text()))
    model->setData(index, line->text());
}

}  // namespace quarn::shell
