#include "SingleInstance.h"

#include "ResourceText.h"
#include "TextIds.h"

#include "platform/base/PrivateRuntime.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/LocalSocketFolder.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace quarn::shell {

namespace {

constexpr int kModalRecheckMs = 200;
constexpr qsizetype kMaxLine = 64;  // longer than any line of ours

// The socket's address; false when the path does not fit.
bool SocketAddress(const QString& path, sockaddr_un& address)
{
  const QByteArray name = QFile::encodeName(path);
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (name.isEmpty() || static_cast<size_t>(name.size()) >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
  return true;
}

// Sends all of text within timeoutMs; false when the peer is gone or does not read.
bool SendAll(int fd, const QByteArray& text, int timeoutMs)
{
  QElapsedTimer waited;
  waited.start();
  qsizetype sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.constData() + sent, static_cast<size_t>(text.size() - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      return false;
    const int left = static_cast<int>(timeoutMs - waited.elapsed());
    pollfd entry{fd, POLLOUT, 0};
    if (left <= 0 || ::poll(&entry, 1, left) <= 0)
      return false;
  }
  return true;
}

// The requester closed its end (it gave up waiting).
bool PeerGone(int fd)
{
  pollfd entry{fd, POLLRDHUP, 0};
  return fd < 0 || (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0);
}

const char* JobSwitch(int job)
{
  return job == 1 ? "-ArchiveEvents" : job == 2 ? "-SyncClocks" : "?";
}

// The lock file opened and locked for this process; -1 when another holds it or it cannot be
// opened. Nothing is written to it: the lock is the kernel's, so it needs no sync,
// and a process that ended (crashed or killed) never leaves a stale lock behind.
int TakeLockFile(const QString& path)
{
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return -1;
  int rc;
  do
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void LogHandOffFailure(const QString& text)
{
  HANDLE log = RegisterEventSourceW(nullptr, u"Quarn");
  if (!log)
    return;
  const std::u16string line = text.toStdU16String();
  LPCWSTR strings[] = {line.c_str()};
  ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

}  // namespace

struct CSingleInstance::Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection() { Abort(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Ends the connection at once (the requester reads an end or a reset).
  void Abort()
  {
    StopReading();
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
  // The notifier may be the one whose signal runs now: it goes once that is over.
  void StopReading()
  {
    if (!notifier)
      return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
  }

  int fd = -1;
  QSocketNotifier* notifier = nullptr;  // while its request is read (a child of the instance)
  QByteArray pending;                   // read, not yet a whole line
};

CSingleInstance::CSingleInstance(QString name, QObject* parent)
  : QObject(parent), m_name(name.isEmpty() ? DefaultName() : std::move(name)), m_lockPath(LockPath(m_name)),
    m_socketPath(SocketPath(m_name))
{
  // A socket name the system cannot take leaves no place for the instance either.
  sockaddr_un address;
  if (!m_socketPath.isEmpty() && !SocketAddress(m_socketPath, address)) {
    m_lockPath.clear();
    m_socketPath.clear();
  }
  m_retry.setSingleShot(true);
  m_retry.setInterval(kModalRecheckMs);
  connect(&m_retry, &QTimer::timeout, this, &CSingleInstance::Dispatch);
}

CSingleInstance::~CSingleInstance()
{
  // Requesters still waiting learn that no result comes: their socket closes.
  for (auto* queue : {&m_queue, &m_running})
    for (Request& request : *queue)
      request.connection->Abort();
  for (const std::shared_ptr<Connection>& connection : m_reading)
    connection->Abort();
  if (m_listener) {
    delete m_listener;
    ::unlink(QFile::encodeName(m_socketPath).constData());  // still ours: we hold the lock
    ::close(m_listenFd);
  }
  if (m_lockFd >= 0)
    ::close(m_lockFd);  // lets the lock go; the file stays, so no other process can hold a lock on a removed one
}

QString CSingleInstance::DefaultName()
{
  QString name = QStringLiteral("quarn-%1").arg(::getuid());
  const QByteArray folder = qgetenv("QUARN_REGISTRY_DIR");
  if (!folder.isEmpty())
    name += QLatin1Char('-') +
            QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(12));
  return name;
}

QString CSingleInstance::RuntimeFolder()
{
  return QFile::decodeName(quarn::platform::LocalSocketFolder().c_str());
}

QString CSingleInstance::LockPath(const QString& name)
{
  const QString folder = RuntimeFolder();
  return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QLatin1String(".lock");
}

QString CSingleInstance::SocketPath(const QString& name)
{
  const QString folder = RuntimeFolder();
  return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QLatin1String(".socket");
}

bool CSingleInstance::Acquire()
{
  if (m_listener)
    return true;
  if (!HasFolder())
    return false;  // nowhere to hold the lock: a second program could not be told apart
  sockaddr_un address;
  if (!SocketAddress(m_socketPath, address))
    return false;
  const int lock = TakeLockFile(m_lockPath);
  if (lock < 0)
    return false;
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Only this user may connect: the socket file is made without rights for others (the mode
  // set before bind is the one the file gets), in a folder that is private anyway.
  const QByteArray path = QFile::encodeName(m_socketPath);
  ::unlink(path.constData());  // left by an instance that crashed: we hold the lock
  if (listening < 0 || ::fchmod(listening, S_IRUSR | S_IWUSR) != 0 ||
      ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(listening, SOMAXCONN) != 0) {
    if (listening >= 0)
      ::close(listening);
    ::close(lock);
    return false;
  }
  m_lockFd = lock;
  m_listenFd = listening;
  m_listener = new QSocketNotifier(listening, QSocketNotifier::Read, this);
  connect(m_listener, &QSocketNotifier::activated, this, &CSingleInstance::OnConnection);
  return true;
}

bool CSingleInstance::IsHeldElsewhere()
{
  if (m_listener || !HasFolder())
    return false;
  const int probe = TakeLockFile(m_lockPath);
  if (probe >= 0) {
    ::close(probe);
    return false;
  }
  return true;  // held, or a lock file this user cannot open: no instance of ours to use
}

CSingleInstance::HandOffOutcome CSingleInstance::HandOff(int job, int startTimeoutMs, int connectTimeoutMs)
{
  HandOffOutcome outcome;
  sockaddr_un address;
  if (!HasFolder() || !SocketAddress(m_socketPath, address))
    return outcome;
  struct Socket {
    int fd = -1;
    ~Socket()
    {
      if (fd >= 0)
        ::close(fd);
    }
  } socket;
  QElapsedTimer waited;
  waited.start();
  // The instance may hold the lock a moment before it listens.
  for (;;) {
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket.fd < 0)
      return outcome;
    int rc;
    do
      rc = ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
      break;
    ::close(socket.fd);
    socket.fd = -1;
    if (waited.elapsed() >= connectTimeoutMs || !IsHeldElsewhere())
      return outcome;
    QThread::msleep(100);
  }
  // A job goes only to an instance of this user.
  if (!quarn::platform::PeerIsThisUser(socket.fd))
    return outcome;
  if (!SendAll(socket.fd, QByteArray("job ") + QByteArray::number(job) + '\n', 5000))
    return outcome;
  outcome.state = HandOffState::NotStarted;
  QElapsedTimer sinceSent;
  sinceSent.start();
  QByteArray answer;
  for (;;) {
    while (answer.contains('\n')) {
      const qsizetype end = answer.indexOf('\n');
      const QList<QByteArray> words = answer.left(end).trimmed().split(' ');
      answer.remove(0, end + 1);
      if (words.size() == 1 && words[0] == "started" && outcome.state == HandOffState::NotStarted) {
        outcome.state = HandOffState::Lost;  // until its result comes
        continue;
      }
      bool ok = false;
      const int result = words.size() == 2 && words[0] == "result" ? words[1].toInt(&ok) : 0;
      if (!ok || outcome.state != HandOffState::Lost)
        return outcome;  // not an answer of ours
      outcome.state = HandOffState::Finished;
      outcome.result = result;
      return outcome;
    }
    if (answer.size() > kMaxLine)
      return outcome;
    // The start is waited for a bounded time; a started job runs as long as it needs (the
    // instance closes the socket if it ends first).
    int wait = -1;
    if (outcome.state == HandOffState::NotStarted) {
      wait = static_cast<int>(startTimeoutMs - sinceSent.elapsed());
      if (wait <= 0)
        return outcome;
    }
    pollfd entry{socket.fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, wait);
    if (ready <= 0)
      continue;  // a time-out (checked again above) or a signal
    char buffer[256];
    const ssize_t n = ::read(socket.fd, buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    // The instance closed the connection.
    if (outcome.state == HandOffState::NotStarted)
      outcome.state = HandOffState::NotTaken;  // the instance ended first: nothing started
    return outcome;
  }
}

void CSingleInstance::OnConnection()
{
  for (;;) {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return;  // none left (or none to take now)
    }
    auto connection = std::make_shared<Connection>(fd);
    // Jobs are taken only from this user's own processes.
    if (!quarn::platform::PeerIsThisUser(fd))
      continue;  // closed as it goes
    connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(connection->notifier, &QSocketNotifier::activated, this,
            [this, weak = std::weak_ptr<Connection>(connection)] {
              if (const std::shared_ptr<Connection> alive = weak.lock())
                OnReadable(alive);
            });
    m_reading.push_back(std::move(connection));
  }
}

void CSingleInstance::Drop(const std::shared_ptr<Connection>& connection)
{
  connection->Abort();
  m_reading.erase(std::remove(m_reading.begin(), m_reading.end(), connection), m_reading.end());
}

void CSingleInstance::OnReadable(const std::shared_ptr<Connection>& connection)
{
  char buffer[kMaxLine + 1];
  const ssize_t n = ::read(connection->fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
    return;
  ++m_reads;
  if (n <= 0) {
    Drop(connection);  // the requester went away before it asked
    return;
  }
  connection->pending.append(buffer, n);
  const qsizetype end = connection->pending.indexOf('\n');
  if (end < 0) {
    if (connection->pending.size() > kMaxLine)
      Drop(connection);  // not a request of ours
    return;
  }
  const QList<QByteArray> words = connection->pending.left(end).trimmed().split(' ');
  bool ok = false;
  const int job = words.size() == 2 && words[0] == "job" ? words[1].toInt(&ok) : 0;
  if (!ok || (job != 1 && job != 2)) {
    Drop(connection);
    return;
  }
  // One request per connection: nothing more is read from it.
  connection->StopReading();
  m_reading.erase(std::remove(m_reading.begin(), m_reading.end(), connection), m_reading.end());
  m_queue.push_back(Request{job, m_nextTicket++, connection});
  Dispatch();
}

void CSingleInstance::Dispatch()
{
  while (!m_queue.empty()) {
    if (QApplication::activeModalWidget()) {
      m_retry.start();
      return;
    }
    Request request = m_queue.front();
    m_queue.pop_front();
    if (PeerGone(request.connection->fd))
      continue;  // the requester gave up
    SendAll(request.connection->fd, "started\n", 1000);
    m_running.push_back(request);
    emit StartTask(request.job, request.ticket);
  }
}

void CSingleInstance::FinishTask(int ticket, int result)
{
  for (auto it = m_running.begin(); it != m_running.end(); ++it) {
    if (it->ticket != ticket)
      continue;
    const std::shared_ptr<Connection> connection = it->connection;
    m_running.erase(it);
    if (connection->fd >= 0) {
      SendAll(connection->fd, QByteArray("result ") + QByteArray::number(result) + '\n', 1000);
      ::shutdown(connection->fd, SHUT_RDWR);
    }
    return;  // the connection closes with its last reference
  }
}

std::optional<int> HandOffScheduledJob(CSingleInstance& instance, int job, int startTimeoutMs)
{
  if (!instance.IsHeldElsewhere())
    return std::nullopt;
  const CSingleInstance::HandOffOutcome outcome = instance.HandOff(job, startTimeoutMs);
  const QString name = QString::fromLatin1(JobSwitch(job));
  switch (outcome.state) {
  case CSingleInstance::HandOffState::NotTaken:
    return std::nullopt;
  case CSingleInstance::HandOffState::Finished:
    return outcome.result;
  case CSingleInstance::HandOffState::NotStarted: {
    const int seconds = (startTimeoutMs + 999) / 1000;
    QString text = ResourceString(text::kJobNotStarted, name.toStdU16String(), seconds);
    if (text.isEmpty())
      text = QStringLiteral(
                 "The scheduled job %1 did not start: the running program did not take it within %2 "
                 "seconds.")
                 .arg(name)
                 .arg(seconds);
    LogHandOffFailure(text);
    return kExitJobNotStarted;
  }
  case CSingleInstance::HandOffState::Lost: {
    QString text = ResourceString(text::kJobLost, name.toStdU16String());
    if (text.isEmpty())
      text = QStringLiteral(
                 "The scheduled job %1 was started by the running program, which ended before telling "
                 "its result.")
                 .arg(name);
    LogHandOffFailure(text);
    return 1;
  }
  }
  return std::nullopt;
}

}  // namespace quarn::shell
