/*
 * Puts the views of a location into a tree or a folder bar, whichever the mode names, and stores a
 * ViewItem in each entry, so that the current view is read back from the control itself and not
 * from a second list. AddGroup hands out the Group that AddItem then fills. The temporary item is
 * also tracked by pointer, so it can be removed alone; Clear forgets that pointer before the
 * controls drop their items. Since changing the controls can emit signals, the building flag marks
 * changes that no operator made.
 */
#include "ReaderViewItems.h"

#include "FolderBar.h"

#include "gui/shell/base/TimeSchemeInfo.h"

#include <QIcon>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVariant>

#include <utility>

namespace quarn::shell {

using namespace readerview;

namespace {

QString SchemeName(int id)
{
  // A scheme that cannot be loaded gives a null string, which ShowSchemeNames takes as the sign to
  // leave the item's text alone.
  CTimeSchemeInfo scheme;
  return scheme.Load(static_cast<SHORT>(id)) ? QString::fromStdU16String(scheme.GetName()) : QString();
}

}  // namespace

CReaderViewItems::CReaderViewItems(const QList<QPixmap>& images, std::function<void(QTreeWidgetItem*)> reselect)
  : m_images(images), m_reselect(std::move(reselect))
{
}

QIcon CReaderViewItems::Image(int index) const
{
  // An index outside the list, such as ViewItem's default of -1, gives an empty icon.
  return index >= 0 && index < m_images.size() ? QIcon(m_images[index]) : QIcon();
}

// Sets only one pointer of the Group, folder in mode 2 and treeItem otherwise, and AddItem picks
// the control by it. The mode's control must already exist.
CReaderViewItems::Group CReaderViewItems::AddGroup(const QString& text, int kind, int image)
{
  ViewItem item;
  item.kind = kind;
  item.image = image;
  Group group;
  if (m_mode == 2) {
    group.folder = m_bar->AddFolder(m_bar->GetFolderCount(), text, image, QVariant::fromValue(item));
    return group;
  }
  QTreeWidgetItem* root = m_tree->topLevelItem(0);
  if (!root) {
    root = new QTreeWidgetItem(m_tree, QStringList(QStringLiteral("Access Control")));
    root->setIcon(0, Image(0));
    // Kind 0 equals none of the group kinds, so the root is not taken for a group when
    // AddTemporary searches the whole tree.
    root->setData(0, kItemRole, QVariant::fromValue(ViewItem{0, 0, 0, 0}));
  }
  group.treeItem = new QTreeWidgetItem(root, QStringList(text));
  group.treeItem->setIcon(0, Image(image));
  group.treeItem->setData(0, kItemRole, QVariant::fromValue(item));
  root->setExpanded(true);
  return group;
}

void CReaderViewItems::AddItem(const Group& group, const QString& text, int kind, int image, qintptr object, int extra)
{
  const ViewItem item{kind, object, extra, image};
  if (group.folder) {
    group.folder->AddItem((1 << 28) - 1, text, image, QVariant::fromValue(item));
    return;
  }
  auto* treeItem = new QTreeWidgetItem(group.treeItem, QStringList(text));
  treeItem->setIcon(0, Image(image));
  treeItem->setData(0, kItemRole, QVariant::fromValue(item));
  // Tree items cannot be edited unless this flag is added, so only the reader's own item can be
  // renamed in place.
  if (kind == kReader)
    treeItem->setFlags(treeItem->flags() | Qt::ItemIsEditable);
  group.treeItem->setExpanded(true);
}

void CReaderViewItems::Clear()
{
  // Counted before anything is removed, so a handler that runs during the clearing already sees
  // the new generation.
  ++m_generation;
  m_building = true;
  // The controls are about to drop these items; a pointer kept here would make RemoveTemporary
  // delete a tree item twice.
  m_tempTreeItem = nullptr;
  m_tempFolderItem = nullptr;
  if (m_tree)
    m_tree->clear();
  if (m_bar)
    m_bar->RemoveAllFolders();
  // The flag ends false even if it was set before the call, so a caller that goes on to add items
  // has to set it afterwards.
  m_building = false;
}

std::optional<ViewItem> CReaderViewItems::Current() const
{
  std::optional<ViewItem> item;
  // The root and the groups hold a ViewItem too, so in the tree the result can be a group's kind
  // and not a view's.
  if (m_mode == 1 && m_tree && m_tree->currentItem())
    item = m_tree->currentItem()->data(0, kItemRole).value<ViewItem>();
  if (m_mode == 2 && m_bar) {
    // Only the open folder counts; the result stays empty when there is no open folder, no pane or
    // no selected item.
    CFolder* folder = m_bar->GetOpenFolder();
    CFolderPane* pane = folder ? folder->GetPane() : nullptr;
    if (CFolderItem* selected = pane ? pane->GetItem(pane->GetSelectedItem()) : nullptr)
      item = selected->GetData().value<ViewItem>();
  }
  return item;
}

bool CReaderViewItems::Select(int kind, int extra)
{
  // With extra -1 the first item of the kind wins; Select(kReaderUserGroup, 2) takes only the one
  // whose extra is 2.
  const auto matches = [&](const ViewItem& item) { return item.kind == kind && (extra == -1 || item.extra == extra); };
  if (m_mode == 1 && m_tree) {
    QTreeWidgetItemIterator it(m_tree);
    for (; *it; ++it)
      if (matches((*it)->data(0, kItemRole).value<ViewItem>())) {
        // Setting the item that is already current emits no change signal, so the callback has to
        // show its view again.
        if (m_tree->currentItem() == *it)
          m_reselect(*it);
        else
          m_tree->setCurrentItem(*it);
        return true;
      }
    return false;
  }
  if (m_mode == 2 && m_bar) {
    for (int f = 0; f < m_bar->GetFolderCount(); ++f) {
      CFolder* folder = m_bar->GetFolder(f);
      // A folder's own kind is compared before its items and without regard to extra.
      if (folder->GetData().value<ViewItem>().kind == kind) {
        m_bar->SelectFolder(f, false, true);
        return true;
      }
      CFolderPane* pane = folder->GetPane();
      for (int i = 0; pane && i < pane->GetItemCount(); ++i)
        if (matches(pane->GetItem(i)->GetData().value<ViewItem>())) {
          m_bar->SelectItem(f, i, true);
          return true;
        }
    }
  }
  return false;
}

bool CReaderViewItems::AddTemporary(int groupKind, const ViewItem& item, const QString& text)
{
  // Making the new item current can run handlers before this method returns; a RemoveTemporary
  // called from one of them sees the flag and leaves the item in place.
  m_addingTemp = true;
  bool added = false;
  if (m_mode == 2 && m_bar) {
    for (int f = 0; f < m_bar->GetFolderCount() && !added; ++f) {
      CFolder* folder = m_bar->GetFolder(f);
      if (folder->GetData().value<ViewItem>().kind != groupKind)
        continue;
      m_tempFolderItem = folder->AddItem((1 << 28) - 1, text, item.image, QVariant::fromValue(item));
      // The item is asked for its index, because the number given to AddItem is far beyond a real
      // position.
      m_bar->SelectItem(f, m_tempFolderItem->Index(), true);
      added = true;
    }
  } else if (m_tree) {
    // Groups lie below the root, so the search has to be recursive; the wildcard matches whatever
    // text an item has.
    const auto matches = m_tree->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive);
    for (QTreeWidgetItem* group : matches) {
      if (group->data(0, kItemRole).value<ViewItem>().kind != groupKind)
        continue;
      m_tempTreeItem = new QTreeWidgetItem(group, QStringList(text));
      m_tempTreeItem->setIcon(0, Image(item.image));
      m_tempTreeItem->setData(0, kItemRole, QVariant::fromValue(item));
      group->setExpanded(true);
      m_tree->setCurrentItem(m_tempTreeItem);
      added = true;
      break;
    }
  }
  m_addingTemp = false;
  return added;
}

void CReaderViewItems::RemoveTemporary()
{
  if (m_addingTemp)
    return;
  if (m_tempTreeItem) {
    // Deleting the current item makes the tree move to another one, which must not pass for a
    // choice. The earlier value is put back because the call may come during a rebuild.
    const bool wasBuilding = m_building;
    m_building = true;
    delete m_tempTreeItem;
    m_building = wasBuilding;
    m_tempTreeItem = nullptr;
  }
  if (m_tempFolderItem && m_bar) {
    for (int f = 0; f < m_bar->GetFolderCount(); ++f) {
      CFolderPane* pane = m_bar->GetFolder(f)->GetPane();
      for (int i = 0; pane && i < pane->GetItemCount(); ++i)
        if (pane->GetItem(i) == m_tempFolderItem) {
          pane->RemoveItem(i);
          break;
        }
    }
    m_tempFolderItem = nullptr;
  }
}

void CReaderViewItems::Close()
{
  // Cleared first, since RemoveTemporary returns at once while the flag is set.
  m_addingTemp = false;
  RemoveTemporary();
  Clear();
}

void CReaderViewItems::ShowSchemeNames(const std::function<std::optional<int>(const ViewItem&)>& schemeOf)
{
  if (m_mode == 1 && m_tree) {
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* node) {
      for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        if (const auto id = schemeOf(child->data(0, kItemRole).value<ViewItem>())) {
          const QString name = SchemeName(*id);
          // Unchanged texts are not set again, which spares the tree needless change signals.
          if (!name.isNull() && child->text(0) != name)
            child->setText(0, name);
        }
        // A collapsed child gets its own name, but its children are hidden and are skipped.
        if (child->isExpanded())
          walk(child);
      }
    };
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
      if (m_tree->topLevelItem(i)->isExpanded())
        walk(m_tree->topLevelItem(i));
  } else if (m_mode == 2 && m_bar && m_bar->GetIconSize() != fbSmall && m_bar->GetIconSize() != fbRows) {
    for (int f = 0; f < m_bar->GetFolderCount(); ++f) {
      CFolderPane* pane = m_bar->GetFolder(f)->GetPane();
      for (int i = 0; pane && i < pane->GetItemCount(); ++i)
        if (const auto id = schemeOf(pane->GetItem(i)->GetData().value<ViewItem>())) {
          const QString name = SchemeName(*id);
          if (!name.isNull() && pane->GetItem(i)->Text() != name)
            pane->GetItem(i)->SetText(name);
        }
    }
  }
}

}  // namespace quarn::shell
