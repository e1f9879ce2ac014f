/*
 * Keeps a combo box in step with a list of locations. Filling stores each entry's index and indent
 * as item data on its row, and lookups between rows and entries read that index back. Filling,
 * emptying and selecting from code block the box's signals, so listeners hear of the user's
 * choices only.
 */
#include "LocationCombo.h"

#include "IndentDelegate.h"
#include "ReaderLocations.h"

#include <QAbstractItemView>
#include <QIcon>
#include <QSignalBlocker>
#include <QString>
#include <QVariant>

#include <algorithm>

namespace quarn::shell {

namespace {

constexpr int kEntryRole = Qt::UserRole;
constexpr int kIndentRole = Qt::UserRole + 1;

}  // namespace

CLocationCombo::CLocationCombo(QWidget* parent) : QComboBox(parent)
{
  setObjectName(QStringLiteral("locations"));
  // A drop-down list: styles whose lists open over the current entry put another location
  // under the pointer that opened it, and a second click picks it.
  setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  setItemDelegate(new CIndentDelegate(kIndentRole, this));
}

void CLocationCombo::showPopup()
{
  // An empty list hints -1; the floor of 1 keeps the division below valid.
  const int row = std::max(1, view()->sizeHintForRow(0));
  // A box 24 high with rows of 18 shows (300 - 24) / 18 = 15 rows.
  setMaxVisibleItems(std::max(1, (kDropHeight - height()) / row));
  QComboBox::showPopup();
}

void CLocationCombo::Fill(const CReaderLocations& locations, const std::function<QIcon(int)>& image)
{
  const QSignalBlocker blocker(this);
  clear();
  for (int index = 0; index < locations.Count(); ++index) {
    const CReaderLocations::Location& location = locations.At(index);
    addItem(image(location.item.image), location.text);
    // The list was just cleared, so the appended row's number equals index.
    setItemData(index, index, kEntryRole);
    setItemData(index, location.indent, kIndentRole);
  }
}

void CLocationCombo::Empty()
{
  const QSignalBlocker blocker(this);
  clear();
}

int CLocationCombo::EntryAt(int row) const
{
  // Without the check, row -1 would read as entry 0, since an invalid QVariant converts to 0.
  return row >= 0 ? itemData(row, kEntryRole).toInt() : -1;
}

int CLocationCombo::RowOf(int entry) const
{
  for (int row = 0; row < count(); ++row)
    if (itemData(row, kEntryRole).toInt() == entry)
      return row;
  return -1;
}

void CLocationCombo::SetRow(int row)
{
  const QSignalBlocker blocker(this);
  setCurrentIndex(row);
}

void CLocationCombo::ShowEntry(int entry)
{
  if (const int row = RowOf(entry); row >= 0)
    SetRow(row);
}

void CLocationCombo::Rename(int entry, const QString& text, const QIcon& icon)
{
  const int row = RowOf(entry);
  if (row < 0)
    return;
  setItemText(row, text);
  setItemIcon(row, icon);
}

}  // namespace quarn::shell
