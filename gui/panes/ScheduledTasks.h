// The program's scheduled jobs (synchronise the clocks, archive the events): once a day
// the operator's scheduler starts the program's own executable with a switch. The jobs live
// in the scheduler of the operator's account: systemd user timers where systemd runs,
// crontab lines elsewhere, behind ITaskScheduler so that tests put a fake or a private
// folder in its place. A job's on/off state is its existence in the scheduler.
//
// A job's command line is never handed to a shell as free text: systemd gets the program
// path quoted in its own syntax, cron a single-quoted word, and names become unit names of
// letters, digits and dashes only; a path or name that cannot be quoted safely is refused.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <memory>

namespace quarn::shell {
class IMessageBoxService;
}

namespace quarn::panes {

struct ScheduledJob {
  QString name;        // "<product> - Synchronize Clocks"
  QString comment;     // what the job is for
  QString program;     // the program's own executable, absolute
  QString parameters;  // "-SyncClocks" or "-ArchiveEvents"
  int hour = 0;        // daily start time
  int minute = 0;
};

// TimedOut: a command of the scheduler did not end within kSchedulerCommandSeconds (it was
// stopped), so what it did is not known.
enum class SchedulerResult { Ok, Failed, AccessDenied, TimedOut };

// The bound on each command of the scheduler (crontab, systemctl). The commands run on
// workers, never on the window's thread.
constexpr int kSchedulerCommandSeconds = 15;

// The operations may block up to the command bound: they run on workers (OptionsJobs.h).
class ITaskScheduler {
public:
  virtual ~ITaskScheduler() = default;
  // Ok when the scheduler runs (or could be started) for this account.
  virtual SchedulerResult Start() = 0;
  // Ok when the scheduler answered: *exists tells whether a job of that name is there, and
  // then its daily start time is in *hour and *minute. A failure is never read as no job.
  virtual SchedulerResult Read(const QString& name, bool* exists, int* hour, int* minute) = 0;
  // Creates the job or replaces the one of that name (one daily trigger).
  virtual SchedulerResult Write(const ScheduledJob& job) = 0;
  // Ok when the job was removed or did not exist.
  virtual SchedulerResult Remove(const QString& name) = 0;
};

// Runs a program with its arguments (never through a shell), input on its standard input;
// its exit code, -1 when it could not be started, or kCommandTimedOut when it did not end
// within the bound (it is then killed). Standard output goes to *output when given.
using CommandRunner = std::function<int(const QString& program, const QStringList& arguments, const QByteArray& input,
                                        QByteArray* output)>;
constexpr int kCommandTimedOut = -2;
CommandRunner ProcessRunner(int timeoutMs = kSchedulerCommandSeconds * 1000);

// systemd user timers: "<unit>.service" and "<unit>.timer" in the unit folder, loaded and
// enabled through systemctl --user.
class CSystemdUserScheduler : public ITaskScheduler {
public:
  CSystemdUserScheduler(QString unitFolder, CommandRunner runner);
  SchedulerResult Start() override;
  SchedulerResult Read(const QString& name, bool* exists, int* hour, int* minute) override;
  SchedulerResult Write(const ScheduledJob& job) override;
  SchedulerResult Remove(const QString& name) override;

  QString TimerPath(const QString& name) const;
  QString ServicePath(const QString& name) const;

private:
  int Systemctl(const QStringList& arguments);

  QString m_folder;
  CommandRunner m_runner;
};

// The account's crontab: each job is a marker comment line followed by its schedule line.
class CCrontabScheduler : public ITaskScheduler {
public:
  explicit CCrontabScheduler(CommandRunner runner);
  SchedulerResult Start() override;
  SchedulerResult Read(const QString& name, bool* exists, int* hour, int* minute) override;
  SchedulerResult Write(const ScheduledJob& job) override;
  SchedulerResult Remove(const QString& name) override;

private:
  SchedulerResult List(QStringList* lines);
  SchedulerResult Install(const QStringList& lines);

  CommandRunner m_runner;
};

// The unit name of a job: "quarn-" + the name's letters and digits in lower case, runs of
// anything else as one dash, + a checksum of the exact name.
QString JobUnitName(const QString& name);

// The scheduler of the operator's account: systemd's when it is the running init system,
// else cron's when crontab is installed, else null (no scheduler).
std::unique_ptr<ITaskScheduler> CreateUserTaskScheduler();

// The job name "<product> - <job>".
QString ScheduledJobName(const QString& productName, const char* job);

// The operations of the options pages; a null scheduler is one that is not available
// (Failed). They wait on the scheduler's commands: call them on a worker.
SchedulerResult StartSchedulerService(ITaskScheduler* scheduler);
SchedulerResult ReadScheduledTaskTime(ITaskScheduler* scheduler, const QString& name, bool* exists, int* hour,
                                      int* minute);
// Writes the job with the program's own executable, daily at the time's hour and minute.
SchedulerResult WriteScheduledTask(ITaskScheduler* scheduler, const QString& name, const QString& comment,
                                   const QString& parameters, QTime time);
SchedulerResult DeleteScheduledTask(ITaskScheduler* scheduler, const QString& name);
// Tells a failed write or removal in a message box without an owner (warning icon): access
// refused (8503), no answer within the bound, or the write's fixed text. A removal that the
// scheduler refused is not told.
void TellScheduledTaskFailure(quarn::shell::IMessageBoxService& messages, SchedulerResult result, bool removal);

}  // namespace quarn::panes
