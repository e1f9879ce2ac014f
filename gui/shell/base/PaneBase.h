// CPaneBase: what the main frame and its reader view know of the pane shown on the right.
// The shell creates, shows, hides and commands every pane (events, users, parameters,
// time schemes, the HTML view) through this interface and never knows which one it holds.
//
// Calling order a pane may rely on: Create when its window does not exist, then Activate;
// Deactivate(0) before another view is shown and Deactivate(1) when the reader view goes.
// Menu commands: QueryCommand(command, 0, 0) first, DoCommand only when it answered true.
#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace quarn::shell {

enum EPaneCommand {
  pcOpen = 1,
  pcSaveAs = 2,
  pcPrint = 3,
  pcPrintDialog = 4,
  pcPrintPreview = 5,
  pcRefresh = 6,
  pcDelete = 7,
  pcShowPage = 8,  // argument: page name; extra: 1 from the program's resources, 0 a file
  pcStopAutoRead = 9,
  pcResumeAutoRead = 10,
  pcCut = 11,
  pcCopy = 12,
  pcPaste = 13,
  pcGroupingState = 15,  // query only: the list is grouped
  pcOptionsChanged = 20,
  pcMenuCommand = 255,  // argument: the menu id
};

class CPaneBase {
public:
  virtual ~CPaneBase() = default;

  // Creates the pane's window as a child of parent; true on success. The base has no window.
  virtual bool Create(QWidget* parent, int style)
  {
    (void)parent;
    (void)style;
    return false;
  }
  // The pane is about to be shown: it registers for its events and starts reading.
  virtual bool Activate() { return true; }
  // The pane is hidden (flag 0) or its reader view goes (flag 1).
  virtual bool Deactivate(int flag)
  {
    (void)flag;
    return true;
  }
  // Whether the command is available now (for pcGroupingState: the state asked for).
  virtual bool QueryCommand(int command, int menuId, qintptr extra)
  {
    (void)command;
    (void)menuId;
    (void)extra;
    return false;
  }
  // Runs the command; true when the pane handled it.
  virtual bool DoCommand(int command, const QVariant& argument, qintptr extra)
  {
    (void)command;
    (void)argument;
    (void)extra;
    return true;
  }

  // The pane's window, null until Create made it (or after it was destroyed).
  QWidget* Window() const { return m_hWnd; }

protected:
  QPointer<QWidget> m_hWnd;
};

// The kinds of pane the reader view shows. An events or users pane exists twice: one
// for all readers and one for the current reader.
enum class PaneKind { HtmlView, Events, Users, Parameters, TimeSchemes };

// The pane factory of the reader view. The layers that build panes plug their makers in;
// a kind nobody plugged in has no pane (the reader view shows a place-holder page).
class CPaneTable {
public:
  using Maker = std::function<std::unique_ptr<CPaneBase>(bool allReaders)>;
  // Passes a folder's value to the pane before it is shown: the events pane's event class
  // (0, 1 or 255), the users pane's filter (-1 every user, a level or a user-group id),
  // the time-schemes pane's scheme id.
  using FolderSetter = std::function<void(CPaneBase& pane, int value)>;

  void Plug(PaneKind kind, Maker maker, FolderSetter setter = {})
  {
    m_entries[kind] = Entry{std::move(maker), std::move(setter)};
  }
  bool Has(PaneKind kind) const { return m_entries.count(kind) != 0; }
  std::unique_ptr<CPaneBase> Make(PaneKind kind, bool allReaders) const
  {
    auto it = m_entries.find(kind);
    return it == m_entries.end() || !it->second.maker ? nullptr : it->second.maker(allReaders);
  }
  void SetFolder(PaneKind kind, CPaneBase& pane, int value) const
  {
    auto it = m_entries.find(kind);
    if (it != m_entries.end() && it->second.setter)
      it->second.setter(pane, value);
  }

private:
  struct Entry {
    Maker maker;
    FolderSetter setter;
  };
  std::map<PaneKind, Entry> m_entries;
};

}  // namespace quarn::shell
