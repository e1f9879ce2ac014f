/*
 * Keeps daily jobs in the account's own scheduler, either as a pair of systemd user units or as
 * two lines of the crontab. CreateUserTaskScheduler chooses between them, and the free functions
 * at the end pass their calls on to the choice, taking a null scheduler as a failure. Both find a
 * job again through JobUnitName, so a job must be read, rewritten and removed under exactly the
 * name it was written with. Commands run through a CommandRunner given from outside, and their
 * exit codes become the SchedulerResult. Nothing is cached: each call looks at the files or the
 * crontab afresh.
 */
#include "ScheduledTasks.h"

#include "PaneTextIds.h"

#include "gui/shell/base/MessageBoxService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace quarn::panes {

using namespace quarn::panes::text;

namespace {

// Two hours. systemd gets it as TimeoutStartSec, which covers the whole run of a oneshot service;
// cron has no such limit, so there the timeout command applies it.
constexpr int kMaxRunSeconds = 7200;  // a job that runs longer is stopped
// The '#' makes the line a comment to cron. Jobs already in a crontab are found by this text, so
// changing it would leave them behind unseen.
constexpr char kCronMarker[] = "# Quarn job ";

bool HasControlCharacter(const QString& text)
{
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      return true;
  return false;
}

// A free text on one line of a unit file: control characters become blanks, '%' (the
// specifier sign) is doubled, and no trailing backslash continues the line.
QString UnitText(const QString& text)
{
  // For example, the text "50% done\" becomes "50%% done".
  QString out;
  for (QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      out += QLatin1Char(' ');
    else if (c == QLatin1Char('%'))
      out += QStringLiteral("%%");
    else
      out += c;
  }
  while (out.endsWith(QLatin1Char('\\')))
    out.chop(1);
  return out;
}

// One word of an ExecStart line: double-quoted, with backslash, quote, '%' and '$' escaped.
QString UnitWord(const QString& word)
{
  // An escape goes in front of the character it belongs to, and the character itself follows:
  // a"b$c% becomes "a\"b$$c%%".
  QString out = QStringLiteral("\"");
  for (QChar c : word) {
    if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
      out += QLatin1Char('\\');
    if (c == QLatin1Char('%'))
      out += QLatin1Char('%');
    if (c == QLatin1Char('$'))
      out += QLatin1Char('$');
    out += c;
  }
  return out + QLatin1Char('"');
}

// One word of a crontab command (run by /bin/sh): single-quoted, a quote as '\''. A '%'
// (a line break to cron) is escaped for cron outside the quotes, as '\%': cron takes a
// backslash as escaping whatever follows it, so "\\%" in a word would leave the '%' bare;
// here a quote always stands before the escape.
QString CronWord(const QString& word)
{
  // Each escape closes the quotes, stands bare and opens them again: it's 5% becomes 'it'\''s
  // 5'\%''.
  QString out = QStringLiteral("'");
  for (QChar c : word) {
    if (c == QLatin1Char('\''))
      out += QStringLiteral("'\\''");
    else if (c == QLatin1Char('%'))
      out += QStringLiteral("'\\%'");
    else
      out += c;
  }
  return out + QLatin1Char('\'');
}

// The words of a job's command line: the program, then its switches.
bool CommandWords(const ScheduledJob& job, QStringList* words)
{
  // Control characters are refused here rather than replaced as in UnitText, because a changed
  // word would run a different command. The program stays one word even with blanks in its path,
  // while the parameters are split at each blank.
  if (!QDir::isAbsolutePath(job.program) || HasControlCharacter(job.program) || HasControlCharacter(job.parameters))
    return false;
  *words = QStringList{job.program};
  *words += job.parameters.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  return true;
}

bool ValidTime(const ScheduledJob& job)
{
  // An invalid QTime gives -1 for its hour and minute, so it is turned down here before anything
  // is written.
  return job.hour >= 0 && job.hour < 24 && job.minute >= 0 && job.minute < 60;
}

bool WriteFileAtomically(const QString& path, const QByteArray& content, bool* accessDenied)
{
  // QSaveFile writes to a temporary file that commit puts in place of the old one, so a reader
  // never meets half a unit. A failed write makes commit return false, which is why the write
  // itself is not checked. accessDenied is set only when opening fails.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *accessDenied = file.error() == QFileDevice::PermissionsError;
    return false;
  }
  file.write(content);
  return file.commit();
}

// The result becomes part of unit and file names, so it must stay the same from one run of the
// program to the next; a seeded hash such as qHash would not do.
quint32 Fnv1a(const QByteArray& bytes)
{
  quint32 hash = 2166136261u;
  for (char c : bytes) {
    // Without the cast, a byte such as 0xC3 could be widened with its sign to 0xFFFFFFC3 where
    // char is signed, giving a different name there.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

// The returned runner gives the exit code, -1 for a process that did not start or that crashed,
// and kCommandTimedOut for one that took too long. The time limit holds for starting and for
// finishing separately, so a call can last nearly twice as long. The output is filled only when
// the process ended in time.
CommandRunner ProcessRunner(int timeoutMs)
{
  return
      [timeoutMs](const QString& program, const QStringList& arguments, const QByteArray& input, QByteArray* output) {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted(timeoutMs))
          return -1;
        if (!input.isEmpty())
          process.write(input);
        // Closing the channel tells the process that its input is complete; "crontab -" reads to
        // the end of its input and would otherwise wait until the timeout.
        process.closeWriteChannel();
        if (!process.waitForFinished(timeoutMs)) {
          process.kill();
          // Gives the killed process a moment to go, so that the QProcess is not destroyed while
          // it still runs.
          process.waitForFinished(1000);
          return kCommandTimedOut;
        }
        if (output)
          *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
      };
}

// Makes a name fit for files and units: a readable part, then a checksum. "Night Job #2" gives
// "quarn-night-job-2-" and eight hex digits, each run of other characters becoming one dash. A
// name without Latin letters or digits keeps only the checksum. Any change here cuts the program
// off from jobs already written.
QString JobUnitName(const QString& name)
{
  QString slug;
  for (QChar c : name.toLower()) {
    if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
      slug += c;
    else if (!slug.endsWith(QLatin1Char('-')))
      slug += QLatin1Char('-');
  }
  while (slug.startsWith(QLatin1Char('-')))
    slug.remove(0, 1);
  slug.truncate(80);
  // The cut at 80 characters can leave a dash at the end, so this must come after it.
  while (slug.endsWith(QLatin1Char('-')))
    slug.chop(1);
  // Taken from the name as given, not the lowered one: "Backup" and "backup" share the readable
  // part but differ here, as do long names that are alike up to the cut.
  const QString sum = QStringLiteral("%1").arg(Fnv1a(name.toUtf8()), 8, 16, QLatin1Char('0'));
  return QStringLiteral("quarn-") + (slug.isEmpty() ? QString() : slug + QLatin1Char('-')) + sum;
}

// ---- systemd --------------------------------------------------------------------------------

CSystemdUserScheduler::CSystemdUserScheduler(QString unitFolder, CommandRunner runner)
  : m_folder(std::move(unitFolder)), m_runner(std::move(runner))
{
}

int CSystemdUserScheduler::Systemctl(const QStringList& arguments)
{
  return m_runner(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + arguments, QByteArray(),
                  nullptr);
}

namespace {

// Every other code, -1 included, is a plain failure. AccessDenied does not come from a command but
// from the writing of the unit files.
SchedulerResult CommandResult(int exitCode)
{
  return exitCode == 0                  ? SchedulerResult::Ok
         : exitCode == kCommandTimedOut ? SchedulerResult::TimedOut
                                        : SchedulerResult::Failed;
}

}  // namespace

QString CSystemdUserScheduler::TimerPath(const QString& name) const
{
  return m_folder + QLatin1Char('/') + JobUnitName(name) + QStringLiteral(".timer");
}

QString CSystemdUserScheduler::ServicePath(const QString& name) const
{
  return m_folder + QLatin1Char('/') + JobUnitName(name) + QStringLiteral(".service");
}

SchedulerResult CSystemdUserScheduler::Start()
{
  // show-environment changes nothing but needs an answer from the user's service manager, so its
  // success shows that the manager can be reached.
  return CommandResult(Systemctl({QStringLiteral("show-environment")}));
}

// Goes by the timer file alone and does not ask systemd. When the file is there but holds no
// matching line, exists is true and hour and minute keep what the caller put in them.
SchedulerResult CSystemdUserScheduler::Read(const QString& name, bool* exists, int* hour, int* minute)
{
  QFile timer(TimerPath(name));
  *exists = timer.exists();
  if (!*exists)
    return SchedulerResult::Ok;
  if (!timer.open(QIODevice::ReadOnly))
    return SchedulerResult::Failed;
  // Matches the line as Write makes it: "OnCalendar=*-*-* 06:05:00" gives 6 and 5. The multiline
  // option lets ^ and $ match at each line instead of only at the ends of the file.
  static const QRegularExpression calendar(QStringLiteral("^OnCalendar=\\*-\\*-\\* (\\d\\d):(\\d\\d):00$"),
                                           QRegularExpression::MultilineOption);
  const auto match = calendar.match(QString::fromUtf8(timer.readAll()));
  if (match.hasMatch()) {
    *hour = match.captured(1).toInt();
    *minute = match.captured(2).toInt();
  }
  return SchedulerResult::Ok;
}

SchedulerResult CSystemdUserScheduler::Write(const ScheduledJob& job)
{
  QStringList words;
  if (!CommandWords(job, &words) || !ValidTime(job))
    return SchedulerResult::Failed;
  QStringList quoted;
  for (const QString& word : words)
    quoted += UnitWord(word);
  const QString unit = JobUnitName(job.name);
  const QString service = QStringLiteral(
                              "[Unit]\nDescription=%1\n\n[Service]\nType=oneshot\nExecStart=%2\n"
                              "TimeoutStartSec=%3\n")
                              .arg(UnitText(job.comment), quoted.join(QLatin1Char(' ')))
                              .arg(kMaxRunSeconds);
  const QString timer = QStringLiteral(
                            "[Unit]\nDescription=%1\n\n[Timer]\nOnCalendar=*-*-* %2:%3:00\nUnit=%4.service\n\n"
                            "[Install]\nWantedBy=timers.target\n")
                            .arg(UnitText(job.name))
                            .arg(job.hour, 2, 10, QLatin1Char('0'))
                            .arg(job.minute, 2, 10, QLatin1Char('0'))
                            .arg(unit);
  if (!QDir().mkpath(m_folder))
    return SchedulerResult::Failed;
  bool denied = false;
  // The service goes first, as the timer names it; if it cannot be written, the timer is not
  // tried.
  if (!WriteFileAtomically(ServicePath(job.name), service.toUtf8(), &denied) ||
      !WriteFileAtomically(TimerPath(job.name), timer.toUtf8(), &denied))
    return denied ? SchedulerResult::AccessDenied : SchedulerResult::Failed;
  // systemd does not notice new or changed unit files by itself, so it must reload before it can
  // enable them. "enable" keeps the timer for later sessions, and "--now" starts it at once.
  SchedulerResult result = CommandResult(Systemctl({QStringLiteral("daemon-reload")}));
  if (result == SchedulerResult::Ok)
    result = CommandResult(
        Systemctl({QStringLiteral("enable"), QStringLiteral("--now"), unit + QStringLiteral(".timer")}));
  if (result != SchedulerResult::Ok) {
    // A job the scheduler did not take is no job.
    QFile::remove(TimerPath(job.name));
    // This holds for a rewritten job too: its earlier files have been replaced by now, so a
    // refusal leaves neither the old job nor the new one. The result of the reload below is
    // dropped, so the caller gets the first failure.
    QFile::remove(ServicePath(job.name));
    Systemctl({QStringLiteral("daemon-reload")});
  }
  return result;
}

SchedulerResult CSystemdUserScheduler::Remove(const QString& name)
{
  // One file left over is enough to go on, so the remains of a half-removed job are cleared as
  // well.
  if (!QFileInfo::exists(TimerPath(name)) && !QFileInfo::exists(ServicePath(name)))
    return SchedulerResult::Ok;
  // Disabled while the unit file is still in place, so that systemd can stop the timer and undo
  // its enabling before the file goes.
  const SchedulerResult disabled = CommandResult(
      Systemctl({QStringLiteral("disable"), QStringLiteral("--now"), JobUnitName(name) + QStringLiteral(".timer")}));
  const bool removed = (!QFileInfo::exists(TimerPath(name)) || QFile::remove(TimerPath(name))) &&
                       (!QFileInfo::exists(ServicePath(name)) || QFile::remove(ServicePath(name)));
  Systemctl({QStringLiteral("daemon-reload")});
  // A failed disable is not reported once both files are gone, but a timeout is, even then.
  if (disabled == SchedulerResult::TimedOut)
    return disabled;
  return removed ? SchedulerResult::Ok : SchedulerResult::Failed;
}

// ---- cron -----------------------------------------------------------------------------------

CCrontabScheduler::CCrontabScheduler(CommandRunner runner) : m_runner(std::move(runner)) {}

SchedulerResult CCrontabScheduler::List(QStringList* lines)
{
  QByteArray output;
  const int rc = m_runner(QStringLiteral("crontab"), {QStringLiteral("-l")}, QByteArray(), &output);
  // A negative code comes from the runner, not from crontab: the command did not start or crashed.
  // Taking that for an empty crontab would let a later Install wipe the user's own lines.
  if (rc < 0)
    return CommandResult(rc);
  // crontab -l fails when the account has no crontab yet: that is an empty one.
  lines->clear();
  if (rc == 0)
    *lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
  // Splitting "a\n" gives "a" and an empty string. Such empty ends are dropped, and Install puts
  // the one closing line break back.
  while (!lines->isEmpty() && lines->last().isEmpty())
    lines->removeLast();
  return SchedulerResult::Ok;
}

// "crontab -" replaces the whole table with its input, so the lines must include everything List
// returned that is to stay. cron expects the last line to be ended too, hence the added line
// break.
SchedulerResult CCrontabScheduler::Install(const QStringList& lines)
{
  QByteArray text = lines.join(QLatin1Char('\n')).toUtf8();
  if (!text.isEmpty())
    text += '\n';
  return CommandResult(m_runner(QStringLiteral("crontab"), {QStringLiteral("-")}, text, nullptr));
}

SchedulerResult CCrontabScheduler::Start()
{
  // The lines are thrown away: listing them shows that the crontab command can be run, and an
  // account with no crontab passes too.
  QStringList lines;
  return List(&lines);
}

namespace {

QString CronMarker(const QString& name)
{
  return QLatin1String(kCronMarker) + JobUnitName(name);
}

// The index of the job's marker line, -1 when the job is not there.
qsizetype FindCronJob(const QStringList& lines, const QString& name)
{
  const QString marker = CronMarker(name);
  // The marker must end the line or be followed by a blank, so that a longer unit name beginning
  // with this one does not match.
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (lines[i] == marker || lines[i].startsWith(marker + QLatin1Char(' ')))
      return i;
  return -1;
}

void RemoveCronJob(QStringList& lines, qsizetype at)
{
  // With the marker at 4 and its command at 5, removing the marker moves the command to 4, so the
  // same index is used again. A line starting with '#' there is another comment, perhaps the next
  // job's marker, and stays.
  lines.removeAt(at);
  if (at < lines.size() && !lines[at].startsWith(QLatin1Char('#')))
    lines.removeAt(at);
}

}  // namespace

SchedulerResult CCrontabScheduler::Read(const QString& name, bool* exists, int* hour, int* minute)
{
  QStringList lines;
  if (const SchedulerResult listed = List(&lines); listed != SchedulerResult::Ok)
    return listed;
  const qsizetype at = FindCronJob(lines, name);
  *exists = at >= 0;
  if (at < 0)
    return SchedulerResult::Ok;
  if (at + 1 < lines.size()) {
    // cron puts the minute before the hour: "5 6 * * *" is 06:05. With fewer than two fields, or
    // no line after the marker, hour and minute stay as the caller set them.
    const QStringList fields = lines[at + 1].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() >= 2) {
      *minute = fields[0].toInt();
      *hour = fields[1].toInt();
    }
  }
  return SchedulerResult::Ok;
}

SchedulerResult CCrontabScheduler::Write(const ScheduledJob& job)
{
  QStringList words;
  if (!CommandWords(job, &words) || !ValidTime(job))
    return SchedulerResult::Failed;
  QStringList lines;
  if (const SchedulerResult listed = List(&lines); listed != SchedulerResult::Ok)
    return listed;
  // Takes out every entry of this job, duplicates included, so exactly one is left after the new
  // lines are added. Up to Install only the copy in memory changes, so an earlier return leaves
  // the crontab as it was.
  for (qsizetype at = FindCronJob(lines, job.name); at >= 0; at = FindCronJob(lines, job.name))
    RemoveCronJob(lines, at);
  QStringList command{QStringLiteral("timeout"), QString::number(kMaxRunSeconds)};
  for (const QString& word : words)
    command += CronWord(word);
  // The name is there for people reading the crontab; the job is found by its unit name. A line
  // break in it would end the comment and start a crontab line of its own, so control characters
  // become blanks.
  QString description = job.name;
  for (QChar& c : description)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      c = QLatin1Char(' ');
  lines += CronMarker(job.name) + QLatin1Char(' ') + description;
  // The command is filled in last, because a '%' and digit within it could be taken as a place by
  // a later arg. A job at 06:05 begins "5 6 * * * timeout 7200".
  lines += QStringLiteral("%1 %2 * * * %3").arg(job.minute).arg(job.hour).arg(command.join(QLatin1Char(' ')));
  return Install(lines);
}

SchedulerResult CCrontabScheduler::Remove(const QString& name)
{
  QStringList lines;
  if (const SchedulerResult listed = List(&lines); listed != SchedulerResult::Ok)
    return listed;
  qsizetype at = FindCronJob(lines, name);
  // A job that is not there leaves the crontab unwritten.
  if (at < 0)
    return SchedulerResult::Ok;
  for (; at >= 0; at = FindCronJob(lines, name))
    RemoveCronJob(lines, at);
  return Install(lines);
}

// ---- the operations -------------------------------------------------------------------------

std::unique_ptr<ITaskScheduler> CreateUserTaskScheduler()
{
  // This directory exists only when systemd runs as the init system; having systemctl installed
  // would not show that.
  if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir()) {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable and an empty one both lead to ~/.config, as the XDG rules have it.
    if (config.isEmpty())
      config = QDir::homePath() + QStringLiteral("/.config");
    return std::make_unique<CSystemdUserScheduler>(config + QStringLiteral("/systemd/user"), ProcessRunner());
  }
  if (!QStandardPaths::findExecutable(QStringLiteral("crontab")).isEmpty())
    return std::make_unique<CCrontabScheduler>(ProcessRunner());
  // With neither scheduler at hand the caller gets null, which the functions below accept.
  return nullptr;
}

QString ScheduledJobName(const QString& productName, const char* job)
{
  // Product "Quarn" and job "Backup" give "Quarn - Backup". The unit name is derived from this, so
  // a changed product name makes a different job.
  return QStringLiteral("%1 - %2").arg(productName, QLatin1String(job));
}

SchedulerResult StartSchedulerService(ITaskScheduler* scheduler)
{
  return scheduler ? scheduler->Start() : SchedulerResult::Failed;
}

SchedulerResult ReadScheduledTaskTime(ITaskScheduler* scheduler, const QString& name, bool* exists, int* hour,
                                      int* minute)
{
  *exists = false;
  // exists was set to false first, so it has a value even when there is no scheduler or the
  // reading fails early.
  return scheduler ? scheduler->Read(name, exists, hour, minute) : SchedulerResult::Failed;
}

SchedulerResult WriteScheduledTask(ITaskScheduler* scheduler, const QString& name, const QString& comment,
                                   const QString& parameters, QTime time)
{
  if (!scheduler)
    return SchedulerResult::Failed;
  ScheduledJob job;
  job.name = name;
  job.comment = comment;
  // The job starts this very program, with the absolute path that CommandWords asks for.
  job.program = QCoreApplication::applicationFilePath();
  job.parameters = parameters;
  job.hour = time.hour();
  job.minute = time.minute();
  return scheduler->Write(job);
}

SchedulerResult DeleteScheduledTask(ITaskScheduler* scheduler, const QString& name)
{
  return scheduler ? scheduler->Remove(name) : SchedulerResult::Failed;
}

void TellScheduledTaskFailure(quarn::shell::IMessageBoxService& messages, SchedulerResult result, bool removal)
{
  using namespace quarn::shell;
  // Refused access and a timeout are told for a removal as well; only the plain failure depends on
  // the removal flag.
  switch (result) {
  case SchedulerResult::Ok:
    return;
  case SchedulerResult::AccessDenied:
    ShowResourceMessage(messages, nullptr, kNoAdministrator, MessageIcon::Warning, MessageButtons::Ok);
    return;
  case SchedulerResult::TimedOut:
    ShowResourceMessage(messages, nullptr, kSchedulerNoAnswer, MessageIcon::Warning, MessageButtons::Ok,
                        static_cast<long>(kSchedulerCommandSeconds));
    return;
  case SchedulerResult::Failed:
    // A removal the scheduler refused leaves the job; the operator sees it the next time.
    if (!removal)
      messages.Show(nullptr, 0, QStringLiteral("Error, failed to create or open the task in the scheduler!\n"),
                    MessageIcon::Warning, MessageButtons::Ok);
    return;
  }
}

}  // namespace quarn::panes
