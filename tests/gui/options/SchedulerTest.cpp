// The scheduled jobs: systemd user units written into a private folder and crontab lines
// kept by a stand-in for crontab, each with the exact command line the job runs; and the
// options pages' operations over a scheduler that refuses.
#include "FakeServices.h"
#include "OptionsFixture.h"

#include "gui/panes/ScheduledTasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

namespace {

using quarn::panes::CCrontabScheduler;
using quarn::panes::CSystemdUserScheduler;
using quarn::panes::ScheduledJob;
using quarn::panes::SchedulerResult;

const QString kClockJob = QStringLiteral("Quarn Manager - Synchronize Clocks");

ScheduledJob Job(const QString& program, int hour, int minute, const QString& name = kClockJob)
{
  ScheduledJob job;
  job.name = name;
  job.comment = QStringLiteral("Synchronizes the clocks (Quarn Manager application).");
  job.program = program;
  job.parameters = QStringLiteral("-SyncClocks");
  job.hour = hour;
  job.minute = minute;
  return job;
}

QString ReadAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<none>");
}

// Records each command and answers with the scripted exit code (0 unless set).
struct Commands {
  std::vector<QStringList> calls;
  std::map<QString, int> exitCodes;  // by first argument after --user
  quarn::panes::CommandRunner Runner()
  {
    return [this](const QString& program, const QStringList& arguments, const QByteArray&, QByteArray*) {
      calls.push_back(QStringList{program} + arguments);
      const auto it = exitCodes.find(arguments.value(1));
      return it == exitCodes.end() ? 0 : it->second;
    };
  }
};

class SystemdTimers : public ::testing::Test {
protected:
  QTemporaryDir folder;
  Commands commands;
  CSystemdUserScheduler scheduler{folder.path() + QStringLiteral("/systemd/user"), commands.Runner()};
};

TEST_F(SystemdTimers, JobIsAServiceAndADailyTimerWithTheExactCommandLine)
{
  ASSERT_EQ(SchedulerResult::Ok, scheduler.Write(Job(QStringLiteral("/opt/quarn/bin/Quarn"), 2, 30)));
  const QString unit = quarn::panes::JobUnitName(kClockJob);
  EXPECT_TRUE(unit.startsWith(QStringLiteral("quarn-quarn-manager-synchronize-clocks-"))) << unit.toStdString();
  EXPECT_EQ(ReadAll(scheduler.ServicePath(kClockJob)),
            QStringLiteral("[Unit]\nDescription=Synchronizes the clocks (Quarn Manager application).\n\n"
                           "[Service]\nType=oneshot\nExecStart=\"/opt/quarn/bin/Quarn\" \"-SyncClocks\"\n"
                           "TimeoutStartSec=7200\n"));
  EXPECT_EQ(ReadAll(scheduler.TimerPath(kClockJob)),
            QStringLiteral("[Unit]\nDescription=Quarn Manager - Synchronize Clocks\n\n[Timer]\n"
                           "OnCalendar=*-*-* 02:30:00\nUnit=%1.service\n\n[Install]\nWantedBy=timers.target\n")
                .arg(unit));
  ASSERT_EQ(commands.calls.size(), 2u);
  EXPECT_EQ(commands.calls[0], (QStringList{"systemctl", "--user", "daemon-reload"}));
  EXPECT_EQ(commands.calls[1], (QStringList{"systemctl", "--user", "enable", "--now", unit + ".timer"}));

  // Written again: still one job, at the new time.
  ASSERT_EQ(SchedulerResult::Ok, scheduler.Write(Job(QStringLiteral("/opt/quarn/bin/Quarn"), 23, 15)));
  int hour = -1;
  int minute = -1;
  bool exists = false;
  ASSERT_EQ(SchedulerResult::Ok, scheduler.Read(kClockJob, &exists, &hour, &minute));
  EXPECT_TRUE(exists);
  EXPECT_EQ(hour, 23);
  EXPECT_EQ(minute, 15);
  EXPECT_EQ(QDir(folder.path() + "/systemd/user").entryList(QDir::Files).size(), 2);
  EXPECT_EQ(SchedulerResult::Ok,
            scheduler.Read(QStringLiteral("Quarn Manager - Archive Events"), &exists, &hour, &minute));
  EXPECT_FALSE(exists);

  commands.calls.clear();
  EXPECT_EQ(SchedulerResult::Ok, scheduler.Remove(kClockJob));
  EXPECT_FALSE(QFile::exists(scheduler.TimerPath(kClockJob)));
  EXPECT_FALSE(QFile::exists(scheduler.ServicePath(kClockJob)));
  EXPECT_EQ(commands.calls.front(), (QStringList{"systemctl", "--user", "disable", "--now", unit + ".timer"}));
  // A job that is not there counts as removed, and asks nothing of systemd.
  commands.calls.clear();
  EXPECT_EQ(SchedulerResult::Ok, scheduler.Remove(kClockJob));
  EXPECT_TRUE(commands.calls.empty());
}

TEST_F(SystemdTimers, PathsAndNamesCannotAddLinesOrSpecifiers)
{
  // A path with a quote, a dollar and a percent sign stays one word, taken literally.
  ScheduledJob job = Job(QStringLiteral("/opt/it's \"new\" $HOME 100%/Quarn"), 1, 5,
                         QStringLiteral("Evil\nExecStartPre=/bin/rm %h - Job\\"));
  ASSERT_EQ(SchedulerResult::Ok, scheduler.Write(job));
  const QString service = ReadAll(scheduler.ServicePath(job.name));
  EXPECT_TRUE(
      service.contains(QStringLiteral("ExecStart=\"/opt/it's \\\"new\\\" $$HOME 100%%/Quarn\" \"-SyncClocks\"\n")))
      << service.toStdString();
  const QString timer = ReadAll(scheduler.TimerPath(job.name));
  EXPECT_TRUE(timer.contains(QStringLiteral("Description=Evil ExecStartPre=/bin/rm %%h - Job\n")))
      << timer.toStdString();
  EXPECT_FALSE(timer.contains(QStringLiteral("\nExecStartPre")));
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^quarn-[a-z0-9-]+$")).match(quarn::panes::JobUnitName(job.name)).hasMatch());

  // A line break in the path, a relative path or a time out of range is refused outright.
  for (const ScheduledJob& bad : {Job(QStringLiteral("/opt/q\nExecStartPost=/bin/sh"), 1, 0),
                                  Job(QStringLiteral("bin/Quarn"), 1, 0), Job(QStringLiteral("/opt/Quarn"), 24, 0)}) {
    EXPECT_EQ(SchedulerResult::Failed, scheduler.Write(bad));
  }
  EXPECT_EQ(QDir(folder.path() + "/systemd/user").entryList(QDir::Files).size(), 2);
}

TEST_F(SystemdTimers, AJobSystemdDoesNotTakeIsNoJob)
{
  commands.exitCodes[QStringLiteral("enable")] = 1;
  EXPECT_EQ(SchedulerResult::Failed, scheduler.Write(Job(QStringLiteral("/opt/Quarn"), 2, 30)));
  int hour = 0;
  int minute = 0;
  bool exists = true;
  EXPECT_EQ(SchedulerResult::Ok, scheduler.Read(kClockJob, &exists, &hour, &minute));
  EXPECT_FALSE(exists);
  // A command that did not end in time is told as such, and leaves no job either.
  commands.exitCodes[QStringLiteral("enable")] = quarn::panes::kCommandTimedOut;
  EXPECT_EQ(SchedulerResult::TimedOut, scheduler.Write(Job(QStringLiteral("/opt/Quarn"), 2, 30)));
  EXPECT_FALSE(QFile::exists(scheduler.TimerPath(kClockJob)));
  // No user manager to talk to: the scheduler is not available.
  commands.exitCodes[QStringLiteral("show-environment")] = 1;
  EXPECT_EQ(SchedulerResult::Failed, scheduler.Start());
  commands.exitCodes[QStringLiteral("show-environment")] = quarn::panes::kCommandTimedOut;
  EXPECT_EQ(SchedulerResult::TimedOut, scheduler.Start());
}

// crontab -l and crontab - over a text in memory; "no crontab" until the first install.
struct FakeCrontab {
  QString text;
  bool installed = false;
  std::vector<QByteArray> inputs;
  quarn::panes::CommandRunner Runner()
  {
    return [this](const QString& program, const QStringList& arguments, const QByteArray& input, QByteArray* output) {
      EXPECT_EQ(program, QStringLiteral("crontab"));
      if (arguments == QStringList{QStringLiteral("-l")}) {
        if (!installed)
          return 1;
        *output = text.toUtf8();
        return 0;
      }
      inputs.push_back(input);
      text = QString::fromUtf8(input);
      installed = true;
      return 0;
    };
  }
};

TEST(Crontab, JobLinesAreAddedReplacedAndRemovedBesideTheAccountsOwnLines)
{
  FakeCrontab crontab;
  CCrontabScheduler scheduler(crontab.Runner());
  EXPECT_EQ(SchedulerResult::Ok, scheduler.Start());  // no crontab yet is an empty one
  ASSERT_EQ(SchedulerResult::Ok, scheduler.Write(Job(QStringLiteral("/opt/it's 100%/Quarn"), 2, 30)));
  const QString marker = QStringLiteral("# Quarn job ") + quarn::panes::JobUnitName(kClockJob);
  EXPECT_EQ(crontab.text,
            marker + QStringLiteral(" Quarn Manager - Synchronize Clocks\n"
                                    "30 2 * * * timeout 7200 '/opt/it'\\''s 100'\\%'/Quarn' '-SyncClocks'\n"));

  crontab.text = QStringLiteral("MAILTO=ops\n0 * * * * /usr/bin/backup\n") + crontab.text;
  ASSERT_EQ(SchedulerResult::Ok, scheduler.Write(Job(QStringLiteral("/opt/Quarn"), 23, 15)));
  EXPECT_EQ(crontab.text, QStringLiteral("MAILTO=ops\n0 * * * * /usr/bin/backup\n") + marker +
                              QStringLiteral(" Quarn Manager - Synchronize Clocks\n"
                                             "15 23 * * * timeout 7200 '/opt/Quarn' '-SyncClocks'\n"));
  int hour = 0;
  int minute = 0;
  bool exists = false;
  ASSERT_EQ(SchedulerResult::Ok, scheduler.Read(kClockJob, &exists, &hour, &minute));
  EXPECT_TRUE(exists);
  EXPECT_EQ(hour, 23);
  EXPECT_EQ(minute, 15);

  EXPECT_EQ(SchedulerResult::Ok, scheduler.Remove(kClockJob));
  EXPECT_EQ(crontab.text, QStringLiteral("MAILTO=ops\n0 * * * * /usr/bin/backup\n"));
  const size_t installs = crontab.inputs.size();
  EXPECT_EQ(SchedulerResult::Ok, scheduler.Remove(kClockJob));
  EXPECT_EQ(crontab.inputs.size(), installs);  // nothing to remove, nothing installed
  EXPECT_EQ(SchedulerResult::Failed, scheduler.Write(Job(QStringLiteral("/opt/Quarn\n* * * * * rm -rf ~"), 1, 0)));
  EXPECT_EQ(crontab.inputs.size(), installs);
}

// What cron does to a command before /bin/sh runs it: a backslash escapes the character
// after it (kept as it is, unless it is '%', which replaces the pair); a bare '%' ends the
// command (the rest is its standard input).
QString AsCronRunsIt(const QString& command)
{
  QString out;
  bool escaped = false;
  for (QChar c : command) {
    if (escaped) {
      escaped = false;
      if (c == QLatin1Char('%'))
        out.chop(1);
      out += c;
      continue;
    }
    if (c == QLatin1Char('%'))
      break;
    escaped = c == QLatin1Char('\\');
    out += c;
  }
  return out;
}

TEST(Crontab, TheLineRunsTheProgramWhateverItsPathHolds)
{
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  for (const QString& folder :
       {QStringLiteral("plain"), QStringLiteral("it's 100%"), QStringLiteral("a\\%b"), QStringLiteral("ends in \\"),
        QStringLiteral("$(echo x) `y` \"q\" %%"), QStringLiteral("a\\\\%\\'%")}) {
    SCOPED_TRACE(folder.toStdString());
    ASSERT_TRUE(QDir(root.path()).mkpath(folder));
    const QString program = root.path() + QLatin1Char('/') + folder + QStringLiteral("/prog");
    const QString output = root.path() + QStringLiteral("/ran");
    QFile::remove(output);
    {
      QFile script(program);
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$*\" > '%1'\n").arg(output).toUtf8());
      script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    FakeCrontab crontab;
    CCrontabScheduler scheduler(crontab.Runner());
    ASSERT_EQ(SchedulerResult::Ok, scheduler.Write(Job(program, 2, 30)));
    const QStringList lines = crontab.text.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    const QString command = lines[1].section(QLatin1Char(' '), 5);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), AsCronRunsIt(command)});
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_EQ(ReadAll(output), QStringLiteral("-SyncClocks"));
  }
}

TEST(ScheduledTaskOperations, NoSchedulerAndRefusalsAreHandled)
{
  quarn::test::FakeMessageBox messages;
  const QTime time(4, 45);
  EXPECT_EQ(SchedulerResult::Failed, quarn::panes::StartSchedulerService(nullptr));
  int hour = 0;
  int minute = 0;
  bool exists = true;
  EXPECT_EQ(SchedulerResult::Failed, quarn::panes::ReadScheduledTaskTime(nullptr, kClockJob, &exists, &hour, &minute));
  EXPECT_FALSE(exists);
  EXPECT_EQ(SchedulerResult::Failed, quarn::panes::WriteScheduledTask(nullptr, kClockJob, {}, "-SyncClocks", time));
  EXPECT_EQ(SchedulerResult::Failed, quarn::panes::DeleteScheduledTask(nullptr, kClockJob));

  quarn::test::FakeScheduler scheduler;
  ASSERT_EQ(SchedulerResult::Ok,
            quarn::panes::WriteScheduledTask(&scheduler, kClockJob, "comment", "-SyncClocks", time));
  const ScheduledJob& job = scheduler.jobs.at(kClockJob);
  EXPECT_EQ(job.program, QCoreApplication::applicationFilePath());
  EXPECT_EQ(job.parameters, QStringLiteral("-SyncClocks"));
  EXPECT_EQ(job.hour * 60 + job.minute, 4 * 60 + 45);

  // Each cause its own words; a removal the scheduler refused is not told, one it did not
  // answer is.
  struct Case {
    SchedulerResult result;
    bool removal;
    UINT textId;  // 0: the write's fixed text
    int told;     // boxes shown
  };
  const Case cases[] = {{SchedulerResult::Ok, false, 0, 0},     {SchedulerResult::AccessDenied, false, 8503, 1},
                        {SchedulerResult::Failed, false, 0, 1}, {SchedulerResult::TimedOut, false, 13181, 1},
                        {SchedulerResult::Failed, true, 0, 0},  {SchedulerResult::TimedOut, true, 13181, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result) * 10 + c.removal);
    messages.calls.clear();
    if (c.told)
      messages.ExpectOk({c.textId});
    quarn::panes::TellScheduledTaskFailure(messages, c.result, c.removal);
    ASSERT_EQ(messages.calls.size(), static_cast<size_t>(c.told));
    if (!c.told)
      continue;
    EXPECT_EQ(messages.calls[0].icon, quarn::shell::MessageIcon::Warning);
    EXPECT_EQ(messages.calls[0].textId, c.textId);
    if (c.textId == 0) {
      EXPECT_EQ(messages.calls[0].text, QStringLiteral("Error, failed to create or open the task in the scheduler!\n"));
    }
  }
}

// The bound on a command: one that hangs is stopped when it is reached and told as such, not
// as a command that failed.
TEST(ScheduledTaskOperations, ACommandThatHangsIsStoppedAtTheBound)
{
  const auto runner = quarn::panes::ProcessRunner(300);
  EXPECT_EQ(runner(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, {}, nullptr), quarn::panes::kCommandTimedOut);
  EXPECT_EQ(runner(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, {}, nullptr), 3);
  EXPECT_EQ(runner(QStringLiteral("/nonexistent/crontab"), {}, {}, nullptr), -1);
}

}  // namespace
