// A two-column list of named values under collapsible categories, with an in-place editor
// on the selected item's value. Every change made through an editor is announced, at once,
// with propertyChanged.
#pragma once

#include "gui/controls/Property.h"
#include "gui/controls/PropertyListModel.h"

#include <QColor>
#include <QTreeView>

#include <array>
#include <utility>

class CPropertyListCtrl : public QTreeView {
  Q_OBJECT

public:
  // AddProperty types.
  enum Type { TypeEdit = 0, TypeCombo = 1, TypeDate = 2, TypeTime = 3, TypeMultiCombo = 4, TypeHyperLink = 5 };
  // SetStyle flags: bit 0 erases the empty list's background in two-pixel stripes, bit 1
  // sizes the name column as a percentage of the width.
  static constexpr int StyleStriped = 0x01;
  static constexpr int StyleNamePercent = 0x02;
  // SetColor indices.
  enum ColourIndex {
    ColourCategoryBack,
    ColourCategoryText,
    ColourItemBack,
    ColourItemText,
    ColourWindow,
    ColourStripe,
    ColourGrid,
    ColourEmptyText,
    ColourMessageText,
    ColourCount
  };

  explicit CPropertyListCtrl(QWidget* parent = nullptr);
  ~CPropertyListCtrl() override;

  int AddCategory(const QString& name, const QIcon& image = {}, int value = 0, bool expanded = true);
  // Null for an unknown type or category.
  CProperty* AddProperty(int category, const QString& name, int type);
  void RemoveCategory(int index);
  void DeleteAll();
  void Rebuild();
  // The selected row's category and item (item -1 on a category row; both -1 for none).
  std::pair<int, int> GetSelection() const;
  void SetExpanded(int category, bool expanded);

  void SetColumnCaptions(const QString& name, const QString& value);
  void SetColumnWidths(int nameSetting, int valueWidth);
  void SetColor(int index, const QColor& colour);
  void SetEmptyText(const QString& text);
  void SetMessageText(const QString& text);
  void SetStyle(int flags);
  // The separator that joins several checked choices (the owner's locale setting).
  void SetListSeparator(const QString& separator);
  QString ListSeparator() const { return m_separator; }

  PropertyListModel* Model() const { return m_model; }
  CProperty* SelectedItem() const;
  // Called by the items: forwards the change to the owner before returning.
  void NotifyChanged(CProperty* item);
  // Called by a number item that put a typed value into its range (after NotifyChanged).
  void NotifyClamped(CProperty* item, const QString& typed);

signals:
  void propertyChanged(CProperty* item);
  // A typed number outside the item's range became the nearest end of the range.
  void valueClamped(CProperty* item, const QString& typed);

protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
  void ToggleCategory(int category);
  void SelectRow(int row);
  void CloseEditor();
  void OpenEditor(int row);
  void ApplyColumnWidths();
  QColor Colour(int index) const { return m_colours[static_cast<size_t>(index)]; }

  PropertyListModel* m_model;
  std::array<QColor, ColourCount> m_colours;
  QString m_emptyText = QStringLiteral("There are no properties to display.");
  QString m_messageText;
  QString m_separator = QStringLiteral(";");
  int m_style = 0;
  int m_nameSetting = -1;
  int m_valueWidth = -1;
  int m_editorRow = -1;
  CProperty* m_editorItem = nullptr;
  bool m_rebuilding = false;
  bool m_widthsSet = false;
};
