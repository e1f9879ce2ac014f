/*
 * Draws and drives a list of categories and their items, with at most one live editor, placed in
 * the value cell of the current row. Adding, removing and expanding go through Rebuild, which
 * closes the editor, renews the rows and restores the selection; a move to another row reaches
 * currentChanged, which closes the old editor and opens the next. m_editorItem and m_editorRow tie
 * the editor to its row, so CloseEditor has to run before rows move or items go. Items report back
 * through NotifyChanged and NotifyClamped, which become signals.
 */
#include "gui/controls/PropertyListCtrl.h"

#include "gui/controls/PropertyCombo.h"
#include "gui/controls/PropertyDate.h"
#include "gui/controls/PropertyEdit.h"
#include "gui/controls/PropertyHyperLink.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kBoxColumnWidth = 20;
// The page keys move by this fixed count, whatever number of rows the viewport shows.
constexpr int kPageRows = 5;

}  // namespace

CPropertyListCtrl::CPropertyListCtrl(QWidget* parent) : QTreeView(parent), m_model(new PropertyListModel(this))
{
  setModel(m_model);
  // The tree's own branches and indentation are switched off because drawRow paints the expand
  // mark and the indent itself.
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  QHeaderView* top = header();
  top->setSectionsMovable(false);
  top->setSectionsClickable(false);
  // The header's minimum applies to every section, so it has to allow the narrow box column; the
  // handler below keeps the other columns wider.
  top->setMinimumSectionSize(kBoxColumnWidth);
  top->setSectionResizeMode(PropertyListModel::ColumnBox, QHeaderView::Fixed);
  top->resizeSection(PropertyListModel::ColumnBox, kBoxColumnWidth);
  top->setStretchLastSection(true);
  // Resizing from here fires the signal again, but then with size 30, which fails the test and
  // ends the recursion.
  connect(top, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    if (section != PropertyListModel::ColumnBox && size < 30)
      header()->resizeSection(section, 30);
  });
  const QPalette colours = palette();
  // The position in this list is the index that SetColor takes, so the order matters.
  m_colours = {colours.color(QPalette::Base),
               colours.color(QPalette::Text),
               colours.color(QPalette::Base),
               colours.color(QPalette::Text),
               colours.color(QPalette::Base),
               colours.color(QPalette::ToolTipBase),
               colours.color(QPalette::Button),
               colours.color(QPalette::Disabled, QPalette::Text),
               colours.color(QPalette::Disabled, QPalette::Text)};
}

CPropertyListCtrl::~CPropertyListCtrl()
{
  // The items go with the model, while the view can still follow its reset.
  m_editorItem = nullptr;
  // Deleted here rather than by QObject parenting, which would act after this class's part of the
  // object is gone. With m_editorItem null, a CloseEditor during the reset returns early and does
  // not touch an item.
  delete m_model;
}

int CPropertyListCtrl::AddCategory(const QString& name, const QIcon& image, int value, bool expanded)
{
  PropertyCategory category;
  category.expanded = expanded;
  category.image = image;
  category.indent = image.isNull() ? 0 : iconSize().width() + style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  // An unset icon size has width -1, so with a frame width of 1 the sum is 0 and the fixed indent
  // is used.
  if (!image.isNull() && category.indent <= 0)
    category.indent = 18;
  category.name = name.left(CProperty::kMaxText);
  category.value = value;
  const int index = m_model->AddCategory(std::move(category));
  Rebuild();
  return index;
}

CProperty* CPropertyListCtrl::AddProperty(int category, const QString& name, int type)
{
  // An unknown category, like an unknown type below, adds nothing and gives null.
  if (!m_model->Category(category))
    return nullptr;
  std::unique_ptr<CProperty> item;
  switch (type) {
  case TypeEdit:
    item = std::make_unique<CPropertyEdit>(this, category, name);
    break;
  case TypeCombo:
    item = std::make_unique<CPropertyCombo>(this, category, name, false);
    break;
  case TypeDate:
    item = std::make_unique<CPropertyDate>(this, category, name, true);
    break;
  case TypeTime:
    item = std::make_unique<CPropertyDate>(this, category, name, false);
    break;
  case TypeMultiCombo:
    item = std::make_unique<CPropertyCombo>(this, category, name, true);
    break;
  case TypeHyperLink:
    item = std::make_unique<CPropertyHyperLink>(this, category, name);
    break;
  default:
    return nullptr;
  }
  // The model takes ownership, and the caller gets a borrowed pointer.
  CProperty* added = m_model->AddItem(std::move(item));
  Rebuild();
  return added;
}

void CPropertyListCtrl::RemoveCategory(int index)
{
  // Closed while the item and its row still exist, since CloseEditor calls the item and looks its
  // cell up by row number.
  CloseEditor();
  m_model->RemoveCategory(index);
  Rebuild();
}

void CPropertyListCtrl::DeleteAll()
{
  CloseEditor();
  // Makes currentChanged ignore the moves of the current row while the rows go, so no editor opens
  // on one of them.
  m_rebuilding = true;
  m_model->DeleteAll();
  m_rebuilding = false;
  viewport()->update();
}

std::pair<int, int> CPropertyListCtrl::GetSelection() const
{
  const PropertyRowData* row = m_model->Row(currentIndex().row());
  if (!row)
    return {-1, -1};
  // On a category row the item is negative, so the pair still names the category.
  return {row->category, row->item};
}

CProperty* CPropertyListCtrl::SelectedItem() const
{
  return m_model->Item(GetSelection().second);
}

void CPropertyListCtrl::Rebuild()
{
  // Remembered as category and item, not as a row number, because rebuilding can move the rows.
  const auto [category, item] = GetSelection();
  CloseEditor();
  m_rebuilding = true;
  m_model->RebuildRows();
  m_rebuilding = false;
  int row = m_model->RowOf(category, item);
  if (row < 0 && category >= 0)
    row = m_model->RowOf(category, -1);  // collapsed meanwhile
  if (row < 0 && m_model->rowCount() > 0)
    row = 0;
  // m_rebuilding is down again by now, so the selection can reach currentChanged and open an
  // editor in place of the one closed above.
  if (row >= 0)
    SelectRow(row);
  viewport()->update();
}

void CPropertyListCtrl::SetExpanded(int category, bool expanded)
{
  PropertyCategory* record = m_model->Category(category);
  if (!record)
    return;
  record->expanded = expanded;
  Rebuild();
}

void CPropertyListCtrl::ToggleCategory(int category)
{
  if (const PropertyCategory* record = m_model->Category(category))
    SetExpanded(category, !record->expanded);
}

void CPropertyListCtrl::SelectRow(int row)
{
  const QModelIndex index = m_model->index(row, PropertyListModel::ColumnName);
  if (!index.isValid())
    return;
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

void CPropertyListCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
  QTreeView::currentChanged(current, previous);
  if (m_rebuilding)
    return;
  // Closing comes first: OpenEditor overwrites m_editorItem and m_editorRow, and the old item
  // would then miss its EndEdit.
  CloseEditor();
  OpenEditor(current.row());
}

void CPropertyListCtrl::CloseEditor()
{
  CProperty* item = m_editorItem;
  // Cleared before EndEdit, which may notify the owner (a clamped number does); a handler that
  // leads back here then finds nothing to close twice.
  m_editorItem = nullptr;
  if (!item)
    return;
  // Comes before the widget is removed, because an edit item reads its last text from it.
  item->EndEdit();
  const QModelIndex cell = m_model->index(m_editorRow, PropertyListModel::ColumnValue);
  if (cell.isValid())
    setIndexWidget(cell, nullptr);
  m_editorRow = -1;
  m_model->ItemChanged(item);
}

void CPropertyListCtrl::OpenEditor(int row)
{
  const PropertyRowData* data = m_model->Row(row);
  // A message replaces the rows in paintEvent, so no editor may open over it.
  if (!data || data->kind != PropertyRowData::Item || !isEnabled() || !m_messageText.isEmpty())
    return;
  CProperty* item = m_model->Item(data->item);
  if (!item || item->IsReadOnly())
    return;
  QWidget* editor = item->CreateEditor(viewport());
  if (!editor)
    return;
  editor->setFont(font());
  // Recorded once an editor exists, so read-only items and those without an editor leave
  // CloseEditor nothing to do.
  m_editorItem = item;
  m_editorRow = row;
  setIndexWidget(m_model->index(row, PropertyListModel::ColumnValue), editor);
}

void CPropertyListCtrl::NotifyChanged(CProperty* item)
{
  m_model->ItemChanged(item);
  // Runs inside the item's own methods, which may go on using the item, so a directly connected
  // handler must not delete it.
  emit propertyChanged(item);
}

void CPropertyListCtrl::NotifyClamped(CProperty* item, const QString& typed)
{
  emit valueClamped(item, typed);
}

void CPropertyListCtrl::SetColumnCaptions(const QString& name, const QString& value)
{
  m_model->SetCaptions(name, value);
}

void CPropertyListCtrl::SetColumnWidths(int nameSetting, int valueWidth)
{
  m_nameSetting = nameSetting;
  m_valueWidth = valueWidth;
  // If the viewport has no usable width yet, ApplyColumnWidths returns early and this flag makes
  // the next resize try again.
  m_widthsSet = false;
  ApplyColumnWidths();
}

void CPropertyListCtrl::ApplyColumnWidths()
{
  const int width = viewport()->width() - kBoxColumnWidth;
  if (width <= 0)
    return;
  // By default the name column gets 11/20 of the space beside the box column, divided first: 410
  // gives 20 * 11 = 220.
  int name = (width / 20) * 11;
  if (m_nameSetting >= 0) {
    // As a percentage, 40 of a width of 300 gives 120; without StyleNamePercent the setting is in
    // pixels, and 400 would not fit into 300 and falls back to 150.
    name = (m_style & StyleNamePercent) ? width * m_nameSetting / 100 : m_nameSetting;
    if (name > width)
      name = width / 2;
  }
  // The value column needs no size here, since the last section stretches over the rest.
  header()->resizeSection(PropertyListModel::ColumnName, std::max(30, name));
  m_widthsSet = true;
}

void CPropertyListCtrl::resizeEvent(QResizeEvent* event)
{
  QTreeView::resizeEvent(event);
  // Other widths are applied once, so a column the user has dragged keeps its size on a resize,
  // while a percentage is worked out anew.
  if (!m_widthsSet || ((m_style & StyleNamePercent) && m_nameSetting >= 0))
    ApplyColumnWidths();
  if (m_style & StyleNamePercent)
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void CPropertyListCtrl::SetColor(int index, const QColor& colour)
{
  if (index < 0 || index >= ColourCount)
    return;
  m_colours[static_cast<size_t>(index)] = colour;
  viewport()->update();
}

void CPropertyListCtrl::SetEmptyText(const QString& text)
{
  m_emptyText = text;
  viewport()->update();
}

void CPropertyListCtrl::SetMessageText(const QString& text)
{
  m_messageText = text;
  // An open editor is a widget of its own and would stay visible on top of the message.
  if (!text.isEmpty())
    CloseEditor();
  viewport()->update();
}

void CPropertyListCtrl::SetStyle(int flags)
{
  m_style = flags;
  ApplyColumnWidths();
}

void CPropertyListCtrl::SetListSeparator(const QString& separator)
{
  m_separator = separator.isEmpty() ? QStringLiteral(";") : separator.left(4);
  // Cell texts with several choices are built with the separator while painting, so a repaint
  // renews them; an open combo box keeps the one it was created with.
  viewport()->update();
}

// ---- mouse and keyboard ----

void CPropertyListCtrl::mousePressEvent(QMouseEvent* event)
{
  const QModelIndex index = indexAt(event->position().toPoint());
  const PropertyRowData* row = m_model->Row(index.row());
  if (row && row->item < 0 && event->position().x() < columnViewportPosition(0) + columnWidth(0) - 1) {
    // Selected before toggling, because the row number belongs to the present layout; the Rebuild
    // behind the toggle then restores this category as the selection.
    SelectRow(index.row());
    ToggleCategory(row->category);
    setFocus();
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
  // The press may have opened an editor, but the focus goes to the list so that the next keys
  // arrive in keyPressEvent.
  setFocus();
}

void CPropertyListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
  const PropertyRowData* row = m_model->Row(indexAt(event->position().toPoint()).row());
  // Here the whole category row counts, not just its box.
  if (row && row->item < 0) {
    ToggleCategory(row->category);
    event->accept();
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

void CPropertyListCtrl::keyPressEvent(QKeyEvent* event)
{
  const int current = currentIndex().row();
  const PropertyRowData* row = m_model->Row(current);
  const bool onCategory = row && row->item < 0;
  CProperty* item = row && !onCategory ? m_model->Item(row->item) : nullptr;
  const int key = event->key();
  const int last = m_model->rowCount() - 1;
  // Movement keys just set a target, which the end of the method clamps and selects. With 10 rows,
  // Page Down on row 7 asks for 12 and gets 9.
  int target = current;
  auto focusEditor = [&](bool forwardKey) {
    if (!item)
      return;
    item->FocusEditor();
    // An item without an open editor leaves the focus on the list; the test below then keeps the
    // key from being sent back here in a loop.
    QWidget* focus = QApplication::focusWidget();
    // The key that moved the focus is the first character typed into the editor.
    if (forwardKey && focus && focus != this && !event->text().isEmpty()) {
      QKeyEvent copy(event->type(), key, event->modifiers(), event->text());
      QApplication::sendEvent(focus, &copy);
    }
  };
  switch (key) {
  case Qt::Key_Space:
    if (onCategory)
      ToggleCategory(row->category);
    else
      focusEditor(false);
    break;
  case Qt::Key_Right:
    if (onCategory)
      SetExpanded(row->category, true);
    else
      focusEditor(false);
    break;
  case Qt::Key_Left:
    if (onCategory)
      SetExpanded(row->category, false);
    break;
  case Qt::Key_Up:
    target = current - 1;
    break;
  case Qt::Key_Down:
    target = current + 1;
    break;
  case Qt::Key_PageUp:
    target = current - kPageRows;
    break;
  case Qt::Key_PageDown:
    target = current + kPageRows;
    break;
  case Qt::Key_Home:
    target = 0;
    break;
  case Qt::Key_End:
    target = last;
    break;
  default:
    // Digits and letters are kept from the base class, which would start its keyboard search; on a
    // category they do nothing.
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
      if (!onCategory)
        focusEditor(true);
      break;
    }
    QTreeView::keyPressEvent(event);
    return;
  }
  event->accept();
  // An empty list has last = -1, and std::clamp must not get an upper bound below its lower one.
  if (last < 0)
    return;
  target = std::clamp(target, 0, last);
  if (target != current)
    SelectRow(target);
}

// ---- painting ----

void CPropertyListCtrl::paintEvent(QPaintEvent* event)
{
  // Without categories, or while a message is set, the rows give way to a plain background with
  // one centred text.
  if (m_model->CategoryCount() > 0 && m_messageText.isEmpty()) {
    QTreeView::paintEvent(event);
    return;
  }
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Colour(ColourWindow));
  if (m_style & StyleStriped) {
    // Stripes of 2 pixels with gaps of 2, starting with a gap.
    for (int y = 2; y < viewport()->height(); y += 4)
      painter.fillRect(0, y, viewport()->width(), 2, Colour(ColourStripe));
  }
  QFont verdana(QStringLiteral("Verdana"), 12);
  painter.setFont(verdana);
  // A message wins over the empty text when both could be shown.
  const bool message = !m_messageText.isEmpty();
  painter.setPen(Colour(message ? ColourMessageText : ColourEmptyText));
  painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextSingleLine, message ? m_messageText : m_emptyText);
}

// Paints the row without the base class or a delegate, so the order counts: backgrounds first,
// then the highlight of the name, the grid lines over both, and at last icon, mark and texts.
void CPropertyListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
  const PropertyRowData* row = m_model->Row(index.row());
  if (!row)
    return;
  const QRect line = option.rect;
  const bool enabled = isEnabled();
  const QPalette& colours = palette();
  const QColor face = colours.color(QPalette::Button);
  const QColor grey = colours.color(QPalette::Disabled, QPalette::Text);
  const int x0 = columnViewportPosition(PropertyListModel::ColumnBox);
  const QRect box(x0, line.top(), columnWidth(PropertyListModel::ColumnBox), line.height());
  const QRect name(columnViewportPosition(PropertyListModel::ColumnName), line.top(),
                   columnWidth(PropertyListModel::ColumnName), line.height());
  const QRect value(columnViewportPosition(PropertyListModel::ColumnValue), line.top(),
                    columnWidth(PropertyListModel::ColumnValue), line.height());
  const bool category = row->item < 0;
  const CProperty* item = category ? nullptr : m_model->Item(row->item);
  const PropertyCategory* record = const_cast<PropertyListModel*>(m_model)->Category(row->category);
  if (!record || (!category && !item))
    return;

  // While the list is disabled, the palette's face and grey replace the colours given to SetColor
  // for backgrounds and texts.
  const QColor back = !enabled ? face : Colour(category ? ColourCategoryBack : ColourItemBack);
  const QColor text = !enabled ? grey : Colour(category ? ColourCategoryText : ColourItemText);
  painter->fillRect(box, enabled ? colours.color(QPalette::Base) : face);
  painter->fillRect(name, back);
  painter->fillRect(value, back);
  if (value.right() < line.right())
    painter->fillRect(QRect(QPoint(value.right() + 1, line.top()), line.bottomRight()), colours.color(QPalette::Base));

  const bool selected = selectionModel()->isSelected(index);
  QColor nameText = text;
  if (selected) {
    // An editor inside the list counts as focus too, so the highlight stays active while the user
    // types.
    const bool focused = hasFocus() || isAncestorOf(QApplication::focusWidget());
    const QPalette::ColorGroup group = focused ? QPalette::Active : QPalette::Inactive;
    painter->fillRect(name, colours.color(group, QPalette::Highlight));
    nameText = colours.color(group, QPalette::HighlightedText);
  }

  painter->setPen(Colour(ColourGrid));
  painter->drawLine(name.left(), line.bottom(), value.right(), line.bottom());
  painter->drawLine(name.right(), line.top(), name.right(), line.bottom());
  painter->drawLine(value.right(), line.top(), value.right(), line.bottom());
  painter->setPen(colours.color(QPalette::Mid));
  painter->drawLine(box.right(), line.top(), box.right(), line.bottom());

  QRect nameBox = name.adjusted(2, 0, -2, 0);
  const QIcon& image = category ? record->image : item->Image();
  if (!image.isNull()) {
    // At most 16 pixels and centred, so a row of 20 leaves 2 above the icon; lower rows shrink it
    // to fit.
    const int side = std::min(16, line.height() - 2);
    image.paint(painter, QRect(nameBox.left(), line.top() + (line.height() - side) / 2, side, side));
  }
  // Items take the indent of their category, so the names within one category start at the same
  // place.
  nameBox.setLeft(nameBox.left() + record->indent);

  QFont font = painter->font();
  if (category) {
    // A one-pixel outline of width 8 covers 9 pixels, hence the 9 in the centring: in a column of
    // 20 the mark starts 5 from the left.
    const QRect mark(box.left() + (box.width() - 9) / 2, line.top() + (line.height() - 9) / 2, 8, 8);
    painter->setPen(colours.color(QPalette::Dark));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(mark);
    painter->setPen(colours.color(QPalette::Text));
    painter->drawLine(mark.left() + 2, mark.center().y(), mark.right() - 2, mark.center().y());
    // The horizontal stroke alone is a minus; this one makes it a plus for a collapsed category.
    if (row->kind == PropertyRowData::CollapsedCategory)
      painter->drawLine(mark.center().x(), mark.top() + 2, mark.center().x(), mark.bottom() - 2);
    font.setBold(true);
  }
  // Confines the bold font and the highlight's text colour to the name; the value below is drawn
  // with the painter's former font.
  painter->save();
  painter->setFont(font);
  painter->setPen(nameText);
  const QString label = category ? record->name : item->Name();
  painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetrics(font).elidedText(label, Qt::ElideRight, nameBox.width()));
  painter->restore();

  // An open editor covers the value cell, so the text is drawn just when there is none.
  if (item && !indexWidget(m_model->index(index.row(), PropertyListModel::ColumnValue))) {
    // The last pixel row is left out to keep clear of the grid line.
    const QRect cell = value.adjusted(5, 0, -2, -1);
    painter->setPen(item->IsReadOnly() ? grey : text);
    painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(item->DisplayText(), Qt::ElideRight, cell.width()));
  }
}
