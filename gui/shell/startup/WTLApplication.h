// CWTLApplication: the program's run. It reads the OEM block and the options, loads the
// language module, makes sure one interactive instance runs per user, creates the API's
// Application and the program's own, logs an operator on (or the stored account of a
// scheduled job) and runs the main window or the job; logging off starts another pass.
//
// Run modes: 0 interactive, 1 archive events, 2 synchronize clocks. A scheduled run (1, 2)
// hands its job to a running interactive instance and returns that job's result, or does
// the job itself without any window that waits for an operator. Exit codes of a scheduled
// run: 0 the job succeeded, 1 it failed or could not start (no language module, no API),
// -1 its stored account is missing, unreadable or lacks the stored level (checked before
// the job is handed over). A handed job's clock work runs on a worker (CScheduledJobs).
#pragma once

#include "AppContext.h"
#include "DialogTable.h"
#include "gui/shell/base/PaneBase.h"
#include "QtFileDialog.h"
#include "QtLocale.h"
#include "QtMessageBox.h"
#include "ScheduledJobs.h"
#include "SingleInstance.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMainWindow;

namespace quarn::shell {

// Loads the program's language module (beside the API module, else beside the program);
// lastTried names the module tried last when none loads.
bool LoadProgramLanguage(std::u16string* lastTried);

class CWTLApplication : public QObject {
  Q_OBJECT
public:
  CWTLApplication();
  ~CWTLApplication() override;

  AppContext& Context() { return m_context; }
  CDialogTable& Dialogs() { return m_dialogs; }
  // The panes the reader view shows; the layers that build panes plug theirs in.
  CPaneTable& Panes() { return m_panes; }

  // The run of the given mode; returns the exit code.
  int Run(int runMode);

  // The scheduled job of run mode 1 or 2 with the context's API and account, done here (a
  // scheduled run without a window): 0 on success.
  int RunJob(int runMode);

  // Makes this run the interactive instance of that name (the default one when empty),
  // which does the jobs scheduled starts hand to it; false when another run holds it or
  // there is no folder for it.
  bool TakeInstance(const QString& name = QString());
  // One pass of the main window that mainFrameFactory makes: shown, and the event loop run
  // until it closes. The window leaves the screen at once; when the operator left the
  // program (logOff false), a handed job still running ends first, the event loop running
  // meanwhile. The loop's result, or nullopt when no window could be made.
  std::optional<int> RunMainWindow(bool& logOff);

  // Makes the main window of an interactive pass; the frame's own issue plugs in here.
  // It returns the window (owned by the caller) and sets *logOff when the user logged off.
  std::function<std::unique_ptr<QWidget>(AppContext&, bool* logOff)> mainFrameFactory;

  // Plugs in what the logon does not need (the main window, panes, wizards and their dialogs)
  // the first time any of it is asked for; it answers false when that cannot be done. Without
  // it, everything is plugged in before the run.
  void SetLateWiring(std::function<bool()> wire);
  // Runs the late wiring unless it ran already; the answer of its one run stays.
  bool WireLate();

private:
  int RunPasses();
  // The API's and the program's Application objects, once; false (and said) when either fails.
  bool CreateApplications();
  bool LoadLanguage();
  // Once per process: before the first start's wizard, else after the first logon.
  void InitializeTimeSchemeNames();
  bool LogOnScheduled();
  void Shutdown();

  AppContext m_context;
  CDialogTable m_dialogs;
  CPaneTable m_panes;
  std::unique_ptr<CQtMessageBox> m_messageBox;
  CQtFileDialog m_fileDialog;
  CQtLocale m_locale;
  std::unique_ptr<CSingleInstance> m_instance;
  std::unique_ptr<CScheduledJobs> m_jobs;  // the jobs handed to an interactive run
  bool m_shutDown = false;
  bool m_timeSchemeNamesGiven = false;
  std::function<bool()> m_lateWiring;
  bool m_lateWired = true;
};

}  // namespace quarn::shell
