// The users pane's list window: a tree view over the pane's model that shows the pane's
// text on an empty or reading list and hands keys, clicks and the context menu to the pane.
#pragma once

#include <QTreeView>

namespace quarn::panes {

class CPageUsers;

class CUsersListView : public QTreeView {
  Q_OBJECT
public:
  CUsersListView(CPageUsers& pane, QWidget* parent);

  // Shows the model's first `groups` top-level rows as group headers: expanded, their text
  // running across the columns.
  void ShowGroups(int groups);

protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  CPageUsers& m_pane;
};

}  // namespace quarn::panes
