#include "WTLApplication.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/shell/automation/Application.h"
#include "gui/shell/base/FieldClipboard.h"
#include "LanguageModule.h"
#include "LogonAccount.h"
#include "LogonSupport.h"
#include "ResourceText.h"
#include "TextIds.h"

#include "platform/base/Text.h"
#include "platform/com/Activation.h"
#include "platform/registry/Registry.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

#include <climits>
#include <optional>
#include <cstdlib>
#include <utility>

namespace quarn::shell {

namespace {

// Until the main frame lands: a window with the program's title, a status line naming the
// operator, and Log off / Exit.
std::unique_ptr<QWidget> MakeStandInFrame(AppContext& context, bool* logOff)
{
  auto frame = std::make_unique<QMainWindow>();
  frame->setObjectName(QStringLiteral("mainFrame"));
  frame->setWindowTitle(QString::fromStdU16String(context.oem->CompanyName + u" " + context.oem->ProductName));
  QMenu* file = frame->menuBar()->addMenu(QStringLiteral("&File"));
  QAction* logOffAction = file->addAction(QStringLiteral("&Log Off"));
  QAction* exitAction = file->addAction(QStringLiteral("E&xit"));
  QMainWindow* window = frame.get();
  QObject::connect(logOffAction, &QAction::triggered, window, [window, logOff] {
    *logOff = true;
    window->close();
  });
  QObject::connect(exitAction, &QAction::triggered, window, &QWidget::close);
  frame->statusBar()->showMessage(QString::fromStdU16String(context.AccountName()));
  frame->resize(900, 600);
  return frame;
}

}  // namespace

CWTLApplication::CWTLApplication() : mainFrameFactory(&MakeStandInFrame) {}

CWTLApplication::~CWTLApplication()
{
  Shutdown();
  CFieldClipboard::Withdraw(m_messageBox.get());
}

void CWTLApplication::SetLateWiring(std::function<bool()> wire)
{
  m_lateWiring = std::move(wire);
  m_lateWired = !m_lateWiring;
  m_dialogs.SetLoader([this] { WireLate(); });
}

bool CWTLApplication::WireLate()
{
  if (auto wire = std::exchange(m_lateWiring, nullptr))
    m_lateWired = wire();
  return m_lateWired;
}

bool LoadProgramLanguage(std::u16string* lastTried)
{
  // The modules live beside the API module (its Languages folder), else beside the program.
  // The module's file is read from its registration: loading the API only to learn where
  // it lies would cost the start-up its whole library and Application object.
  std::u16string folder;
  std::u16string registered;
  char resolved[PATH_MAX];
  if (SUCCEEDED(quarn::com::GetClassModulePath(CLSID_Application, &registered)) && !registered.empty() &&
      realpath(quarn::platform::Utf16ToUtf8(registered).c_str(), resolved))
    folder = ModuleFolderOf(quarn::platform::Utf8ToUtf16(resolved));
  else
    folder = ModuleFolderOf(QCoreApplication::applicationFilePath().toStdU16String());
  return LoadLanguageModule(folder, ProgramLanguageId(), lastTried);
}

bool CWTLApplication::LoadLanguage()
{
  std::u16string lastTried;
  if (LoadProgramLanguage(&lastTried))
    return true;
  // A class store it may not use hides where the modules lie: that is the cause to tell.
  std::u16string text = ClassStoreFailureText();
  if (text.empty())
    text = LanguageLoadFailureText(lastTried);
  m_messageBox->Show(nullptr, 0, QString::fromStdU16String(text), MessageIcon::Error, MessageButtons::Ok,
                     QString::fromStdU16String(kLanguageLoadFailureCaption));
  return false;
}

void CWTLApplication::Shutdown()
{
  if (m_shutDown)
    return;
  m_shutDown = true;
  m_jobs.reset();
  m_context.hostApplication.Release();
  m_context.api.Release();
  m_instance.reset();
}

int CWTLApplication::Run(int runMode)
{
  m_context.runMode = runMode;
  m_context.MakeCurrent();
  m_context.oem = std::make_unique<COEMInfo>();
  m_context.oem->Read();
  m_messageBox = std::make_unique<CQtMessageBox>(QString::fromStdU16String(m_context.oem->ProductName));
  m_context.messageBox = m_messageBox.get();
  CFieldClipboard::Install(m_messageBox.get());
  m_context.launcher = &m_dialogs;
  m_context.fileDialog = &m_fileDialog;
  m_context.locale = &m_locale;

  // From here on a scheduled run that ends before its job was done ends as a failed job.
  const int notDone = runMode != 0 ? 1 : 0;
  if (!LoadLanguage())
    return notDone;

  if (runMode != 0) {
    m_instance = std::make_unique<CSingleInstance>();
    // The job's stored account first: a job without a usable one ends alike whether an
    // interactive instance runs or not.
    if (!LogOnScheduled())
      return -1;
    // A running interactive instance does the job; its result is this run's.
    if (std::optional<int> result = HandOffScheduledJob(*m_instance, runMode))
      return *result;
  } else if (!TakeInstance()) {
    ShowResourceMessage(*m_messageBox, nullptr, m_instance->HasFolder() ? text::kAlreadyRunning : text::kNoLockFolder,
                        MessageIcon::Error, MessageButtons::Ok, m_context.oem->ProductName);
    return 0;
  }

  m_context.options = std::make_unique<COptionsInfo>();
  m_context.options->Read();
  const int result = RunPasses();
  Shutdown();
  return result;
}

bool CWTLApplication::CreateApplications()
{
  if (!m_context.api && (FAILED(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                                 reinterpret_cast<void**>(&m_context.api))) ||
                         !m_context.api)) {
    ShowResourceMessage(*m_messageBox, nullptr, text::kCannotLoadApi, MessageIcon::Warning, MessageButtons::Ok);
    return false;
  }
  if (!m_context.hostApplication &&
      (FAILED(CoCreateInstance(quarnlib::CLSID_Application, nullptr, CLSCTX_ALL, IID_IDispatch,
                               reinterpret_cast<void**>(&m_context.hostApplication))) ||
       !m_context.hostApplication)) {
    ShowResourceMessage(*m_messageBox, nullptr, text::kCannotLoadApp, MessageIcon::Warning, MessageButtons::Ok);
    return false;
  }
  return true;
}

int CWTLApplication::RunPasses()
{
  const int mode = m_context.runMode;
  const int notDone = mode != 0 ? 1 : 0;  // a scheduled job that could not start failed

  // The first start creates the first account; a store that cannot be read is not "no
  // accounts" and never offers it. Its wizard works on the API, so the API comes first
  // there; otherwise it is made once the logon is done (the logon dialog reads only the
  // account store).
  bool wizardRan = false;
  std::vector<std::u16string> accounts;
  if (mode == 0 && ListLogonAccounts(accounts) == AccountStoreState::NoAccounts) {
    InitializeTimeSchemeNames();
    if (!CreateApplications())
      return notDone;
    if (!RunFirstStartWizard(m_dialogs, *m_messageBox))
      return 0;
    wizardRan = true;
  }

  for (;;) {
    m_context.currentReader = nullptr;
    m_context.currentNetwork = nullptr;
    if (mode == 0) {
      if (!RunLogon(m_context, nullptr))
        return 0;
    } else if (!LogOnScheduled()) {
      return -1;
    }
    // The logon dialog needs no time scheme: their default names are given once it is done.
    InitializeTimeSchemeNames();
    if (!CreateApplications())
      return notDone;

    if (mode != 0) {
      DialogRequest wizard;
      wizard.id = DialogId::ConfigurationWizard;
      wizard.flags[0] = 1;  // simple
      wizard.flags[1] = 1;  // unattended
      m_dialogs.Run(nullptr, wizard);
      return RunJob(mode);
    }
    if (!wizardRan) {
      DialogRequest wizard;
      wizard.id = DialogId::ConfigurationWizard;
      wizard.flags[0] = m_context.options->AlwaysStartWizard ? 0 : 1;
      wizard.flags[2] = 1;
      if (m_dialogs.Run(nullptr, wizard) == 2)
        return 0;
    }

    if (!WireLate())
      return 0;
    bool logOff = false;
    const std::optional<int> loopResult = RunMainWindow(logOff);
    if (!loopResult)
      return 0;
    if (!logOff)
      return *loopResult;
  }
}

std::optional<int> CWTLApplication::RunMainWindow(bool& logOff)
{
  logOff = false;
  std::unique_ptr<QWidget> frame = mainFrameFactory(m_context, &logOff);
  if (!frame)
    return std::nullopt;
  m_context.mainFrame = frame.get();
  if (m_context.options->StartupMaximized)
    frame->showMaximized();
  else
    frame->show();
  const int loopResult = QApplication::exec();
  m_context.mainFrame = nullptr;
  frame.reset();
  // The window leaves the screen now, before whatever the program still finishes without
  // it: the request is not left in the display connection's buffer until the process ends.
  QGuiApplication::sync();
  // Leaving: a handed clock job still running ends first, the event loop running.
  if (!logOff && m_jobs)
    m_jobs->EndAfterRunningJob();
  return loopResult;
}

bool CWTLApplication::TakeInstance(const QString& name)
{
  m_instance = std::make_unique<CSingleInstance>(name);
  if (!m_instance->Acquire())
    return false;
  m_jobs = std::make_unique<CScheduledJobs>(*m_instance, m_context, m_dialogs);
  return true;
}

bool CWTLApplication::LogOnScheduled()
{
  const int mode = m_context.runMode;
  const char16_t* nameValue = mode == 1 ? u"AutoArchive_AccountName" : u"SyncClocks_AccountName";
  const char16_t* levelValue = mode == 1 ? u"AutoArchive_AccountLevel" : u"SyncClocks_AccountLevel";
  char16_t name[25] = {};
  DWORD level = 0;
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey) == ERROR_SUCCESS) {
    if (key.QueryString(nameValue, name, 25) != ERROR_SUCCESS)
      name[0] = 0;
    key.QueryDWORD(levelValue, level);
  }
  return LogOnStoredAccount(m_context, name, static_cast<int>(level));
}

int CWTLApplication::RunJob(int runMode)
{
  if (!m_context.api)
    return 1;
  if (runMode == 2)
    return SynchronizeClocksJob(m_context.api);
  if (runMode == 1)
    return ArchiveEventsJob(m_dialogs, m_context.mainFrame);
  return 1;
}

void CWTLApplication::InitializeTimeSchemeNames()
{
  if (m_timeSchemeNamesGiven)
    return;
  m_timeSchemeNamesGiven = true;
  InitializeDefaultTimeSchemeNames();
}

}  // namespace quarn::shell
