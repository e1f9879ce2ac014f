// CReaderViewPanes: the panes the reader view shows in the frame's content area. Each slot
// has one pane, made from the pane table on first use (a place-holder page for a kind nobody
// plugged in); one of them is the pane shown, and its window the one on screen. The view
// calls the panes in the order CPaneBase promises them (Create, Activate, Deactivate).
#pragma once

#include "PlaceholderPane.h"
#include "ReaderViewKinds.h"

#include "gui/shell/base/PaneBase.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace quarn::shell {

class CReaderViewPanes {
public:
  // The panes the view makes on first use.
  enum Slot { psHtml, psUsersOne, psEventsOne, psParameters, psTimeSchemes, psUsersAll, psEventsAll, psCount };

  // Where a view shows: its pane's slot (psCount for a group or an unknown kind), the
  // folder value the pane is given, and the HTML page it shows (HTML views only).
  struct Target {
    Slot slot = psCount;
    int folder = 0;
    QString page;
  };
  static Target TargetOf(const readerview::ViewItem& item);
  static PaneKind KindOf(Slot slot);

  // host: the content area the panes' windows go into.
  CReaderViewPanes(const CPaneTable& panes, QWidget* host);
  // The panes go, and their windows with them.
  ~CReaderViewPanes();
  CReaderViewPanes(const CReaderViewPanes&) = delete;
  CReaderViewPanes& operator=(const CReaderViewPanes&) = delete;

  // The pane shown; null when none is.
  CPaneBase* Active() const { return m_active; }
  // The pane shown is hidden (flag 0) or its view goes (flag 1); it stays the one shown.
  void Deactivate(int flag);
  // The target's pane becomes the one shown (none for psCount), made on first use and given
  // its folder value; a kind nobody plugged in gets the place-holder titled title.
  void Choose(const Target& target, const QString& title);
  // None is shown.
  void ChooseNone() { m_active = nullptr; }
  // Whether the pane shown is the slot's pane of the table (not a place-holder).
  bool IsPlugged(Slot slot) const;
  // The pane shown gets its window in the host when it has none.
  void CreateWindow();
  // The window of the pane shown is the one on screen (none: the one shown is hidden).
  void ShowWindow();
  // Whether the pane shown or its window changed since the last call: the frame is to be told.
  bool TakeChange();

private:
  const CPaneTable& m_panes;
  QPointer<QWidget> m_host;
  std::unique_ptr<CPaneBase> m_pane[psCount];
  std::unique_ptr<CPlaceholderPane> m_placeholder[psCount];
  CPaneBase* m_active = nullptr;
  QPointer<QWidget> m_shownWindow;
  CPaneBase* m_announcedPane = nullptr;
  QPointer<QWidget> m_announcedWindow;
};

}  // namespace quarn::shell
