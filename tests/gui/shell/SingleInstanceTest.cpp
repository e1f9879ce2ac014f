// The single instance's files and its hand-off of jobs: only a private folder of this user
// holds them, a job passes only between processes of the same user, and a job the running
// instance does not start in time ends the scheduled start with its own code and a log entry.
#include "EventLoopWaits.h"
#include "ShellFixture.h"
#include "SingleInstance.h"

#include "platform/eventlog/EventLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using quarn::shell::CSingleInstance;

constexpr uid_t kOtherUid = 65534;

class CapturingLog : public quarn::platform::IEventLogBackend {
public:
  bool Write(const quarn::platform::EventLogEntry& entry) override
  {
    std::lock_guard<std::mutex> lock(m_lock);
    entries.push_back(entry);
    return true;
  }
  std::vector<quarn::platform::EventLogEntry> entries;

private:
  std::mutex m_lock;
};

class SingleInstanceTest : public quarn::test::ShellFixture {
protected:
  void SetUp() override
  {
    ShellFixture::SetUp();
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    m_oldTemp = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(m_root.string()));
    m_log = std::make_shared<CapturingLog>();
    m_previousLog = quarn::platform::SetEventLogBackend(m_log);
  }
  void TearDown() override
  {
    quarn::platform::SetEventLogBackend(m_previousLog);
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    if (m_oldTemp.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", m_oldTemp);
    ::chmod(m_root.c_str(), 0700);
    ShellFixture::TearDown();
  }

  // A folder of the given mode (and owner) below the test's root.
  std::string Folder(const char* name, mode_t mode, uid_t owner = 0)
  {
    const std::string path = (m_root / name).string();
    std::filesystem::create_directories(path);
    EXPECT_EQ(0, ::chown(path.c_str(), owner, owner));
    EXPECT_EQ(0, ::chmod(path.c_str(), mode));
    return path;
  }

  // Runs the events until the instance has read more than `reads` times from its requesters
  // (what they sent, or their leaving) and has done what that asks; false only after a hang.
  static bool ReadMore(const CSingleInstance& instance, int reads)
  {
    return QTest::qWaitFor([&] { return instance.Reads() > reads; }, 20000) && quarn::test::RunPostedEvents();
  }

  QByteArray m_oldRuntime;
  QByteArray m_oldTemp;
  std::shared_ptr<CapturingLog> m_log;
  std::shared_ptr<quarn::platform::IEventLogBackend> m_previousLog;
};

TEST_F(SingleInstanceTest, FilesLiveOnlyInAPrivateFolderOfThisUser)
{
  if (QFileInfo::exists(QStringLiteral("/run/user/%1").arg(::getuid())))
    GTEST_SKIP() << "this machine has a session folder for the user";
  const QString root = QString::fromStdString(m_root.string());
  const QString shared = QString::fromStdString(Folder("shared", 01777));
  qputenv("TMPDIR", shared.toUtf8());
  struct Case {
    const char* what;
    std::string runtime;  // XDG_RUNTIME_DIR; empty: unset
    QString expected;     // the folder taken; empty: none
  };
  const Case cases[] = {
      {"private runtime folder", m_root.string(), root},
      {"runtime folder open to others", Folder("open", 0755), shared + QStringLiteral("/quarn-0")},
      {"runtime folder of another user", Folder("theirs", 0700, kOtherUid), shared + QStringLiteral("/quarn-0")},
      {"no runtime folder: our own in the temporary folder", "", shared + QStringLiteral("/quarn-0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.runtime.empty())
      qunsetenv("XDG_RUNTIME_DIR");
    else
      qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(c.runtime));
    EXPECT_EQ(CSingleInstance::RuntimeFolder(), c.expected);
    EXPECT_EQ(CSingleInstance::SocketPath(QStringLiteral("q")), c.expected + QStringLiteral("/q.socket"));
    EXPECT_EQ(CSingleInstance::LockPath(QStringLiteral("q")), c.expected + QStringLiteral("/q.lock"));
  }
  struct stat st {};
  ASSERT_EQ(0, ::lstat((shared + QStringLiteral("/quarn-0")).toUtf8().constData(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Another user took the name of our folder in the shared folder first: the folder of the
  // user's settings store holds the files. A link to a private folder is no runtime folder
  // either.
  const QString settings = QString::fromStdString((m_root / "registry").string());
  qunsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(0, ::rmdir((shared + QStringLiteral("/quarn-0")).toUtf8().constData()));
  ASSERT_EQ(0, ::mkdir((shared + QStringLiteral("/quarn-0")).toUtf8().constData(), 0700));
  ASSERT_EQ(0, ::chown((shared + QStringLiteral("/quarn-0")).toUtf8().constData(), kOtherUid, kOtherUid));
  EXPECT_EQ(CSingleInstance::RuntimeFolder(), settings);
  ASSERT_EQ(0, ::symlink(m_root.c_str(), (shared + QStringLiteral("/link")).toUtf8().constData()));
  qputenv("XDG_RUNTIME_DIR", (shared + QStringLiteral("/link")).toUtf8());
  EXPECT_EQ(CSingleInstance::RuntimeFolder(), settings);
}

// Without a private runtime folder the lock lives beside the user's settings store, so a
// second interactive start is still refused; where even that folder is open to others
// there is nowhere to hold it, and the start is refused for that reason.
TEST_F(SingleInstanceTest, WithoutAPrivateRuntimeFolderTheSettingsFolderHoldsTheLock)
{
  if (QFileInfo::exists(QStringLiteral("/run/user/%1").arg(::getuid())))
    GTEST_SKIP() << "this machine has a session folder for the user";
  const std::string shared = Folder("shared", 01777);
  qputenv("TMPDIR", QByteArray::fromStdString(shared));
  Folder("shared/quarn-0", 0700, kOtherUid);  // taken by another user first
  qunsetenv("XDG_RUNTIME_DIR");
  const std::string settings = (m_root / "registry").string();
  struct Case {
    const char* what;
    mode_t mode;  // of the settings folder
    uid_t owner;
    bool held;  // the lock can be held there
  };
  const Case cases[] = {
      {"the user's own folder", 0755, 0, true},
      {"a folder others may write", 0777, 0, false},
      {"a folder of another user", 0700, kOtherUid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, ::chown(settings.c_str(), c.owner, c.owner));
    ASSERT_EQ(0, ::chmod(settings.c_str(), c.mode));
    CSingleInstance first(QStringLiteral("q"));
    CSingleInstance second(QStringLiteral("q"));
    EXPECT_EQ(first.HasFolder(), c.held);
    EXPECT_EQ(first.Acquire(), c.held);
    EXPECT_EQ(first.IsPrimary(), c.held);
    EXPECT_FALSE(second.Acquire());
    EXPECT_EQ(second.HasFolder(), c.held) << "says why it is refused";
    EXPECT_EQ(second.IsHeldElsewhere(), c.held) << "a scheduled start finds the running program";
  }
  ASSERT_EQ(0, ::chown(settings.c_str(), 0, 0));
  ASSERT_EQ(0, ::chmod(settings.c_str(), 0755));

  // A settings folder not made yet is made closed to others.
  std::filesystem::remove_all(settings);
  CSingleInstance instance(QStringLiteral("q"));
  EXPECT_TRUE(instance.Acquire());
  struct stat st {};
  ASSERT_EQ(0, ::lstat(settings.c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SingleInstanceTest, AJobIsNeverHandedToAnInstanceOfAnotherUser)
{
  // A listener at our instance's socket that runs as another user (the socket's peer is
  // whoever called listen): it reports how many bytes a connection brought it.
  const QString socketPath = CSingleInstance::SocketPath(QStringLiteral("q"));
  ASSERT_FALSE(socketPath.isEmpty());
  int ready[2];
  int report[2];
  ASSERT_EQ(0, ::pipe(ready));
  ASSERT_EQ(0, ::pipe(report));
  const QByteArray path = socketPath.toUtf8();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0 || ::listen(server, 4) != 0)
      ::_exit(1);
    (void)!::write(ready[1], "L", 1);
    pollfd waiting{server, POLLIN, 0};
    int received = 0;
    if (::poll(&waiting, 1, 20000) == 1) {
      const int connection = ::accept(server, nullptr, nullptr);
      char buffer[64];
      pollfd data{connection, POLLIN, 0};
      while (::poll(&data, 1, 20000) == 1) {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0)
          break;
        received += static_cast<int>(n);
      }
    } else {
      received = -1;  // nobody came
    }
    (void)!::write(report[1], &received, sizeof received);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(report[1]);
  char mark = 0;
  ASSERT_EQ(1, ::read(ready[0], &mark, 1));
  CSingleInstance requester(QStringLiteral("q"));
  const CSingleInstance::HandOffOutcome outcome = requester.HandOff(1, 2000, 2000);
  EXPECT_EQ(outcome.state, CSingleInstance::HandOffState::NotTaken);
  int received = -2;
  EXPECT_EQ(static_cast<ssize_t>(sizeof received), ::read(report[0], &received, sizeof received));
  EXPECT_EQ(received, 0) << "the other user's listener was reached and sent the job";
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(report[0]);
}

TEST_F(SingleInstanceTest, TheInstanceTakesNoJobFromAnotherUser)
{
  CSingleInstance instance(QStringLiteral("q"));
  ASSERT_TRUE(instance.Acquire());
  ASSERT_TRUE(instance.IsPrimary());
  std::vector<int> started;
  QObject::connect(&instance, &CSingleInstance::StartTask, [&](int job, int) { started.push_back(job); });
  // Open the way for the other user (the folder is private, so it could not even connect).
  const QByteArray path = CSingleInstance::SocketPath(QStringLiteral("q")).toUtf8();
  ASSERT_EQ(0, ::chmod(m_root.c_str(), 0711));
  ASSERT_EQ(0, ::chmod(path.constData(), 0777));
  int report[2];
  ASSERT_EQ(0, ::pipe(report));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (client < 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0 ||
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ::_exit(1);
    // The instance may close the connection before the request is written: a failed write,
    // not the end of this process.
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(client, "job 1\n", 6);
    // The instance closes the connection without an answer (a reset: the request was unread).
    char buffer[64];
    pollfd data{client, POLLIN, 0};
    const int answered = ::poll(&data, 1, 20000) == 1 && ::read(client, buffer, sizeof buffer) <= 0 ? 0 : 1;
    (void)!::write(report[1], &answered, sizeof answered);
    ::_exit(0);
  }
  ::close(report[1]);
  int answered = -1;
  pollfd done{report[0], POLLIN, 0};
  QElapsedTimer bound;
  bound.start();
  while (::poll(&done, 1, 0) == 0 && bound.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(static_cast<ssize_t>(sizeof answered), ::read(report[0], &answered, sizeof answered));
  EXPECT_EQ(answered, 0) << "the connection was not closed at once";
  ASSERT_TRUE(quarn::test::RunPostedEvents());
  EXPECT_EQ(instance.Reads(), 0) << "the request was read";
  EXPECT_TRUE(started.empty());
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(report[0]);
}

TEST_F(SingleInstanceTest, AJobTheInstanceDoesNotStartInTimeEndsWithItsOwnCodeAndALogEntry)
{
  // The instance is busy (here: it is this very thread, blocked in the hand-off), as one
  // held by a modal window is.
  CSingleInstance instance(QStringLiteral("q"));
  ASSERT_TRUE(instance.Acquire());
  std::vector<int> started;
  QObject::connect(&instance, &CSingleInstance::StartTask, [&](int job, int) { started.push_back(job); });
  CSingleInstance requester(QStringLiteral("q"));
  // The lock is held by this process, which a requester cannot tell from another's: the
  // hand-off itself is driven here.
  const CSingleInstance::HandOffOutcome outcome = requester.HandOff(1, 300, 1000);
  EXPECT_EQ(outcome.state, CSingleInstance::HandOffState::NotStarted);
  // The instance sees the request only after the requester gave up: it never starts it.
  ASSERT_TRUE(ReadMore(instance, 0));
  EXPECT_TRUE(started.empty());
}

TEST_F(SingleInstanceTest, ScheduledHandOffOutcomesBecomeExitCodesAndLogEntries)
{
  UseTexts(
      "13300\tThe scheduled job %s did not start within %d seconds.\n"
      "13301\tThe scheduled job %s ended without a result.\n");
  // A stand-in instance in a child process: it takes the connection, then either says
  // nothing (not started) or says it started and ends (lost).
  const QByteArray path = CSingleInstance::SocketPath(QStringLiteral("q")).toUtf8();
  const QByteArray lockPath = CSingleInstance::LockPath(QStringLiteral("q")).toUtf8();
  const QByteArray appName = QCoreApplication::applicationName().toUtf8();
  struct Case {
    const char* what;
    const char* answer;  // what the stand-in writes after the request; null: nothing
    int exitCode;
    const char* logged;
  };
  const Case cases[] = {
      {"not started", nullptr, quarn::shell::kExitJobNotStarted,
       "The scheduled job -ArchiveEvents did not start within 1 seconds."},
      {"started, then gone", "started\n", 1, "The scheduled job -ArchiveEvents ended without a result."},
      {"started and finished", "started\nresult 5\n", 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->entries.clear();
    ::unlink(path.constData());
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Holds the lock file the way a live instance does: its own pid in it.
      const int lock = ::open(lockPath.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
      char text[256];
      const int size = std::snprintf(text, sizeof text, "%d\n%s\n\n", static_cast<int>(::getpid()),
                                     appName.constData());
      (void)!::write(lock, text, static_cast<size_t>(size));
      ::flock(lock, LOCK_EX);
      const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
      if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 4) != 0)
        ::_exit(1);
      (void)!::write(ready[1], "L", 1);
      const int connection = ::accept(server, nullptr, nullptr);
      char buffer[64];
      (void)!::read(connection, buffer, sizeof buffer);
      if (c.answer)
        (void)!::write(connection, c.answer, std::strlen(c.answer));
      else
        (void)!::read(connection, buffer, sizeof buffer);  // until the requester gives up
      ::unlink(lockPath.constData());
      ::_exit(0);
    }
    ::close(ready[1]);
    char mark = 0;
    ASSERT_EQ(1, ::read(ready[0], &mark, 1));
    CSingleInstance requester(QStringLiteral("q"));
    const std::optional<int> code = quarn::shell::HandOffScheduledJob(requester, 1, 300);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.exitCode);
    if (c.logged) {
      ASSERT_EQ(m_log->entries.size(), 1u);
      EXPECT_EQ(m_log->entries[0].source, u"Quarn");
      EXPECT_EQ(m_log->entries[0].type, EVENTLOG_ERROR_TYPE);
      ASSERT_EQ(m_log->entries[0].strings.size(), 1u);
      EXPECT_EQ(QString::fromStdU16String(m_log->entries[0].strings[0]), QString::fromLatin1(c.logged));
    } else {
      EXPECT_TRUE(m_log->entries.empty());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
  }
}

}  // namespace

TEST_F(SingleInstanceTest, TheLockIsHeldWhileItsHolderLivesAndFreeOnceItEndsHoweverItEnds)
{
  const QByteArray lockPath = CSingleInstance::LockPath(QStringLiteral("q")).toUtf8();
  ASSERT_FALSE(lockPath.isEmpty());
  {
    // Two instances of one process: the second finds the first.
    CSingleInstance first(QStringLiteral("q"));
    CSingleInstance second(QStringLiteral("q"));
    ASSERT_TRUE(first.Acquire());
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.IsHeldElsewhere());
  }
  // A holder killed without a chance to clean up (the file and its old content stay).
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int lock = ::open(lockPath.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    (void)!::write(lock, "1\nQuarn\n\n", 9);
    const bool locked = ::flock(lock, LOCK_EX) == 0;
    (void)!::write(ready[1], locked ? "1" : "0", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char locked = 0;
  ASSERT_EQ(1, ::read(ready[0], &locked, 1));
  ::close(ready[0]);
  ASSERT_EQ('1', locked);
  CSingleInstance instance(QStringLiteral("q"));
  EXPECT_TRUE(instance.IsHeldElsewhere());
  EXPECT_FALSE(instance.Acquire());
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_FALSE(instance.IsHeldElsewhere());
  EXPECT_TRUE(instance.Acquire());
  EXPECT_TRUE(instance.IsPrimary());
}

TEST_F(SingleInstanceTest, TheInstanceAnswersAJobOnceAndDropsWhatIsNotARequest)
{
  CSingleInstance instance(QStringLiteral("q"));
  ASSERT_TRUE(instance.Acquire());
  const QByteArray path = CSingleInstance::SocketPath(QStringLiteral("q")).toUtf8();
  struct stat st {};
  ASSERT_EQ(0, ::stat(path.constData(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "others may reach the socket";
  std::vector<std::pair<int, int>> started;  // job, ticket
  QObject::connect(&instance, &CSingleInstance::StartTask,
                   [&](int job, int ticket) { started.emplace_back(job, ticket); });
  const auto connectTo = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    return fd;
  };
  // Everything the instance sends until it closes the connection (or the bound runs out).
  const auto answerOf = [&](int fd) {
    std::string text;
    QElapsedTimer bound;
    bound.start();
    while (bound.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      pollfd data{fd, POLLIN, 0};
      if (::poll(&data, 1, 0) != 1)
        continue;
      char buffer[64];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0)
        break;
      text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
  };
  struct Case {
    const char* what;
    std::string sent;
  };
  const Case dropped[] = {
      {"an unknown job", "job 9\n"},
      {"not a request", "hello there\n"},
      {"a line longer than any request", std::string(100, 'j')},
  };
  for (const Case& c : dropped) {
    SCOPED_TRACE(c.what);
    const int fd = connectTo();
    ASSERT_EQ(static_cast<ssize_t>(c.sent.size()), ::write(fd, c.sent.data(), c.sent.size()));
    EXPECT_EQ(answerOf(fd), "");
  }
  // A requester that leaves before it asks costs nothing.
  int reads = instance.Reads();
  ::close(connectTo());
  ASSERT_TRUE(ReadMore(instance, reads));
  EXPECT_TRUE(started.empty());

  // A request that comes in pieces is started, and told its start and its result.
  const int fd = connectTo();
  reads = instance.Reads();
  ASSERT_EQ(4, ::write(fd, "job ", 4));
  ASSERT_TRUE(ReadMore(instance, reads));  // the first piece is read on its own
  EXPECT_TRUE(started.empty());
  ASSERT_EQ(2, ::write(fd, "2\n", 2));
  QElapsedTimer bound;
  bound.start();
  while (started.empty() && bound.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, 2);
  instance.FinishTask(started[0].second, 7);
  EXPECT_EQ(answerOf(fd), "started\nresult 7\n");
}
