// CReaderViewAdvanced: the main frame's left-hand navigation. A drop-down list of the
// locations (start page, networks, readers, all readers, access control, search results)
// over the views of the selected location as a tree or a folder bar. Selecting a view
// shows an HTML page or a data pane in the frame's content area; the view keeps a history
// of what was shown and sets the caption.
#pragma once

#include "ReaderReadiness.h"

#include "gui/shell/base/PaneBase.h"

#include <QIcon>
#include <QWidget>

#include <vector>

class CReaderInfo;
class QTreeWidget;

namespace quarn::shell {

class AppContext;
class CFolderBar;

// Navigation directions of CanNavigate and Navigate.
enum { navBack = 16, navForward = 17 };

class CReaderViewAdvanced : public QWidget {
  Q_OBJECT
public:
  // panes: the pane factory; paneHost: the content area the panes' windows go into.
  CReaderViewAdvanced(AppContext& context, const CPaneTable& panes, QWidget* paneHost, QWidget* parent = nullptr);
  ~CReaderViewAdvanced() override;  // the pane shown gets Deactivate(1)

  // namesOnly: refresh names; else currentOnly: rebuild the current location's views;
  // else re-read "UseTimeSchemes" and rebuild the locations.
  bool Refresh(bool namesOnly, bool currentOnly);
  bool SelectLocation(int kind);
  void SetViewMode(int mode);  // 1 tree, 2 folder bar
  int ViewMode() const;
  bool AddNewTimeSchemeItem(int kind);
  bool CanNavigate(int direction) const;
  bool Navigate(int direction);
  // The selected view's kind and extra; 0 and -1 when nothing is selected.
  int GetCurrentView(int* extra) const;
  bool SelectView(int kind, int extra);

  // The pane shown now, or null.
  CPaneBase* ActivePane() const;
  // The readers the location list holds now (not owned; valid until the next Refresh).
  std::vector<CReaderInfo*> ListedReaders() const;

  // The location list as it stands: kind, text and indent of each entry, in order.
  struct LocationEntry {
    int kind;
    QString text;
    int indent;
  };
  std::vector<LocationEntry> Locations() const;
  int SelectedLocationKind() const;  // 0 when none
  bool LocationsEnabled() const;
  // A reader is being logged on (its facts read) on a worker; the view's controls are
  // disabled meanwhile and the choice that started it completes afterwards.
  bool IsBusy() const;
  // A reader is being logged on and its facts read on a worker.
  bool IsAdmitting() const;
  // The reader's facts as the worker that logged it on read them for its views (null: not
  // read, or they did not tell its databases): the frame takes them rather than reading again.
  const CReaderReadiness::Facts* ReaderFacts(const CReaderInfo& record) const;
  // The reader's facts as the frame read them again: its views are built on them from then on.
  void TakeReaderFacts(const CReaderInfo& record, const CReaderReadiness::Facts& facts);
  // The line under the location list (network and address of a reader, and so on).
  QString HeaderLine() const;
  // The views as a tree (mode 1) or folder bar (mode 2); null until first shown.
  QTreeWidget* Tree() const;
  CFolderBar* FolderBar() const;
  // Takes the focus when the frame's Tab cycling reaches the view: the tree in mode 1,
  // the view itself in mode 2.
  void TakeFocus();

signals:
  // The pane shown changed (null: none); its window exists and is to be the content window.
  void activePaneChanged(quarn::shell::CPaneBase* pane);
  // The caption bar's text and image.
  void captionChanged(const QString& text, const QIcon& image);
  // Tab (backward: Shift+Tab) leaves the view; only taken from the view's children while
  // something is connected here, otherwise Qt's own focus chain moves on.
  void nextTab(bool backward);
  // The view became busy (a logon on a worker started) or is free again.
  void busyChanged(bool busy);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Private;
  Private* d = nullptr;
};

}  // namespace quarn::shell
