// CReaderViewItems: the views of the reader view's selected location, as a tree (mode 1) or a
// folder bar (mode 2): their groups and items, each holding its ViewItem; which view is
// current and the choice of another; the item a new time scheme shows until it is saved;
// and the time schemes' names shown anew. The view makes the controls and gives them here.
#pragma once

#include "ReaderViewKinds.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class QIcon;
class QTreeWidget;
class QTreeWidgetItem;

namespace quarn::shell {

class CFolder;
class CFolderBar;
class CFolderItem;

class CReaderViewItems {
public:
  // The item role of the ViewItem a tree item holds.
  static constexpr int kItemRole = Qt::UserRole;

  struct Group {
    QTreeWidgetItem* treeItem = nullptr;
    CFolder* folder = nullptr;
  };

  // images: the 16-pixel images of the items (the view's, outliving this); reselect runs when
  // the tree's current item is chosen again, so that its view is shown anew.
  CReaderViewItems(const QList<QPixmap>& images, std::function<void(QTreeWidgetItem*)> reselect);

  int Mode() const { return m_mode; }
  void SetMode(int mode) { m_mode = mode; }
  QTreeWidget* Tree() const { return m_tree; }
  void SetTree(QTreeWidget* tree) { m_tree = tree; }
  CFolderBar* Bar() const { return m_bar; }
  void SetBar(CFolderBar* bar) { m_bar = bar; }
  // The control of the mode exists.
  bool HasControl() const { return (m_mode == 1 && m_tree) || (m_mode == 2 && m_bar); }

  // While the items are being changed, what the controls report is no operator's choice.
  bool Building() const { return m_building; }
  void SetBuilding(bool building) { m_building = building; }

  // A group of the mode's control (in the tree: under the root, made with the first group).
  Group AddGroup(const QString& text, int kind, int image);
  void AddItem(const Group& group, const QString& text, int kind, int image, qintptr object = 0, int extra = 0);
  // No groups or items (the temporary item goes with them).
  void Clear();
  // Counts the clearings: what was chosen before one is gone.
  unsigned Generation() const { return m_generation; }

  // The current view's item; none when no view is current.
  std::optional<readerview::ViewItem> Current() const;
  // Makes the view of the kind current (extra -1: any extra; a folder of the kind opens);
  // false when there is none.
  bool Select(int kind, int extra);

  // Adds the item in the first group of groupKind with the text and makes it current; it
  // stays until it is removed. False when there is no such group.
  bool AddTemporary(int groupKind, const readerview::ViewItem& item, const QString& text);
  // The temporary item goes; nothing while it is being added.
  void RemoveTemporary();
  // The view goes: the temporary item goes even while it is being added, and all items.
  void Close();

  // The items of time schemes (schemeOf gives an item's scheme id) show the schemes' stored
  // names; only items shown with their texts (expanded tree groups, folder panes with texts
  // under large images).
  void ShowSchemeNames(const std::function<std::optional<int>(const readerview::ViewItem&)>& schemeOf);

private:
  QIcon Image(int index) const;

  const QList<QPixmap>& m_images;
  std::function<void(QTreeWidgetItem*)> m_reselect;
  int m_mode = 0;
  QTreeWidget* m_tree = nullptr;
  CFolderBar* m_bar = nullptr;
  bool m_building = false;
  unsigned m_generation = 0;
  QTreeWidgetItem* m_tempTreeItem = nullptr;
  CFolderItem* m_tempFolderItem = nullptr;
  bool m_addingTemp = false;
};

}  // namespace quarn::shell
