/*
 * Runs a drop-down list in one of two modes: in check mode items are ticked while the list stays
 * open, in plain mode one item is chosen. The ticks live in the model under CheckStateRole, and
 * m_current is the item the keys act on. Keys reach HandleKey() from keyPressEvent() or, from the
 * open list, through eventFilter(), which also turns mouse presses into Toggle(). The closed box
 * is painted from GetText(), so a change of ticks needs an update() to show.
 */
#include "gui/controls/CheckComboBox.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QStylePainter>

#include <algorithm>

CCheckComboBox::CCheckComboBox(QWidget* parent) : QComboBox(parent), m_model(new QStandardItemModel(this))
{
  setModel(m_model);
  // A plain item delegate draws the check boxes; the style's menu delegate would not.
  auto* list = new QListView(this);
  setView(list);
  list->setItemDelegate(new QStyledItemDelegate(list));
  list->viewport()->installEventFilter(this);
  list->installEventFilter(this);
  // In check mode the combo box's own index does not steer m_current; SetCurSel(), Toggle() and
  // HandleKey() set it.
  connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!m_checkMode)
      m_current = index;
  });
  SetCheckMode(true, false);
}

CCheckComboBox::~CCheckComboBox() = default;

int CCheckComboBox::AddItem(const QString& text, int value)
{
  auto* item = new QStandardItem(text);
  item->setData(value, kValueRole);
  // Without ItemIsUserCheckable the delegate does not react to clicks or Space on a box, so ticks
  // change through SetCheck().
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  if (m_checkMode)
    item->setData(Qt::Unchecked, Qt::CheckStateRole);
  m_model->appendRow(item);
  return m_model->rowCount() - 1;
}

bool CCheckComboBox::GetCheck(int index) const
{
  const QStandardItem* item = m_model->item(index);
  return item && item->data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

void CCheckComboBox::SetCheck(int index, bool checked)
{
  QStandardItem* item = m_model->item(index);
  if (!item)
    return;
  item->setData(checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
  update();
}

int CCheckComboBox::GetValue(int index) const
{
  const QStandardItem* item = m_model->item(index);
  return item ? item->data(kValueRole).toInt() : 0;
}

void CCheckComboBox::SetCurSel(int index)
{
  m_current = (index >= 0 && index < count()) ? index : -1;
  setCurrentIndex(m_current);
  update();
}

void CCheckComboBox::ResetContent()
{
  m_model->clear();
  m_current = -1;
  update();
}

void CCheckComboBox::SetCheckMode(bool checkMode, bool flat)
{
  m_checkMode = checkMode;
  m_flat = flat;
  setFrame(!flat);
  for (int row = 0; row < m_model->rowCount(); ++row) {
    QStandardItem* item = m_model->item(row);
    // Ticks already present survive a repeated call; leaving check mode removes them, so a later
    // return starts with empty boxes.
    if (checkMode && !item->data(Qt::CheckStateRole).isValid())
      item->setData(Qt::Unchecked, Qt::CheckStateRole);
    if (!checkMode)
      item->setData(QVariant(), Qt::CheckStateRole);
  }
  update();
}

void CCheckComboBox::SetListSeparator(const QString& separator)
{
  m_separator = separator.isEmpty() ? QStringLiteral(";") : separator.left(4);
  update();
}

QString CCheckComboBox::GetText(int size) const
{
  if (!m_checkMode)
    return (m_current >= 0 && m_current < count()) ? itemText(m_current).left(size - 1) : QString();
  QString text;
  for (int row = 0; row < count(); ++row) {
    if (!GetCheck(row))
      continue;
    // For size 10, separator ";" and ticked items abc, defg and hi: abc grows to 5 characters with
    // separator and blank, defg fits because 5 + 4 is below 10, and hi is left out whole because 9
    // + 2 is not.
    if (!text.isEmpty() && text.size() < size - 3)
      text += m_separator + QLatin1Char(' ');
    const QString item = itemText(row);
    if (text.size() + item.size() < size)
      text += item;
  }
  return text.isEmpty() ? m_noneText.left(size - 1) : text;
}

bool CCheckComboBox::IsPopupVisible() const
{
  return view()->isVisible();
}

void CCheckComboBox::showPopup()
{
  QComboBox::showPopup();
  // The popup's own filters may have been installed after ours: ours must see the list's
  // clicks and keys first (installing again moves a filter to the front).
  view()->viewport()->installEventFilter(this);
  view()->installEventFilter(this);
  // Toggle() moves m_current without the combo box's index, so the list is put on m_current here.
  if (m_current >= 0)
    view()->setCurrentIndex(m_model->index(m_current, 0));
}

void CCheckComboBox::hidePopup()
{
  QComboBox::hidePopup();
}

void CCheckComboBox::Toggle(int index)
{
  if (index < 0 || index >= count())
    return;
  m_current = index;
  SetCheck(index, !GetCheck(index));
  emit checkToggled(index);
}

void CCheckComboBox::CloseAndFocusParent()
{
  hidePopup();
  if (parentWidget())
    parentWidget()->setFocus();
}

bool CCheckComboBox::HandleKey(int key)
{
  const bool open = IsPopupVisible();
  switch (key) {
  case Qt::Key_Up:
  case Qt::Key_Left:
  case Qt::Key_Down:
  case Qt::Key_Right: {
    const int step = (key == Qt::Key_Up || key == Qt::Key_Left) ? -1 : 1;
    // Movement stops at the ends: with 3 items and m_current 2, Down gives clamp(3, 0, 2) = 2.
    // From -1 both directions lead to item 0. The inner max keeps the upper bound from falling
    // below the lower one when the list is empty.
    const int next = std::clamp(m_current + step, 0, std::max(0, count() - 1));
    if (count() > 0) {
      m_current = next;
      setCurrentIndex(next);
      if (open)
        view()->setCurrentIndex(m_model->index(next, 0));
    }
    update();
    return true;
  }
  case Qt::Key_Space:
    if (!open) {
      showPopup();
    } else if (m_checkMode && m_current >= 0) {
      Toggle(m_current);
      view()->viewport()->update();
    } else {
      CloseAndFocusParent();
    }
    return true;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    if (!open)
      showPopup();
    else
      CloseAndFocusParent();
    return true;
  default:
    return false;
  }
}

void CCheckComboBox::keyPressEvent(QKeyEvent* event)
{
  if (!HandleKey(event->key()))
    QComboBox::keyPressEvent(event);
}

void CCheckComboBox::focusOutEvent(QFocusEvent* event)
{
  QComboBox::focusOutEvent(event);
  update();
}

bool CCheckComboBox::eventFilter(QObject* watched, QEvent* event)
{
  QAbstractItemView* list = view();
  // In plain mode clicks go on to QComboBox, which selects the item and closes the list.
  if (watched == list->viewport() && m_checkMode) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
        event->type() == QEvent::MouseButtonDblClick) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex index = list->indexAt(mouse->position().toPoint());
      if (!index.isValid())
        return false;
      // The press toggles; its release (and a double click) must not close the list.
      if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        // The list's current row follows the click, so that Space acts on the same item next.
        list->setCurrentIndex(index);
        Toggle(index.row());
      }
      return true;
    }
  }
  if (watched == list && event->type() == QEvent::ShortcutOverride) {
    // The popup closes on Return already here; the key table below decides instead.
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      event->accept();
      return true;
    }
  }
  if (watched == list && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Space && m_checkMode) {
      // The list's current row counts here, not m_current, which may differ from it; Toggle() then
      // brings m_current to the same row.
      const QModelIndex index = list->currentIndex();
      if (index.isValid())
        Toggle(index.row());
      return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right)
      return HandleKey(key);
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      // The choice has to be taken over before HandleKey() closes the list. In check mode nothing
      // is left to take over, as each toggle has already changed its item.
      if (!m_checkMode && list->currentIndex().isValid()) {
        m_current = list->currentIndex().row();
        setCurrentIndex(m_current);
      }
      return HandleKey(key);
    }
  }
  return QComboBox::eventFilter(watched, event);
}

void CCheckComboBox::paintEvent(QPaintEvent*)
{
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.frame = !m_flat;
  // QComboBox would show the current item alone; this puts in the joined ticked items or, with
  // none ticked, m_noneText.
  option.currentText = GetText();
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect textArea = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // Shortened only once the text area is known, as its width depends on the style and the frame.
  option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, textArea.width());
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
