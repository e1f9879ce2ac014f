#include "MainFrame.h"

#include "CaptionBar.h"
#include "LeftAlignSplitter.h"
#include "MenuStyle.h"
#include "ReaderView.h"
#include "StatusBar.h"
#include "TaskPane.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ClipboardText.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/SearchCriteria.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/UserInfo.h"
#include "gui/shell/TextIds.h"

#include "api/objects/ForEachItem.h"
#include "platform/registry/Registry.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QFrame>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>

namespace quarn::shell {

namespace {

constexpr UINT IDB_CAPTION = 207;
constexpr int kCaptionHeight = 28;
constexpr int kTaskPaneHeight = 192;
constexpr int kDefaultSplitterPosition = 200;
constexpr int kIdleInterval = 50;   // ms between two idle passes at most once
constexpr int kFactsRetryMs = 700;  // the pause before unknown facts are read again
constexpr int kFactsRetries = 3;
constexpr int kRecountInterval = 1000;  // ms a count of the readers stands without a reason to count again

// Refuses every print job: the printer until one is plugged in.
class NullPrinter : public IPanePrinter {
public:
  bool Print(QWidget*, const PanePrintJob&, const std::function<bool(const QString&)>&) override { return false; }
};

// Keeps children of the content area filling it, whoever put them there.
class ContentArea : public QWidget {
public:
  explicit ContentArea(QWidget* parent) : QWidget(parent)
  {
    setObjectName(QStringLiteral("contentArea"));
    setFocusPolicy(Qt::TabFocus);
  }

protected:
  void resizeEvent(QResizeEvent* event) override
  {
    QWidget::resizeEvent(event);
    FitChildren();
  }
  void childEvent(QChildEvent* event) override
  {
    QWidget::childEvent(event);
    if (event->added())
      QTimer::singleShot(0, this, [this] { FitChildren(); });
  }

private:
  void FitChildren()
  {
    for (QObject* child : children())
      if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
        widget->setGeometry(rect());
  }
};

bool IsUserListView(int view)
{
  return view == 101 || view == 102 || view == 4113 || view == 4114;
}

bool IsEventListView(int view)
{
  return (view >= 97 && view <= 100) || (view >= 4145 && view <= 4148);
}

// The program's plain text fields: the targets of cut, copy and paste when focused.
bool EditSelection(QWidget* widget, bool* hasSelection)
{
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    *hasSelection = line->hasSelectedText();
    return true;
  }
  if (auto* text = qobject_cast<QTextEdit*>(widget)) {
    *hasSelection = text->textCursor().hasSelection();
    return true;
  }
  if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    *hasSelection = plain->textCursor().hasSelection();
    return true;
  }
  return false;
}

// A focused text field acts on cut and copy with a selection; on paste, as its own Ctrl+V,
// when it takes text and the clipboard may hold some (the clipboard is not asked: its owner
// may not answer).
bool EditCanAct(QWidget* widget, int id)
{
  bool selection = false;
  if (!EditSelection(widget, &selection))
    return false;
  if (id != ID_EDIT_PASTE)
    return selection;
  const CClipboardText* clipboard = CClipboardText::Instance();
  return CClipboardText::IsWritableField(widget) && clipboard && clipboard->MayHoldText();
}

bool EditCommand(QWidget* widget, int id, IMessageBoxService* messages)
{
  bool selection = false;
  if (!EditSelection(widget, &selection))
    return false;
  if (id == ID_EDIT_PASTE) {
    // Once the clipboard's owner handed over its text, which may take a while.
    if (CClipboardText* clipboard = CClipboardText::Instance())
      clipboard->PasteInto(widget, messages);
    return true;
  }
  auto run = [id](auto* edit) {
    if (id == ID_EDIT_COPY)
      edit->copy();
    else
      edit->cut();
  };
  if (auto* line = qobject_cast<QLineEdit*>(widget))
    run(line);
  else if (auto* text = qobject_cast<QTextEdit*>(widget))
    run(text);
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
    run(plain);
  return true;
}

bool IsFocusable(QWidget* widget)
{
  return widget->isVisibleTo(widget->window()) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
         !widget->focusProxy();
}

}  // namespace

DWORD CMainFrame::UserSetting(const char16_t* name, DWORD fallback)
{
  CRegistry key;
  DWORD value = fallback;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) == ERROR_SUCCESS &&
      key.QueryDWORD(name, value) != ERROR_SUCCESS)
    value = fallback;
  return value;
}

CMainFrame::CMainFrame(AppContext& context, const CPaneTable& panes, bool* logOff, QWidget* parent)
  : QMainWindow(parent), m_context(context), m_logOff(logOff), m_doorListCall(std::make_unique<CBackgroundCall>()),
    m_doorCall(std::make_unique<CBackgroundCall>()), m_readerCall(std::make_unique<CBackgroundCall>()),
    m_findCall(std::make_unique<CBackgroundCall>()), m_factsCall(std::make_unique<CBackgroundCall>()),
    m_countCall(std::make_unique<CBackgroundCall>()), m_commandCountCall(std::make_unique<CBackgroundCall>()),
    m_rereadCall(std::make_unique<CBackgroundCall>()), m_nullPrinter(std::make_unique<NullPrinter>())
{
  setObjectName(QStringLiteral("mainFrame"));
  m_printer = m_nullPrinter.get();
  m_timeSchemesInUse = UseTimeSchemes();

  // The title: company name and product name.
  QString title = m_context.oem
                      ? QString::fromStdU16String(m_context.oem->CompanyName + u" " + m_context.oem->ProductName)
                      : ResourceString(text::kTitleFallback);
  setWindowTitle(title.trimmed());

  m_menuStyle = std::make_unique<CCommandBarStyle>(QSize(16 + 6, 15 + 6));

  CreateActions();
  CreateMenus();
  CreateToolBar();

  const bool installer = m_context.AccountLevel() == LOGON_LEVEL_INSTALLER;
  m_statusBar = new CStatusBar(QString::fromStdU16String(m_context.AccountName()), installer, this);
  setStatusBar(m_statusBar);

  // The layout: reader view over task pane | caption bar over content.
  m_outer = new CLeftAlignSplitterWindow(this);
  m_left = new QSplitter(Qt::Vertical, m_outer);
  m_left->setObjectName(QStringLiteral("leftSplitter"));
  m_left->setChildrenCollapsible(false);
  m_right = new QWidget(m_outer);
  m_right->setObjectName(QStringLiteral("rightColumn"));
  auto* rightLayout = new QVBoxLayout(m_right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  m_caption = new CCaptionBar(m_right);
  m_caption->setFixedHeight(kCaptionHeight);
  m_caption->LoadImages(IDB_CAPTION);
  m_caption->SetText(ResourceString(text::kWelcome));
  m_caption->SetTextColor(QColor(0x55, 0x55, 0x55));
  m_caption->SetBackgroundInsets(QMargins(0, 4, 2, 0));
  m_caption->SetTextInsets(QMargins(8, 6, 8, 0));
  m_content = new ContentArea(m_right);
  rightLayout->addWidget(m_caption);
  rightLayout->addWidget(m_content, 1);

  m_readerView = new CReaderViewAdvanced(m_context, panes, m_content, m_left);
  m_readerView->setObjectName(QStringLiteral("readerView"));
  m_taskPane = new CTaskPane;
  m_taskPane->LoadTaskImages(kToolbarBitmap);
  m_taskPane->SetCommandSink([this](int id, qintptr parameter) { Dispatch(id, parameter, CommandSource::TaskPane); });
  m_taskPane->SetCommandEnabled([this](int id) {
    const QAction* action = Action(id);
    return !action || action->isEnabled();
  });
  // The rights rule of the dispatcher and the menus: a command the account may not run has
  // no task either.
  m_taskPane->SetCommandShown([this](int id) {
    const DWORD rights = m_context.currentAccount ? m_context.currentAccount->GetRights() : 0;
    return IsCommandAllowed(id, rights, static_cast<DWORD>(m_context.AccountLevel()));
  });
  m_left->addWidget(m_readerView);
  // The task pane scrolls when its sections are taller than its share of the column.
  auto* taskScroll = new QScrollArea(m_left);
  taskScroll->setObjectName(QStringLiteral("taskPaneScroll"));
  taskScroll->setWidgetResizable(true);
  taskScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  taskScroll->setFrameShape(QFrame::NoFrame);
  taskScroll->setFocusPolicy(Qt::NoFocus);
  taskScroll->setWidget(m_taskPane);
  m_left->addWidget(taskScroll);
  // The task pane keeps its share of the column when the window's height changes.
  m_left->setStretchFactor(0, 1);
  m_left->setStretchFactor(1, 1);
  m_outer->addWidget(m_left);
  m_outer->addWidget(m_right);
  setCentralWidget(m_outer);
  // Wide enough for every status pane where the screen has room; smaller screens keep the
  // narrower size and the panes' fixed edges cut the right ones off.
  const int statusWidth = CStatusBar::kSpacing + CStatusBar::kMainPaneWidth + 3 * CStatusBar::kPaneWidth + 24;
  const QScreen* screen = this->screen();
  const bool roomy = screen && screen->availableGeometry().width() >= statusWidth + 60;
  resize(roomy ? statusWidth : 900, 650);
  const int columnHeight = std::max(2 * kTaskPaneHeight, height() - 120);
  m_left->setSizes({columnHeight - kTaskPaneHeight, kTaskPaneHeight});
  m_outer->SetSplitterPos(static_cast<int>(UserSetting(u"SplitterPosition", kDefaultSplitterPosition)));

  connect(m_readerView, &CReaderViewAdvanced::captionChanged, this, [this](const QString& text, const QIcon& image) {
    m_caption->SetText(text);
    if (!image.isNull())
      m_caption->SetImage(image.pixmap(QSize(kCaptionHeight - 4, kCaptionHeight - 4)));
  });

  PlugHandlers();
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    if (now && now == menuBar() && old && old->window() == this)
      m_focusBeforeMenu = old;
  });

  m_context.frame = this;
  m_context.commandDispatcher = [this](LONG command, LONG parameter) -> LONG {
    return Dispatch(command, parameter, CommandSource::PageLink);
  };
  // The page the reader view showed while it was built found no frame for its tasks: it is
  // shown again now that the task pane is there.
  if (CPaneBase* pane = GetActivePane(); pane && pane->QueryCommand(pcRefresh, 0, 0))
    pane->DoCommand(pcRefresh, QVariant(), 0);

  // The idle pass: whenever the event loop is about to wait, at most every kIdleInterval
  // ms, with one trailing pass for a skipped one.
  m_idleTimer = new QTimer(this);
  m_idleTimer->setSingleShot(true);
  m_idleTimer->setInterval(kIdleInterval);
  connect(m_idleTimer, &QTimer::timeout, this, &CMainFrame::OnIdle);
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    m_idleHook = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &CMainFrame::OnIdle);
  m_sinceIdle.start();
  m_factsRetry = new QTimer(this);
  m_factsRetry->setSingleShot(true);
  m_factsRetry->setInterval(kFactsRetryMs);
  connect(m_factsRetry, &QTimer::timeout, this, [this] {
    m_factsRetryDue = true;
    UpdateCommandStates();
  });
  UpdateCommandStates();
  m_readerView->setFocus();
}

CMainFrame::~CMainFrame()
{
  disconnect(m_idleHook);
  // The workers are left to end alone, their results dropped: a frame that goes (log off, exit)
  // never waits for a silent reader's time-outs. A door still queued is not opened. The works
  // hold by value what they use.
  m_doorsToOpen.clear();
  for (auto* call : {&m_doorCall, &m_doorListCall, &m_readerCall, &m_findCall, &m_factsCall, &m_countCall,
                     &m_commandCountCall, &m_rereadCall})
    CBackgroundCall::Leave(std::move(*call));
  SaveSplitterPosition();
  if (m_context.frame == this) {
    m_context.frame = nullptr;
    m_context.commandDispatcher = nullptr;
  }
  // The reader view goes first: its pane gets Deactivate(1) while the frame still stands.
  delete m_readerView;
  m_readerView = nullptr;
}

QWidget* CMainFrame::GetLeftColumn() const
{
  return m_left;
}

// ---- the dispatcher ---------------------------------------------------------------------

LONG CMainFrame::Dispatch(int id, qintptr parameter, CommandSource source)
{
  const DWORD rights = m_context.currentAccount ? m_context.currentAccount->GetRights() : 0;
  const DWORD level = static_cast<DWORD>(m_context.AccountLevel());
  if (!IsCommandAllowed(id, rights, level))
    return 0;
  if (id >= ID_OPEN_DOOR_FIRST && id <= ID_OPEN_DOOR_LAST)
    return OpenDoor(id);
  if (id >= ID_PANE_MENU_FIRST && id <= ID_PANE_MENU_LAST) {
    CPaneBase* pane = GetActivePane();
    return pane && pane->QueryCommand(pcMenuCommand, id, 0) && pane->DoCommand(pcMenuCommand, id, 0) ? 1 : 0;
  }
  auto it = m_handlers.find(id);
  if (it == m_handlers.end())
    return 0;
  const LONG result = it->second(parameter, source);
  UpdateCommandStates();
  return result;
}

void CMainFrame::SendCommand(int commandId, qintptr parameter)
{
  Dispatch(commandId, parameter, CommandSource::Program);
}

LONG CMainFrame::PaneCommand(int command, bool handledOnlyWhenDone)
{
  CPaneBase* pane = GetActivePane();
  if (!pane || !pane->QueryCommand(command, 0, 0))
    return handledOnlyWhenDone ? 0 : 1;
  const bool done = pane->DoCommand(command, QVariant(), 0);
  return handledOnlyWhenDone ? (done ? 1 : 0) : 1;
}

int CMainFrame::RunDialog(DialogId dialogId, std::intptr_t flag0, std::intptr_t flag1, std::intptr_t flag2,
                          CReaderInfo* reader)
{
  if (!m_context.launcher)
    return -1;
  DialogRequest request;
  request.id = dialogId;
  request.flags[0] = flag0;
  request.flags[1] = flag1;
  request.flags[2] = flag2;
  request.reader = reader;
  return m_context.launcher->Run(this, request);
}

void CMainFrame::PauseAutoRead(bool pause)
{
  if (CPaneBase* pane = GetActivePane())
    pane->DoCommand(pause ? pcStopAutoRead : pcResumeAutoRead, QVariant(), 0);
}

void CMainFrame::SuspendListUpdates(bool suspend)
{
  if (CPaneBase* pane = GetActivePane())
    pane->DoCommand(suspend ? 18 : 19, QVariant(), 0);
}

void CMainFrame::RereadCurrentReader()
{
  CReaderInfo* reader = m_context.currentReader;
  CComPtr<IProximityReader> api = reader ? reader->GetReader() : nullptr;
  if (!api) {
    ReadFactsAgain();
    m_countStale = true;
    UpdateReaderStatus();
    return;
  }
  if (m_rereadCall->IsRunning()) {
    m_rereadAgain = true;  // its end reads once more
    return;
  }
  const bool started = m_rereadCall->Start([this, reader, api]() -> CBackgroundCall::Done {
    const CReaderInfo::Identity identity = CReaderInfo::ReadIdentity(api);
    return [this, reader, api, identity] {
      // Only the record it was read for, while it still holds that reader.
      if (m_context.currentReader == reader && reader->GetReader() == api)
        reader->SetReader(api, identity);
      ReadFactsAgain();
      m_countStale = true;
      UpdateReaderStatus();
      if (std::exchange(m_rereadAgain, false))
        RereadCurrentReader();
      ReaderWaitEnded();
    };
  });
  if (started)
    ReaderWaitStarted();
}

void CMainFrame::RefreshInformationPage()
{
  constexpr int kInformationPage = 4098;
  if (m_readerView->GetCurrentView(nullptr) != kInformationPage)
    return;
  if (CPaneBase* pane = GetActivePane())
    pane->DoCommand(pcRefresh, QVariant(), 0);
}

void CMainFrame::RunConfigurationWizard(std::function<void(bool readers)> then)
{
  RunDialog(DialogId::ConfigurationWizard, 1, 0, 0);
  m_readerView->Refresh(false, false);
  m_readerView->SelectLocation(80);
  CountReadersThen([then](LONG count) { then(count != 0); });
}

void CMainFrame::CountReadersThen(std::function<void(LONG count)> then)
{
  CComPtr<IApplication> api = m_context.api;
  if (!api) {
    then(0);
    return;
  }
  const bool started = m_commandCountCall->Start([this, api, then]() -> CBackgroundCall::Done {
    LONG count = 0;
    if (FAILED(api->get_ReaderCount(&count)))
      count = 0;
    return [this, count, then] {
      unsetCursor();
      TakeReaderCount(count);
      then(count);
      ReaderWaitEnded();
    };
  });
  if (started) {
    setCursor(Qt::BusyCursor);
    ReaderWaitStarted();
  } else {
    then(m_readerCount);  // another count runs: the last count does
  }
}

void CMainFrame::TakeReaderCount(LONG count)
{
  const bool changed = count != m_readerCount;
  m_readerCount = count;
  m_context.knownReaderCount = count;
  emit readerCountArrived();
  if (changed)
    UpdateCommandStates();
}

void CMainFrame::RunNetworkSettings(bool answeredYes)
{
  const auto end = [this] {
    PauseAutoRead(false);
    RereadCurrentReader();
  };
  const int result = RunDialog(DialogId::NetworkSettingsWizard);
  if (result == -1 || (result != 1 && !answeredYes)) {
    end();  // no wizard to run, or cancelled
    return;
  }
  if (result != 1) {
    RunNetworkSettings(answeredYes);
    return;
  }
  RunConfigurationWizard([this, end](bool readers) {
    if (readers || !m_context.messageBox ||
        ShowResourceMessage(*m_context.messageBox, this, text::kShowNetworkWizard, MessageIcon::Warning,
                            MessageButtons::YesNo) != MessageAnswer::Yes) {
      end();
      return;
    }
    RunNetworkSettings(true);
  });
}

void CMainFrame::ScanReaders()
{
  RunConfigurationWizard([this](bool readers) {
    if (readers || !m_context.messageBox ||
        ShowResourceMessage(*m_context.messageBox, this, text::kShowNetworkWizard, MessageIcon::Warning,
                            MessageButtons::YesNo) != MessageAnswer::Yes)
      return;
    if (RunDialog(DialogId::ConfigurationWizard, 0, 0, 0) == 1)
      ScanReaders();
  });
}

ReaderLogonContext CMainFrame::CurrentLogonContext()
{
  ReaderLogonContext logon;
  logon.level = m_context.AccountLevel();
  logon.synchronizeClock = m_context.options && m_context.options->SynchronizeClock;
  logon.launcher = m_context.launcher;
  logon.owner = this;
  logon.currentReader = m_context.currentReader;
  return logon;
}

void CMainFrame::WhenCurrentReaderReady(unsigned needs, std::function<void()> then)
{
  CReaderInfo* reader = m_context.currentReader;
  if (!reader)
    return;
  CComPtr<IProximityReader> api = reader->GetReader();
  const ESoftwareMode knownMode = reader->GetSoftwareMode();
  const LONG knownLocate = api ? reader->GetLocateState() : 0;
  // What the record knows decides at once.
  if ((needs & rnApplication) && knownMode != smUnknown && knownMode != smApplication)
    return;
  if ((needs & rnNotLocating) && knownLocate == 1)
    return;
  const bool modeKnown = !(needs & rnApplication) || knownMode != smUnknown || !api;
  const bool locateKnown = !(needs & rnNotLocating) || knownLocate >= 0;
  const bool logonKnown = !(needs & rnLogon) || IsReaderKnownLoggedOn(*reader, CurrentLogonContext().level);
  if (modeKnown && locateKnown && logonKnown) {
    if (!(needs & rnApplication) || knownMode == smApplication)
      then();
    return;
  }
  struct Readout {
    std::optional<ESoftwareMode> mode;
    std::optional<LONG> locate;
    bool stop = false;
    ReaderLogonReadout logon;
  };
  const ReaderLogonRequest request = PrepareReaderLogon(*reader, CurrentLogonContext());
  const LONG serial = reader->GetSerialNumber();
  const bool started = m_readerCall->Start([=, this]() -> CBackgroundCall::Done {
    Readout readout;
    ESoftwareMode mode = knownMode;
    if ((needs & rnApplication) && mode == smUnknown && api) {
      INT version = 0;
      if (api->_GetSoftwareMode(&mode, &version, VARIANT_FALSE) == S_OK)
        readout.mode = mode;
    }
    if ((needs & rnApplication) && mode != smApplication)
      readout.stop = true;
    if (!readout.stop && (needs & rnNotLocating) && knownLocate < 0) {
      VARIANT_BOOL locating = VARIANT_FALSE;
      if (SUCCEEDED(api->get_Locate(&locating)))
        readout.locate = locating == VARIANT_TRUE ? 1 : 0;
      readout.stop = readout.locate == 1;
    }
    if (!readout.stop && (needs & rnLogon))
      readout.logon = RunReaderLogon(request);
    return [this, reader, api, serial, needs, readout, then] {
      CReaderInfo* current = m_context.currentReader;
      if (current != reader || current->GetReader() != api || current->GetSerialNumber() != serial) {
        ReaderWaitEnded();
        return;  // another reader is current now
      }
      if (readout.mode)
        current->SetSoftwareMode(*readout.mode);
      if (readout.locate)
        current->SetLocateState(*readout.locate);
      if (!readout.stop &&
          (!(needs & rnLogon) || FinishReaderLogon(*current, readout.logon, true, CurrentLogonContext())))
        then();
      ReaderWaitEnded();
    };
  });
  if (started)
    ReaderWaitStarted();
}

void CMainFrame::ToggleLocate()
{
  CReaderInfo* reader = m_context.currentReader;
  if (!reader || !reader->GetReader())
    return;
  CComPtr<IProximityReader> api = reader->GetReader();
  const LONG knownLocate = reader->GetLocateState();
  const LONG serial = reader->GetSerialNumber();
  // Starting and stopping the blinking talk to the reader (its LEDs).
  const bool started = m_readerCall->Start([=, this]() -> CBackgroundCall::Done {
    bool locating = knownLocate == 1;
    if (knownLocate < 0) {
      VARIANT_BOOL state = VARIANT_FALSE;
      locating = SUCCEEDED(api->get_Locate(&state)) && state == VARIANT_TRUE;
    }
    const bool switched = SUCCEEDED(api->put_Locate(locating ? VARIANT_FALSE : VARIANT_TRUE));
    const LONG now = switched ? (locating ? 0 : 1) : (locating ? 1 : 0);
    return [this, reader, api, serial, now] {
      CReaderInfo* current = m_context.currentReader;
      if (current == reader && current->GetReader() == api && current->GetSerialNumber() == serial)
        current->SetLocateState(now);
      ReadFactsAgain();
      ReaderWaitEnded();
    };
  });
  if (started)
    ReaderWaitStarted();
}

void CMainFrame::ReaderWaitStarted()
{
  UpdateCommandStates();
  emit waitingOnReaders(true);
}

void CMainFrame::ReaderWaitEnded()
{
  UpdateCommandStates();
  if (!IsWaitingOnReaders())
    emit waitingOnReaders(false);
}

LONG CMainFrame::Find(qintptr startPage)
{
  // Counting the readers that keep databases asks each reader: on a worker.
  CComPtr<IApplication> api = m_context.api;
  const bool started = m_findCall->Start([this, api, startPage]() -> CBackgroundCall::Done {
    const LONG count = CountReaders(api, CR_APPLICATION | CR_USERDATABASE | CR_EVENTDATABASE);
    // The progress dialog names the number of readers searched.
    LONG total = -1;
    if (api && FAILED(api->get_ReaderCount(&total)))
      total = -1;
    return [this, count, total, startPage] {
      if (total >= 0)
        m_context.knownReaderCount = total;
      ReaderWaitEnded();
      if (count <= 0) {
        if (m_context.messageBox)
          ShowResourceMessage(*m_context.messageBox, this, text::kFindNoDatabase, MessageIcon::Information,
                              MessageButtons::Ok);
        return;
      }
      // The sheet fills the criteria on OK; the progress dialog searches with them.
      SearchCriteria criteria;
      const auto criteriaArgument = reinterpret_cast<std::intptr_t>(&criteria);
      if (RunDialog(DialogId::Find, startPage, criteriaArgument) != 1 ||
          RunDialog(DialogId::FindProgress, criteriaArgument) != 1)
        return;
      ShowSearchResults();
    };
  });
  if (started)
    ReaderWaitStarted();
  return 1;
}

void CMainFrame::PlugHandlers()
{
  auto& h = m_handlers;
  auto paneCommand = [this](int command, bool handledOnlyWhenDone = false) {
    return [this, command, handledOnlyWhenDone](qintptr, CommandSource) {
      return PaneCommand(command, handledOnlyWhenDone);
    };
  };
  // A dialog about the current reader, with the automatic reading paused around it and the
  // reader's record read again afterwards.
  auto pausedReaderDialog = [this](DialogId id, std::intptr_t flag0 = 0, std::intptr_t flag1 = 0) {
    PauseAutoRead(true);
    RunDialog(id, flag0, flag1, 0, m_context.currentReader);
    PauseAutoRead(false);
    RereadCurrentReader();
  };

  h[ID_ADD_USER] = [this](qintptr, CommandSource) {
    RunDialog(DialogId::AddUserWizard);
    RefreshInformationPage();
    return 1;
  };
  h[ID_APP_EXIT] = [this](qintptr, CommandSource) {
    QTimer::singleShot(0, this, [this] { close(); });
    return 1;
  };
  h[ID_LOG_OFF] = [this](qintptr, CommandSource) {
    m_loggingOff = true;
    if (m_logOff)
      *m_logOff = true;
    QTimer::singleShot(0, this, [this] { close(); });
    return 1;
  };
  h[ID_ACCOUNTS] = [this](qintptr, CommandSource) {
    RunDialog(DialogId::AccountList);
    return 1;
  };
  // The wizards' ends come after the readers were counted on a worker.
  h[ID_NETWORK_SETTINGS] = [this](qintptr, CommandSource) {
    PauseAutoRead(true);
    RunNetworkSettings(false);
    return 1;
  };
  h[ID_REMOVE_USER] = [this](qintptr, CommandSource) {
    CPaneBase* pane = GetActivePane();
    if (pane && pane->QueryCommand(pcMenuCommand, ID_REMOVE_USER, 0)) {
      pane->DoCommand(pcMenuCommand, ID_REMOVE_USER, 0);
      return 1;
    }
    CUserInfo user;
    DialogRequest request;
    request.id = DialogId::RemoveUserWizard;
    request.user = &user;
    if (m_context.launcher)
      m_context.launcher->Run(this, request);
    RefreshInformationPage();
    return 1;
  };
  h[ID_TRANSFER_SETTINGS] = [this](qintptr, CommandSource) {
    const int view = m_readerView->GetCurrentView(nullptr);
    const std::intptr_t flags = view == 4113 || view == 4114 ? 1 : view == 4161 ? 4 : 0;
    PauseAutoRead(true);
    SuspendListUpdates(true);
    RunDialog(DialogId::TransferSettingsWizard, flags);
    SuspendListUpdates(false);
    PauseAutoRead(false);
    RereadCurrentReader();
    RefreshInformationPage();
    return 1;
  };
  h[ID_UPLOAD_FIRMWARE] = [this](qintptr, CommandSource) {
    CountReadersThen([this](LONG count) {
      if (count <= 0)
        return;
      PauseAutoRead(true);
      RunDialog(DialogId::UploadFirmwareWizard);
      PauseAutoRead(false);
      RereadCurrentReader();
    });
    return 1;
  };
  h[ID_DELETE] = paneCommand(pcDelete, true);
  h[ID_SCAN_READERS] = [this](qintptr, CommandSource) {
    ScanReaders();
    return 1;
  };
  h[ID_VIEW_FOLDER_BAR] = [this](qintptr, CommandSource) {
    if (m_readerView->ViewMode() != 2)
      m_readerView->SetViewMode(2);
    return 1;
  };
  h[ID_VIEW_TREE] = [this](qintptr, CommandSource) {
    if (m_readerView->ViewMode() != 1)
      m_readerView->SetViewMode(1);
    return 1;
  };
  h[ID_VIEW_OPTIONS] = [this](qintptr parameter, CommandSource) {
    const std::intptr_t page = parameter >= 0 && parameter <= 2 ? parameter : 0;
    DialogRequest request;
    request.id = DialogId::Options;
    request.flags[0] = page;
    // The caption text takes no arguments: formatting it with the page would fail the
    // formatter's check and leave the caption empty.
    request.text = ResourceString(text::kOptionsCaption);
    const int result = m_context.launcher ? m_context.launcher->Run(this, request) : -1;
    CPaneBase* pane = GetActivePane();
    if (result > 0 && pane && pane->QueryCommand(pcRefresh, 0, 0))
      pane->DoCommand(IsUserListView(m_readerView->GetCurrentView(nullptr)) ? pcOptionsChanged : pcRefresh, QVariant(),
                      0);
    return 1;
  };
  h[ID_VIEW_WELCOME_PAGE] = [this](qintptr, CommandSource) {
    m_readerView->SelectLocation(80);
    return 1;
  };
  h[ID_VIEW_GROUPS] = [this](qintptr, CommandSource) {
    CPaneBase* pane = GetActivePane();
    if (pane && pane->QueryCommand(pcMenuCommand, ID_VIEW_GROUPS, 0))
      pane->DoCommand(pcMenuCommand, ID_VIEW_GROUPS, 0);
    return 1;
  };
  h[ID_READER_SET_DATE] = [this](qintptr, CommandSource) {
    WhenCurrentReaderReady(rnApplication | rnLogon,
                           [this] { RunDialog(DialogId::ReaderTime, 0, 0, 0, m_context.currentReader); });
    return 1;
  };
  h[ID_READER_RESET] = [this, pausedReaderDialog](qintptr, CommandSource) {
    if (m_context.currentReader)
      pausedReaderDialog(DialogId::ResetReader, 0, 0);
    return 1;
  };
  h[ID_READER_ACTIVATE_BOOTLOADER] = [this, pausedReaderDialog](qintptr, CommandSource) {
    if (m_context.currentReader)
      pausedReaderDialog(DialogId::ResetReader, 0, 1);
    return 1;
  };
  // The clear dialog opens once the current reader is admitted at the account's level (the
  // dialog clears only on such sessions); it closes by itself, and after it cleared, a view
  // of what it cleared (or the reader's information page) is read again.
  auto clearDatabase = [this](bool users) {
    return [this, users](qintptr, CommandSource) {
      WhenCurrentReaderReady(rnApplication | rnLogon, [this, users] {
        if (RunDialog(DialogId::ClearDatabase, users ? 1 : 0, 1, 0, m_context.currentReader) == 1) {
          const int view = m_readerView->GetCurrentView(nullptr);
          const bool shown = view == 4098 || (users ? IsUserListView(view) : IsEventListView(view));
          if (CPaneBase* pane = GetActivePane(); pane && shown)
            pane->DoCommand(pcRefresh, QVariant(), 0);
        }
      });
      return 1;
    };
  };
  h[ID_READER_CLEAR_EVENT_LOG] = clearDatabase(false);
  h[ID_READER_CLEAR_USER_DATABASE] = clearDatabase(true);
  h[ID_READER_REMOVE_INVALID_USERS] = [this](qintptr, CommandSource) {
    WhenCurrentReaderReady(rnApplication | rnLogon, [this] {
      RunDialog(DialogId::ClearDatabase, 1, 1, 1, m_context.currentReader);
      RefreshInformationPage();
    });
    return 1;
  };
  h[ID_READER_CHANGE_ADDRESS] = [this](qintptr, CommandSource) {
    WhenCurrentReaderReady(rnApplication | rnNotLocating | rnLogon, [this] {
      PauseAutoRead(true);
      RunDialog(DialogId::SetAddress, 0, 0, 0, m_context.currentReader);
      PauseAutoRead(false);
      RereadCurrentReader();
    });
    return 1;
  };
  h[ID_READER_FILE_SYSTEM] = [this, pausedReaderDialog](qintptr, CommandSource) {
    WhenCurrentReaderReady(rnLogon, [pausedReaderDialog] { pausedReaderDialog(DialogId::FileSystem, 255); });
    return 1;
  };
  h[ID_READER_OPERATIONAL_LEVEL] = [pausedReaderDialog](qintptr, CommandSource) {
    pausedReaderDialog(DialogId::SwitchLevel);
    return 1;
  };
  h[ID_READER_CONFIGURATION] = [this, pausedReaderDialog](qintptr, CommandSource) {
    WhenCurrentReaderReady(rnLogon, [pausedReaderDialog] { pausedReaderDialog(DialogId::ReaderConfiguration); });
    return 1;
  };
  h[ID_HELP_VISIT] = [this](qintptr, CommandSource) {
    if (!m_context.oem || m_context.oem->WebAddress.empty())
      return 1;
    const std::u16string& address = m_context.oem->WebAddress;
    // Without a program for web pages the desktop only writes to the error output.
    if (!QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdU16String(address))) && m_context.messageBox)
      ShowResourceMessage(*m_context.messageBox, this, text::kCannotOpenWebAddress, MessageIcon::Warning,
                          MessageButtons::Ok, address);
    return 1;
  };
  h[ID_HELP_ABOUT] = [this](qintptr, CommandSource) {
    RunDialog(DialogId::About);
    return 1;
  };
  h[ID_VIEW_SEARCH_RESULTS] = [this](qintptr, CommandSource) {
    m_readerView->SelectLocation(81);
    return 1;
  };
  h[ID_CREATE_USER_DATABASE] = [this](qintptr, CommandSource) {
    RunDialog(DialogId::CreateUserDatabase);
    return 1;
  };
  h[ID_READER_CHANGE_NAME] = [this](qintptr, CommandSource) {
    WhenCurrentReaderReady(rnApplication | rnLogon,
                           [this] { RunDialog(DialogId::ChangeReaderName, 0, 0, 0, m_context.currentReader); });
    return 1;
  };
  h[ID_READER_LOCATE] = [this](qintptr, CommandSource) {
    ToggleLocate();
    return 1;
  };
  h[ID_READER_HOLIDAYS] = [this](qintptr, CommandSource) {
    WhenCurrentReaderReady(rnLogon, [this] { RunDialog(DialogId::ReaderHolidays, 0, 0, 0, m_context.currentReader); });
    return 1;
  };
  h[ID_CREATE_TIME_SCHEME] = [this](qintptr, CommandSource) {
    if (m_timeSchemesInUse)
      m_readerView->AddNewTimeSchemeItem(16417);
    return 1;
  };
  h[ID_CONFIG_WIZARD] = [this](qintptr, CommandSource) {
    if (RunDialog(DialogId::ConfigurationWizard, 0, 0, 0) == 1) {
      m_timeSchemesInUse = UseTimeSchemes();
      m_readerView->Refresh(false, false);
    }
    return 1;
  };
  h[ID_REMOVE_TIME_SCHEME] = [this](qintptr, CommandSource) {
    if (CPaneBase* pane = GetActivePane())
      pane->DoCommand(pcMenuCommand, ID_REMOVE_TIME_SCHEME, 0);
    return 1;
  };
  h[ID_OPEN_DOOR_BUTTON] = [this](qintptr, CommandSource) { return OpenDoor(ID_OPEN_DOOR_BUTTON); };
  h[ID_READER_OPEN_DOOR] = [this](qintptr, CommandSource) { return OpenDoor(ID_READER_OPEN_DOOR); };
  h[ID_NAVIGATE_BACK] = [this](qintptr, CommandSource) {
    if (m_readerView->CanNavigate(navBack))
      m_readerView->Navigate(navBack);
    return 1;
  };
  h[ID_NAVIGATE_FORWARD] = [this](qintptr, CommandSource) {
    if (m_readerView->CanNavigate(navForward))
      m_readerView->Navigate(navForward);
    return 1;
  };
  h[ID_FILE_OPEN] = paneCommand(pcOpen);
  h[ID_FILE_SAVE] = paneCommand(pcSaveAs);
  h[ID_FILE_PRINT] = [this](qintptr, CommandSource source) {
    return PaneCommand(source == CommandSource::Toolbar ? pcPrint : pcPrintDialog);
  };
  h[ID_FILE_PRINT_PREVIEW] = paneCommand(pcPrintPreview);
  const std::pair<int, int> editCommands[] = {{ID_EDIT_COPY, pcCopy}, {ID_EDIT_CUT, pcCut}, {ID_EDIT_PASTE, pcPaste}};
  for (const auto& entry : editCommands) {
    const int id = entry.first, command = entry.second;
    h[id] = [this, id, command](qintptr, CommandSource) -> LONG {
      // The pane does it, unless the focused text field has something to act on (a
      // selection to cut or copy, text to paste): then the field does, so that the keys
      // never reach the rows the operator is not looking at. Otherwise a command the pane
      // did not do goes on to the focused field.
      QWidget* focus = EditFocus();
      if (EditCanAct(focus, id) && EditCommand(focus, id, m_context.messageBox))
        return 1;
      if (PaneCommand(command, true))
        return 1;
      return EditCommand(focus, id, m_context.messageBox) ? 1 : 0;
    };
  }
  h[ID_EDIT_FIND] = [this](qintptr parameter, CommandSource) { return Find(parameter); };
  h[ID_VIEW_TOOLBAR] = [this](qintptr, CommandSource) {
    m_toolBar->setVisible(!m_toolBar->isVisible());
    return 1;
  };
  h[ID_VIEW_STATUS_BAR] = [this](qintptr, CommandSource) {
    m_statusBar->setVisible(!m_statusBar->isVisible());
    return 1;
  };
  h[ID_VIEW_REFRESH] = paneCommand(pcRefresh);
}

// ---- the idle pass --------------------------------------------------------------------

void CMainFrame::OnIdle()
{
  if (m_sinceIdle.isValid() && m_sinceIdle.elapsed() < kIdleInterval) {
    if (!m_idleTimer->isActive())
      m_idleTimer->start();
    return;
  }
  UpdateCommandStates();
}

CommandFacts CMainFrame::CurrentFacts() const
{
  CommandFacts facts;
  // The last count: counting takes the networks' locks, which a transaction of any thread
  // holds through a silent reader's time-outs (CountReadersLater).
  facts.readerCount = m_readerCount;
  facts.reader = m_facts;
  CReaderInfo* reader = m_context.currentReader;
  if (reader != m_factsReader || !reader || reader->GetSerialNumber() != m_factsSerial) {
    facts.reader = ReaderFacts{};
    facts.reader.exists = reader != nullptr;
    facts.reader.hasApiReader = reader && reader->GetReader();
  }
  if (reader) {
    // What the record holds already counts at once.
    facts.reader.applicationMode = reader->GetSoftwareMode() == smApplication;
    facts.reader.basic = reader->GetSoftwareConfiguration() == scBasic;
    facts.reader.locating = reader->GetLocateState() == 1;
    facts.reader.version = reader->GetVersion(vtApplication);
    // The logon state is the reader object's own, not a reader command.
    VARIANT_BOOL loggedOn = VARIANT_FALSE;
    facts.reader.loggedOn = reader->GetReader() && reader->GetReader()->get_IsLoggedOn(&loggedOn) == S_OK &&
                            loggedOn == VARIANT_TRUE;
  }
  auto* self = const_cast<CMainFrame*>(this);
  facts.pane = self->GetActivePane();
  facts.canNavigateBack = m_readerView->CanNavigate(navBack);
  facts.canNavigateForward = m_readerView->CanNavigate(navForward);
  facts.viewMode = m_readerView->ViewMode();
  facts.timeSchemesInUse = m_timeSchemesInUse;
  QWidget* focus = EditFocus();
  facts.editFocused = EditSelection(focus, &facts.editHasSelection);
  facts.editCanPaste = facts.editFocused && EditCanAct(focus, ID_EDIT_PASTE);
  return facts;
}

bool CMainFrame::IsCountingReaders() const
{
  return m_countCall->IsRunning();
}

bool CMainFrame::CountReadersLater()
{
  if (!m_context.api || m_countCall->IsRunning())
    return false;
  if (!m_countStale && m_sinceCount.isValid() && m_sinceCount.elapsed() < kRecountInterval)
    return false;
  CComPtr<IApplication> api = m_context.api;
  const bool started = m_countCall->Start([api, this]() -> CBackgroundCall::Done {
    LONG count = 0;
    if (FAILED(api->get_ReaderCount(&count)))
      count = 0;
    return [this, count] { TakeReaderCount(count); };
  });
  if (started) {
    m_countStale = false;
    m_sinceCount.restart();
  }
  return started;
}

bool CMainFrame::IsWaitingOnReaders() const
{
  return m_readerCall->IsRunning() || m_findCall->IsRunning() || m_doorCall->IsRunning() ||
         m_doorListCall->IsRunning() || m_commandCountCall->IsRunning() || m_rereadCall->IsRunning();
}

bool CMainFrame::IsReadingReaderFacts() const
{
  return m_factsCall->IsRunning();
}

void CMainFrame::ReadFactsAgain()
{
  m_factsReader = nullptr;
  m_factsAgain = true;
}

bool CMainFrame::FillReaderFacts()
{
  if (m_factsCall->IsRunning())
    return false;
  CReaderInfo* reader = m_context.currentReader;
  // The reader view logs a reader on and reads its facts on a worker before it shows it:
  // the frame waits for that read rather than asking the reader as well.
  if (reader && !m_factsAgain && m_readerView->IsAdmitting())
    return false;
  m_facts = ReaderFacts{};
  m_factsReader = reader;
  m_factsSerial = reader ? reader->GetSerialNumber() : 0;
  m_factsLoggedOn = false;
  m_factsFailure = S_OK;
  const bool again = std::exchange(m_factsAgain, false);
  if (!reader)
    return true;
  m_facts.exists = true;
  CComPtr<IProximityReader> api = reader->GetReader();
  m_facts.hasApiReader = api != nullptr;
  if (!api)
    return true;
  // The worker never touches the record, which may go meanwhile: it gets what is known.
  const CReaderReadiness::Known known = CReaderReadiness::KnownOf(*reader);
  m_factsLoggedOn = known.loggedOn;
  // The facts the view's worker read when it logged the reader on count as read, unless
  // they are asked again (a command changed the reader, a retry).
  const CReaderReadiness::Facts* read = m_readerView->ReaderFacts(*reader);
  if (read && known.loggedOn && !again) {
    TakeReaderFacts(*reader, *read);
    return true;
  }
  const LONG serial = m_factsSerial;
  ++m_ownFactsReads;
  return m_factsCall->Start([=, this]() -> CBackgroundCall::Done {
    const CReaderReadiness::Facts facts = CReaderReadiness::ReadFacts(api, known);
    return [this, reader, api, serial, facts] {
      // The answer counts only for the reader it was read for, still current and not read
      // again since (the same reader object: the worker kept it, so its address is its own).
      CReaderInfo* current = m_context.currentReader;
      if (current && current == reader && current == m_factsReader && current->GetReader() == api &&
          current->GetSerialNumber() == serial) {
        TakeReaderFacts(*current, facts);
        m_readerView->TakeReaderFacts(*current, facts);  // its views stand on them too
      }
      // A reader that became current meanwhile has its facts read now.
      UpdateCommandStates();
    };
  });
}

void CMainFrame::TakeReaderFacts(CReaderInfo& current, const CReaderReadiness::Facts& facts)
{
  CReaderReadiness::Apply(current, facts);
  m_facts.eventDatabase = facts.eventDatabase;
  m_facts.userDatabase = facts.userDatabase;
  m_factsFailure = facts.failure;
  // A reader busy with another command (a pane's read) tells nothing meanwhile: what it
  // did not tell is asked again shortly, so that its commands do not stay disabled. Asking
  // a busy reader puts nothing on the line, so that is asked until the read ends; other
  // failures a few times only.
  const ESoftwareMode mode = current.GetSoftwareMode();
  const bool incomplete = mode == smUnknown ||
                          (mode == smApplication &&
                           (current.GetVersion(vtApplication) <= 0 || current.GetSoftwareConfiguration() == scUnknown ||
                            current.GetLocateState() < 0 || (m_factsLoggedOn && !facts.read)));
  if (incomplete && (facts.busy || m_factsRetries < kFactsRetries)) {
    if (!facts.busy)
      ++m_factsRetries;
    m_factsRetry->start();
  }
  UpdateReaderStatus();
  emit readerFactsArrived();
}

void CMainFrame::UpdateCommandStates()
{
  m_sinceIdle.restart();
  // A new current reader, or one whose logon changed, has its facts read once, away from
  // the GUI thread: as the view's worker read them, else on the frame's.
  CReaderInfo* reader = m_context.currentReader;
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  const bool nowLoggedOn = reader && reader->GetReader() && reader->GetReader()->get_IsLoggedOn(&loggedOn) == S_OK &&
                           loggedOn == VARIANT_TRUE;
  const bool stale = reader != m_factsReader ||
                     (reader && (reader->GetSerialNumber() != m_factsSerial || nowLoggedOn != m_factsLoggedOn));
  if (stale) {
    m_factsRetries = 0;
    m_factsRetryDue = false;
    m_factsRetry->stop();
  }
  if (stale && FillReaderFacts())  // on a worker; nothing while one runs, its end looks again
    m_countStale = true;
  else if (!stale && m_factsRetryDue) {
    m_factsAgain = true;  // a retry reads on the frame's worker
    if (FillReaderFacts())
      m_factsRetryDue = false;
  }
  CountReadersLater();

  const CommandFacts facts = CurrentFacts();
  bool changed = false;
  for (const CommandState& state : ComputeCommandStates(facts)) {
    for (QAction* action : {Action(state.id), ToolbarAction(state.id)}) {
      if (!action)
        continue;
      if (action->isEnabled() != state.enabled) {
        action->setEnabled(state.enabled);
        changed = true;
      }
      if (state.checked && action->isCheckable() && action->isChecked() != *state.checked)
        action->setChecked(*state.checked);
    }
  }
  // A command whose worker runs is not started again meanwhile.
  std::vector<int> waiting;
  if (m_readerCall->IsRunning() || m_rereadCall->IsRunning())
    waiting = {ID_READER_SET_DATE,    ID_READER_CHANGE_ADDRESS, ID_READER_FILE_SYSTEM, ID_READER_CONFIGURATION,
               ID_READER_CHANGE_NAME, ID_READER_LOCATE,         ID_READER_HOLIDAYS};
  // The wizards' commands wait for a count a command started; those without a rule of their
  // own are enabled again when it ends.
  const bool counting = m_commandCountCall->IsRunning();
  if (counting)
    waiting.push_back(ID_UPLOAD_FIRMWARE);
  for (int id : {ID_SCAN_READERS, ID_NETWORK_SETTINGS, ID_CONFIG_WIZARD})
    for (QAction* action : {Action(id), ToolbarAction(id)})
      if (action && action->isEnabled() == counting)
        action->setEnabled(!counting);
  if (m_findCall->IsRunning())
    waiting.push_back(ID_EDIT_FIND);
  for (int id : waiting)
    for (QAction* action : {Action(id), ToolbarAction(id)})
      if (action && action->isEnabled()) {
        action->setEnabled(false);
        changed = true;
      }
  if (changed)
    m_taskPane->update();  // its links follow their commands' states
  if (QAction* toolbar = Action(ID_VIEW_TOOLBAR))
    toolbar->setChecked(!m_toolBar->isHidden());
  if (QAction* status = Action(ID_VIEW_STATUS_BAR))
    status->setChecked(!m_statusBar->isHidden());
  // The door button's arrow follows the button.
  if (m_doorButton)
    m_doorButton->setEnabled(ToolbarAction(ID_OPEN_DOOR_BUTTON)->isEnabled());
}

// ---- focus cycling ---------------------------------------------------------------------

QWidget* CMainFrame::ColumnOf(QWidget* widget) const
{
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == m_left)
      return m_left;
    if (w == m_right)
      return m_right;
  }
  return nullptr;
}

void CMainFrame::FocusColumn(QWidget* column, bool last)
{
  // The column's first (Tab) or last (Shift+Tab) focusable widget; the content area or
  // the task pane itself when it holds none.
  QList<QWidget*> candidates;
  for (QWidget* w = column->nextInFocusChain(); w && w != column; w = w->nextInFocusChain())
    if (ColumnOf(w) == column && IsFocusable(w) && w != m_content)
      candidates.append(w);
  if (column == m_right) {
    if (candidates.isEmpty()) {
      m_content->setFocus(last ? Qt::BacktabFocusReason : Qt::TabFocusReason);
      return;
    }
  }
  if (candidates.isEmpty()) {
    m_taskPane->setFocus(last ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return;
  }
  (last ? candidates.back() : candidates.front())->setFocus(last ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

QWidget* CMainFrame::EditFocus() const
{
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus == menuBar())
    focus = m_focusBeforeMenu;
  return CClipboardText::TextFieldOf(focus);
}

void CMainFrame::NextTab(bool backward)
{
  QWidget* column = ColumnOf(QApplication::focusWidget());
  if (!backward) {
    FocusColumn(column == m_left ? m_right : m_left, false);
    return;
  }
  if (column == m_left)
    FocusColumn(m_right, true);
  else if (column == m_right)
    FocusColumn(m_left, true);
}

bool CMainFrame::focusNextPrevChild(bool next)
{
  // Tab stays inside a column until it would leave it; then it goes to the other column.
  QWidget* focus = QApplication::focusWidget();
  QWidget* column = ColumnOf(focus);
  if (column) {
    QWidget* candidate = focus;
    for (int guard = 0; guard < 1000; ++guard) {
      candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
      if (!candidate || candidate == focus)
        break;
      if (IsFocusable(candidate) && candidate->window() == this) {
        if (ColumnOf(candidate) == column && candidate != m_content) {
          // Moving on inside the column, unless the walk wraps around it.
          candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
          return true;
        }
        break;
      }
    }
  }
  NextTab(!next);
  return true;
}

// ---- services ---------------------------------------------------------------------------

void CMainFrame::SetPrinter(IPanePrinter* printer)
{
  m_printer = printer ? printer : m_nullPrinter.get();
}

void CMainFrame::SetStatusText(int pane, const QString& text)
{
  m_statusBar->SetPaneText(pane, text);
}

IStatusProgress& CMainFrame::GetStatusProgressBar()
{
  return m_statusBar->Progress();
}

void CMainFrame::UpdateReaderStatus()
{
  CReaderInfo* reader = m_context.currentReader;
  if (!reader) {
    m_statusBar->SetPaneText(spReader, QString());
    m_statusBar->SetPaneIcon(spReader, -1);
    return;
  }
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  const bool on = reader->GetReader() && reader->GetReader()->get_IsLoggedOn(&loggedOn) == S_OK &&
                  loggedOn == VARIANT_TRUE;
  // A reader whose facts could not be read is named under the cause, not shown as one
  // without databases.
  QString text = QString::fromStdU16String(reader->GetName());
  if (reader == m_factsReader && m_factsFailure != S_OK) {
    CReaderFailures failures;
    failures.Add(ReaderFailureOf(m_factsFailure), reader->GetName());
    text = QString::fromStdU16String(failures.Lines());
  }
  m_statusBar->SetPaneText(spReader, text);
  m_statusBar->SetPaneIcon(spReader, on ? 0 : 1);
}

ITaskPane& CMainFrame::GetTaskPane()
{
  return *m_taskPane;
}

IPanePrinter& CMainFrame::GetPrinter()
{
  return *m_printer;
}

CPaneBase* CMainFrame::GetActivePane()
{
  if (m_paneOverride)
    return m_paneOverride();
  return m_readerView ? m_readerView->ActivePane() : nullptr;
}

void CMainFrame::RefreshActivePane()
{
  CPaneBase* pane = GetActivePane();
  if (pane && pane->QueryCommand(pcRefresh, 0, 0))
    pane->DoCommand(pcRefresh, QVariant(), 0);
}

void CMainFrame::RefreshReaderView(bool reselect)
{
  m_readerView->Refresh(true, false);
  // Showing the current item again rebuilds the location's views (a time scheme that was
  // added or removed comes or goes) and selects the item shown before.
  if (reselect)
    m_readerView->Refresh(false, true);
}

void CMainFrame::RefreshAll()
{
  RefreshActivePane();
  RefreshReaderView(false);
  UpdateReaderStatus();
}

int CMainFrame::SelectedFolderId()
{
  const int view = m_readerView->GetCurrentView(nullptr);
  return view == 101 || view == 4113 || view == 4098 ? view : 0;
}

void CMainFrame::ShowSearchResults()
{
  if (m_readerView->GetCurrentView(nullptr) == 81) {
    RefreshActivePane();
    return;
  }
  m_readerView->SelectLocation(81);
}

void CMainFrame::SelectTimeScheme(int id)
{
  m_readerView->SelectView(16417, id);
}

// ---- lifetime -----------------------------------------------------------------------------

void CMainFrame::SaveSplitterPosition()
{
  // Only into an existing key: the frame does not create the user's settings.
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) == ERROR_SUCCESS)
    key.SetDWORD(u"SplitterPosition", static_cast<DWORD>(m_outer->GetSplitterPos()));
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
  QMainWindow::closeEvent(event);
}

}  // namespace quarn::shell
