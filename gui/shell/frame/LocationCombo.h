// CLocationCombo: the reader view's drop-down list of locations. Each row shows an entry of
// the locations (CReaderLocations) with its image, indented by its depth, and knows the
// entry's index; the rows are filled, emptied and moved without the list telling anyone. Its
// list drops below the box (above it only where the screen has no room below), the box and
// the list together at most kDropHeight high.
#pragma once

#include <QComboBox>

#include <functional>

class QIcon;
class QString;
class QWidget;

namespace quarn::shell {

class CReaderLocations;

class CLocationCombo : public QComboBox {
  Q_OBJECT
public:
  static constexpr int kDropHeight = 300;

  explicit CLocationCombo(QWidget* parent);
  void showPopup() override;

  // One row an entry, in order; image gives the icon of an entry's image index.
  void Fill(const CReaderLocations& locations, const std::function<QIcon(int)>& image);
  // No rows.
  void Empty();
  // The entry a row shows; -1 for no row.
  int EntryAt(int row) const;
  // The row that shows the entry; -1 when none does.
  int RowOf(int entry) const;
  // Makes the row current.
  void SetRow(int row);
  // Makes the row of the entry current; nothing when no row shows it.
  void ShowEntry(int entry);
  // The entry's row shows its text and icon anew.
  void Rename(int entry, const QString& text, const QIcon& icon);
};

}  // namespace quarn::shell
