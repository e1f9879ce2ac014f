#include "SingleInstance.h"

#include "ResourceText.h"

#include "platform/base/PrivateRuntime.h"
#include "platform/eventlog/EventLog.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quarn::shell {

namespace {

constexpr int kModalRecheckMs = 200;
constexpr UINT kTextJobNotStarted = 13300;
constexpr UINT kTextJobLost = 13301;

bool PeerIsThisUser(const QLocalSocket& socket)
{
  return quarn::platform::PeerIsThisUser(static_cast<int>(socket.socketDescriptor()));
}

// The requester closed its end (it gave up waiting), seen before Qt reads the end.
bool PeerGone(QLocalSocket* socket)
{
  if (!socket || socket->state() != QLocalSocket::ConnectedState)
    return true;
  pollfd entry{static_cast<int>(socket->socketDescriptor()), POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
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

CSingleInstance::CSingleInstance(QString name, QObject* parent)
    : QObject(parent), m_name(name.isEmpty() ? DefaultName() : std::move(name)), m_lockPath(LockPath(m_name)),
      m_socketPath(SocketPath(m_name))
{
  m_retry.setSingleShot(true);
  m_retry.setInterval(kModalRecheckMs);
  connect(&m_retry, &QTimer::timeout, this, &CSingleInstance::Dispatch);
}

CSingleInstance::~CSingleInstance()
{
  // Requesters still waiting learn that no result comes: their socket closes.
  for (auto* queue : {&m_queue, &m_running})
    for (Request& request : *queue)
      if (request.socket)
        request.socket->abort();
  if (m_server)
    m_server->close();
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
  return QFile::decodeName(quarn::platform::PrivateRuntimeFolder().c_str());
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
  if (m_server || !HasFolder())
    return true;
  const int lock = TakeLockFile(m_lockPath);
  if (lock < 0)
    return false;
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(m_socketPath);  // left by an instance that crashed: we hold the lock
  if (!server->listen(m_socketPath)) {
    delete server;
    ::close(lock);
    return false;
  }
  connect(server, &QLocalServer::newConnection, this, &CSingleInstance::OnConnection);
  m_lockFd = lock;
  m_server = server;
  return true;
}

bool CSingleInstance::IsHeldElsewhere()
{
  if (m_server || !HasFolder())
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
  if (!HasFolder())
    return outcome;
  QLocalSocket socket;
  QElapsedTimer waited;
  waited.start();
  // The instance may hold the lock a moment before it listens.
  for (;;) {
    socket.connectToServer(m_socketPath);
    if (socket.waitForConnected(1000))
      break;
    if (waited.elapsed() >= connectTimeoutMs || !IsHeldElsewhere())
      return outcome;
    QThread::msleep(100);
  }
  // A job goes only to an instance of this user.
  if (!PeerIsThisUser(socket)) {
    socket.abort();
    return outcome;
  }
  socket.write(QByteArray("job ") + QByteArray::number(job) + '\n');
  if (!socket.waitForBytesWritten(5000))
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
    if (answer.size() > 64)
      return outcome;
    // The start is waited for a bounded time; a started job runs as long as it needs (the
    // instance closes the socket if it ends first).
    int wait = -1;
    if (outcome.state == HandOffState::NotStarted) {
      wait = static_cast<int>(startTimeoutMs - sinceSent.elapsed());
      if (wait <= 0)
        return outcome;
    }
    if (!socket.waitForReadyRead(wait) && !socket.bytesAvailable()) {
      if (socket.state() == QLocalSocket::ConnectedState)
        continue;  // the start time-out is checked again above
      if (outcome.state == HandOffState::NotStarted)
        outcome.state = HandOffState::NotTaken;  // the instance ended first: nothing started
      return outcome;
    }
    answer += socket.readAll();
  }
}

void CSingleInstance::OnConnection()
{
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Jobs are taken only from this user's own processes.
    if (!PeerIsThisUser(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
  }
}

void CSingleInstance::OnReadable(QLocalSocket* socket)
{
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > 64)
      socket->abort();  // not a request of ours
    return;
  }
  const QList<QByteArray> words = socket->readLine(65).trimmed().split(' ');
  bool ok = false;
  const int job = words.size() == 2 && words[0] == "job" ? words[1].toInt(&ok) : 0;
  if (!ok || (job != 1 && job != 2)) {
    socket->abort();
    return;
  }
  disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
  m_queue.push_back(Request{job, m_nextTicket++, socket});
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
    if (PeerGone(request.socket))
      continue;  // the requester gave up
    request.socket->write("started\n");
    request.socket->flush();
    m_running.push_back(request);
    emit StartTask(request.job, request.ticket);
  }
}

void CSingleInstance::FinishTask(int ticket, int result)
{
  for (auto it = m_running.begin(); it != m_running.end(); ++it) {
    if (it->ticket != ticket)
      continue;
    if (QLocalSocket* socket = it->socket) {
      socket->write(QByteArray("result ") + QByteArray::number(result) + '\n');
      socket->flush();
      socket->disconnectFromServer();
    }
    m_running.erase(it);
    return;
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
    QString text = ResourceString(kTextJobNotStarted, name.toStdU16String(), seconds);
    if (text.isEmpty())
      text = QStringLiteral("The scheduled job %1 did not start: the running program did not take it within %2 "
                            "seconds.")
               .arg(name)
               .arg(seconds);
    LogHandOffFailure(text);
    return kExitJobNotStarted;
  }
  case CSingleInstance::HandOffState::Lost: {
    QString text = ResourceString(kTextJobLost, name.toStdU16String());
    if (text.isEmpty())
      text = QStringLiteral("The scheduled job %1 was started by the running program, which ended before telling "
                            "its result.")
               .arg(name);
    LogHandOffFailure(text);
    return 1;
  }
  }
  return std::nullopt;
}

}  // namespace quarn::shell
