// CMainFrame: the program's main window while an operator is logged on. Menus and toolbar
// over the outer splitter - the reader view above the task pane on the left, the caption
// bar above the content area on the right - and the status bar below. Every command of
// the menus, toolbar, accelerators, task pane, page links and SendUICommand goes through
// one dispatcher (Dispatch), which checks the account's rights first. While the event
// loop is idle the frame sets the commands' enabled and checked states from cached facts.
#pragma once

#include "CommandTable.h"
#include "ReaderReadiness.h"

#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/PaneBase.h"
#include "gui/shell/base/ReaderLogon.h"

#include "QuarnAPI.h"
#include "platform/com/Com.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QMenu;
class QSplitter;
class QToolBar;
class QToolButton;
class QTimer;
class CReaderInfo;

namespace quarn::shell {

class AppContext;
class CBackgroundCall;
class CCaptionBar;
class CCommandBarStyle;
class CLeftAlignSplitterWindow;
class CReaderViewAdvanced;
class CStatusBar;
class CTaskPane;

// Where a command came from; print from the toolbar prints without a dialog.
enum class CommandSource { Menu, Toolbar, TaskPane, PageLink, Program };

class CMainFrame : public QMainWindow, public IFrameServices {
  Q_OBJECT
public:
  // logOff (may be null) is set when the operator logs off.
  CMainFrame(AppContext& context, const CPaneTable& panes, bool* logOff = nullptr, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The dispatcher: refuses a command the account may not run (0), else runs its handler
  // and returns 1 when the command was handled.
  LONG Dispatch(int id, qintptr parameter, CommandSource source);

  // The idle pass: enabled and checked states from the cached facts. Runs by itself when
  // the event loop goes idle; tests call it directly.
  void UpdateCommandStates();
  // The facts the idle pass reads now.
  CommandFacts CurrentFacts() const;
  // Takes the current reader's facts from the read the reader view's worker made when it
  // logged the reader on, or, when it has none (or they are asked again: a command changed
  // the reader, a retry), starts reading those not known yet from its reader on a worker
  // (reader commands, which wait on a silent reader's time-outs: never on the GUI thread).
  // The idle pass calls it when the current reader changed. The facts count once they
  // arrived (readerFactsArrived, then the commands' states are updated); an answer for a
  // reader that is no longer the current one is dropped. False while a read of the frame or
  // a logon of the view runs.
  bool FillReaderFacts();
  bool IsReadingReaderFacts() const;
  // How many reads of the facts the frame started on its own worker; a reader the view just
  // logged on has its facts taken from the view's read instead.
  int OwnFactsReads() const { return m_ownFactsReads; }
  // Counts the readers on a worker (the count waits behind a transaction that holds a
  // network's lock, through a silent reader's time-outs); the idle pass reads the last count.
  // The idle pass starts it when the count is older than a second or marked stale (a new
  // current reader, a reread). False when nothing was started.
  bool CountReadersLater();
  bool IsCountingReaders() const;
  // Whether a command waits for a worker that talks to the readers (a logon before a reader
  // dialog, a count before Find, a door, the door list, locating); the commands that would
  // start another are disabled meanwhile.
  bool IsWaitingOnReaders() const;

signals:
  // The current reader's facts read by FillReaderFacts arrived.
  void readerFactsArrived();
  // A count of the readers started by CountReadersLater arrived.
  void readerCountArrived();
  // A command started waiting for the readers on a worker (true), or none waits any more.
  void waitingOnReaders(bool waiting);

public:
  // The menu or toolbar action of a command (the menu's when both exist), null if none.
  QAction* Action(int id) const;
  QAction* ToolbarAction(int id) const;
  // Builds the open-door reader menu as it is shown from the toolbar's drop-down.
  QMenu* OpenDoorMenu();

  bool IsLoggingOff() const { return m_loggingOff; }
  void PauseAutoRead(bool pause);
  void SuspendListUpdates(bool suspend);
  // Moves the focus to the other column, as Tab (forward) or Shift+Tab leaving a column.
  void NextTab(bool backward);

  CCaptionBar* GetCaptionBar() const { return m_caption; }
  CStatusBar* GetStatusBar() const { return m_statusBar; }
  CTaskPane* GetTaskPaneWidget() const { return m_taskPane; }
  CReaderViewAdvanced* GetReaderView() const { return m_readerView; }
  QWidget* GetContentWindow() const { return m_content; }
  CLeftAlignSplitterWindow* GetOuterSplitter() const { return m_outer; }
  QSplitter* GetLeftSplitter() const { return m_left; }
  QWidget* GetLeftColumn() const;
  QWidget* GetRightColumn() const { return m_right; }
  QToolBar* GetToolBar() const { return m_toolBar; }

  // The printer panes print through; null restores the one that refuses every job.
  void SetPrinter(IPanePrinter* printer);
  // Replaces the reader-view pane lookup (tests give a fake pane).
  void SetActivePaneOverride(std::function<CPaneBase*()> lookup) { m_paneOverride = std::move(lookup); }

  // IFrameServices
  void SetStatusText(int pane, const QString& text) override;
  IStatusProgress& GetStatusProgressBar() override;
  void UpdateReaderStatus() override;
  ITaskPane& GetTaskPane() override;
  IPanePrinter& GetPrinter() override;
  CPaneBase* GetActivePane() override;
  void RefreshActivePane() override;
  void RefreshReaderView(bool reselect) override;
  void RefreshAll() override;
  int SelectedFolderId() override;
  void ShowSearchResults() override;
  void SelectTimeScheme(int id) override;
  void SendCommand(int commandId, qintptr parameter = 0) override;

protected:
  void closeEvent(QCloseEvent* event) override;
  bool focusNextPrevChild(bool next) override;

private:
  using Handler = std::function<LONG(qintptr parameter, CommandSource source)>;
  static constexpr UINT kToolbarBitmap = 219;  // the tool bar's images, the task pane's too
  // A DWORD of the user's settings, or fallback.
  static DWORD UserSetting(const char16_t* name, DWORD fallback);

  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void CreateLayout();
  void PlugHandlers();
  void OnIdle();
  // The current reader's facts as read (by the view's worker or the frame's own): into its
  // record and the commands' facts.
  void TakeReaderFacts(CReaderInfo& current, const CReaderReadiness::Facts& facts);
  // The current reader's facts are read again by the frame (a command changed the reader).
  void ReadFactsAgain();
  void SaveSplitterPosition();
  QAction* MakeAction(int id, bool toolbar);
  QWidget* ColumnOf(QWidget* widget) const;
  void FocusColumn(QWidget* column, bool last);
  // The text field the edit commands act on: the focused widget's (a spin or date field's
  // line edit), or while the menu bar holds the keyboard (Alt, a menu opened with its key)
  // that of the widget it took the focus from.
  QWidget* EditFocus() const;

  // Helpers of the handlers.
  LONG PaneCommand(int command, bool handledOnlyWhenDone = false);
  int RunDialog(DialogId dialogId, std::intptr_t flag0 = 0, std::intptr_t flag1 = 0, std::intptr_t flag2 = 0,
                CReaderInfo* reader = nullptr);
  // Runs the configuration wizard, shows the readers anew, and then (once the readers were
  // counted on a worker) whether there are any.
  void RunConfigurationWizard(std::function<void(bool readers)> then);
  // Counts the readers on a worker for a command that waits for the count (the busy cursor
  // shows meanwhile), then runs then with the count on the GUI thread; 0 when it failed.
  // While another such count runs, then runs at once with the last count.
  void CountReadersThen(std::function<void(LONG count)> then);
  void TakeReaderCount(LONG count);
  // The network settings wizard and the configuration wizard after it, as long as no
  // reader was found and the operator wants to set the networks again.
  void RunNetworkSettings(bool answeredYes);
  // The configuration wizard until it finds readers or the operator gives up.
  void ScanReaders();
  // Reads the current reader's record again (address, name, serial number) on a worker;
  // the facts and the count are read again afterwards.
  void RereadCurrentReader();
  // Draws the reader's information page again when it is shown: after a command that may
  // have added or removed users its count would be stale.
  void RefreshInformationPage();
  // What WhenCurrentReaderReady checks of the current reader before it runs a command.
  enum ReaderNeed : unsigned { rnApplication = 1, rnNotLocating = 2, rnLogon = 4 };
  // Runs then once the current reader is in its application (rnApplication), not locating
  // (rnNotLocating) and logged on (rnLogon, through the reader logon dialog when the stored
  // code does not do); never when it is not. What the record knows counts at once; what it
  // does not is read (and the logon sent) on a worker, and then runs afterwards on the GUI
  // thread, for the same current reader only.
  void WhenCurrentReaderReady(unsigned needs, std::function<void()> then);
  ReaderLogonContext CurrentLogonContext();
  void ToggleLocate();
  // Opens the doors one after the other on a worker; the outcome is not reported.
  void OpenDoorOf(IProximityReader* reader);
  void NextDoor();
  void FillDoorMenu();
  // Tells (waitingOnReaders) that a command's worker started, or that the last one ended.
  void ReaderWaitStarted();
  void ReaderWaitEnded();
  LONG OpenDoor(int id);
  LONG Find(qintptr startPage);

  AppContext& m_context;
  bool* m_logOff;
  bool m_loggingOff = false;
  bool m_timeSchemesInUse = false;

  CCaptionBar* m_caption = nullptr;
  CStatusBar* m_statusBar = nullptr;
  CLeftAlignSplitterWindow* m_outer = nullptr;
  QSplitter* m_left = nullptr;
  QWidget* m_right = nullptr;
  QPointer<QWidget> m_focusBeforeMenu;  // the focus the menu bar took
  QWidget* m_content = nullptr;
  CReaderViewAdvanced* m_readerView = nullptr;
  CTaskPane* m_taskPane = nullptr;
  QToolBar* m_toolBar = nullptr;
  QToolButton* m_doorButton = nullptr;
  QMenu* m_doorMenu = nullptr;
  std::unique_ptr<CCommandBarStyle> m_menuStyle;

  std::map<int, QAction*> m_actions;         // menu actions (with the accelerators)
  std::map<int, QAction*> m_toolbarActions;  // toolbar buttons
  std::map<int, Handler> m_handlers;
  std::vector<CComPtr<IProximityReader>> m_doorReaders;  // the readers the door menu listed
  // The door menu's readers as a worker read them: the reader, its name and whether it is
  // the current reader's.
  struct DoorEntry {
    CComPtr<IProximityReader> reader;
    QString name;
    LONG serial = -1;
  };
  std::vector<DoorEntry> m_doorList;
  std::unique_ptr<CBackgroundCall> m_doorListCall;  // the read of the door menu's readers
  std::unique_ptr<CBackgroundCall> m_doorCall;      // the door being opened
  std::deque<CComPtr<IProximityReader>> m_doorsToOpen;
  std::unique_ptr<CBackgroundCall> m_readerCall;  // a current reader's facts and logon before a command
  std::unique_ptr<CBackgroundCall> m_findCall;    // the count of searchable readers before Find

  // The current reader's facts as last read, and which reader they belong to.
  ReaderFacts m_facts;
  const CReaderInfo* m_factsReader = nullptr;
  LONG m_factsSerial = 0;
  bool m_factsLoggedOn = false;
  HRESULT m_factsFailure = S_OK;  // the command that failed when they were read
  bool m_factsAgain = false;
  int m_ownFactsReads = 0;  // read them on the frame's worker, not as the view read them
  // Facts a read left unknown (a reader busy with another command answers "busy") are read
  // again after a pause, a few times; the commands that need them wait for them.
  QTimer* m_factsRetry = nullptr;
  int m_factsRetries = 0;
  bool m_factsRetryDue = false;
  std::unique_ptr<CBackgroundCall> m_factsCall;         // the read of the facts
  std::unique_ptr<CBackgroundCall> m_countCall;         // the count of the readers
  std::unique_ptr<CBackgroundCall> m_commandCountCall;  // a count a command waits for
  std::unique_ptr<CBackgroundCall> m_rereadCall;        // the current reader's record read again
  bool m_rereadAgain = false;                           // a reread was asked while one ran
  LONG m_readerCount = 0;                               // as last counted
  bool m_countStale = true;
  QElapsedTimer m_sinceCount;

  QElapsedTimer m_sinceIdle;
  QTimer* m_idleTimer = nullptr;
  QMetaObject::Connection m_idleHook;

  std::unique_ptr<IPanePrinter> m_nullPrinter;
  IPanePrinter* m_printer = nullptr;
  std::function<CPaneBase*()> m_paneOverride;
};

}  // namespace quarn::shell
