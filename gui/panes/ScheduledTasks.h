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

#include <functional>
#include <memory>

class QTimeEdit;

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

enum class SchedulerResult { Ok, Failed, AccessDenied };

class ITaskScheduler {
public:
  virtual ~ITaskScheduler() = default;
  // True when the scheduler runs (or could be started) for this account.
  virtual bool Start() = 0;
  // True when a job of that name exists; its daily start time then in *hour and *minute.
  virtual bool Read(const QString& name, int* hour, int* minute) = 0;
  // Creates the job or replaces the one of that name (one daily trigger).
  virtual SchedulerResult Write(const ScheduledJob& job) = 0;
  // True when the job was removed or did not exist.
  virtual bool Remove(const QString& name) = 0;
};

// Runs a program with its arguments (never through a shell), input on its standard input;
// its exit code, or -1 when it could not be started or did not end in time. Standard output
// goes to *output when given.
using CommandRunner = std::function<int(const QString& program, const QStringList& arguments, const QByteArray& input,
                                        QByteArray* output)>;
CommandRunner ProcessRunner();

// systemd user timers: "<unit>.service" and "<unit>.timer" in the unit folder, loaded and
// enabled through systemctl --user.
class CSystemdUserScheduler : public ITaskScheduler {
public:
  CSystemdUserScheduler(QString unitFolder, CommandRunner runner);
  bool Start() override;
  bool Read(const QString& name, int* hour, int* minute) override;
  SchedulerResult Write(const ScheduledJob& job) override;
  bool Remove(const QString& name) override;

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
  bool Start() override;
  bool Read(const QString& name, int* hour, int* minute) override;
  SchedulerResult Write(const ScheduledJob& job) override;
  bool Remove(const QString& name) override;

private:
  bool List(QStringList* lines);
  bool Install(const QStringList& lines);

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

// The operations of the options pages; a null scheduler is one that is not available.
bool StartSchedulerService(ITaskScheduler* scheduler);
bool ReadScheduledTaskTime(ITaskScheduler* scheduler, const QString& name, int* hour, int* minute);
// Writes the job with the program's own executable and the time of the picker. Failures
// are told in a message box (caption: the product name, warning icon).
bool WriteScheduledTask(ITaskScheduler* scheduler, quarn::shell::IMessageBoxService* messages, const QString& name,
                        const QString& comment, const QString& parameters, const QTimeEdit& time);
bool DeleteScheduledTask(ITaskScheduler* scheduler, const QString& name);

}  // namespace quarn::panes
