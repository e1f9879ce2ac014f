/*
 * Keeps one primary instance by means of a lock file and carries jobs to it over a local socket.
 * In the second process HandOff writes a line such as "job 1"; in the primary, OnReadable checks
 * it and queues it under a new ticket, Dispatch moves it to the running list and emits StartTask,
 * and FinishTask with that ticket writes "result 0" or the like back and closes the socket.
 * Acquire has to succeed before any of the primary's part can run, and that part depends on the Qt
 * event loop.
 */
#include "SingleInstance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace quarn::shell {

namespace {

QString LockPath(const QString& name)
{
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty())
    dir = QDir::tempPath();
  return dir + QLatin1Char('/') + name + QLatin1String(".lock");
}

constexpr int kModalRecheckMs = 200;

}  // namespace

CSingleInstance::CSingleInstance(QString name, QObject* parent)
    : QObject(parent), m_name(name.isEmpty() ? DefaultName() : std::move(name))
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
  if (m_lock)
    m_lock->unlock();
}

QString CSingleInstance::DefaultName()
{
  QString name = QStringLiteral("quarn-%1").arg(::getuid());
  const QByteArray folder = qgetenv("QUARN_REGISTRY_DIR");
  // The first 12 hex digits of the hash keep the name short and free of slashes, since it also
  // becomes a file name. Both processes must see the same folder text to arrive at the same name.
  if (!folder.isEmpty())
    name += QLatin1Char('-') +
            QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(12));
  return name;
}

bool CSingleInstance::Acquire()
{
  if (m_server)
    return true;
  // Held in a local until listening works, so each early return releases the lock again.
  auto lock = std::make_unique<QLockFile>(LockPath(m_name));
  lock->setStaleLockTime(0);  // a lock is stale only when its process is gone
  if (!lock->tryLock(0))
    return false;
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(m_name);  // left by an instance that crashed: we hold the lock
  if (!server->listen(m_name)) {
    delete server;
    return false;
  }
  connect(server, &QLocalServer::newConnection, this, &CSingleInstance::OnConnection);
  m_lock = std::move(lock);
  m_server = server;
  return true;
}

bool CSingleInstance::IsHeldElsewhere()
{
  // Our own lock doesn't count as held elsewhere.
  if (m_server)
    return false;
  QLockFile probe(LockPath(m_name));
  probe.setStaleLockTime(0);
  if (probe.tryLock(0)) {
    probe.unlock();
    return false;
  }
  return true;
}

// Uses blocking socket calls, so it needs no event loop but stops the calling thread until the job
// is done.
std::optional<int> CSingleInstance::HandOff(int job, int connectTimeoutMs)
{
  QLocalSocket socket;
  QElapsedTimer waited;
  waited.start();
  // The instance may hold the lock a moment before it listens.
  for (;;) {
    socket.connectToServer(m_name);
    if (socket.waitForConnected(1000))
      break;
    // The time is checked only between attempts, so the wait can run somewhat past the limit. A
    // free lock ends it at once, as there is then no instance to wait for.
    if (waited.elapsed() >= connectTimeoutMs || !IsHeldElsewhere())
      return std::nullopt;
    QThread::msleep(100);
  }
  socket.write(QByteArray("job ") + QByteArray::number(job) + '\n');
  if (!socket.waitForBytesWritten(5000))
    return std::nullopt;
  QByteArray answer;
  while (!answer.contains('\n')) {
    // The job runs as long as it needs; the instance closes the socket if it ends first.
    if (!socket.waitForReadyRead(-1) && socket.state() != QLocalSocket::ConnectedState && !socket.bytesAvailable())
      return std::nullopt;
    answer += socket.readAll();
    // A proper answer is one short line; anything longer than 64 bytes is not ours.
    if (answer.size() > 64)
      return std::nullopt;
  }
  const QList<QByteArray> words = answer.trimmed().split(' ');
  bool ok = false;
  const int result = words.size() == 2 && words[0] == "result" ? words[1].toInt(&ok) : 0;
  // ok stays false unless there are exactly two words, the first "result" and the second a number,
  // so a real result of 0 is told apart from a malformed answer.
  if (!ok)
    return std::nullopt;
  return result;
}

void CSingleInstance::OnConnection()
{
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
  }
}

void CSingleInstance::OnReadable(QLocalSocket* socket)
{
  // A line may arrive in pieces; readyRead fires again when more comes.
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
  // One request per connection: later bytes from this socket must not queue a second job.
  disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
  m_queue.push_back(Request{job, m_nextTicket++, socket});
  Dispatch();
}

void CSingleInstance::Dispatch()
{
  while (!m_queue.empty()) {
    if (QApplication::activeModalWidget()) {
      // Queued jobs stay in order and the timer calls Dispatch again after 200 ms, until the modal
      // window is gone.
      m_retry.start();
      return;
    }
    Request request = m_queue.front();
    m_queue.pop_front();
    if (!request.socket)
      continue;  // the requester gave up
    // Must come before the signal: a handler may call FinishTask from inside it, and that looks
    // the ticket up in this list.
    m_running.push_back(request);
    emit StartTask(request.job, request.ticket);
  }
}

void CSingleInstance::FinishTask(int ticket, int result)
{
  for (auto it = m_running.begin(); it != m_running.end(); ++it) {
    if (it->ticket != ticket)
      continue;
    // Null when the requester has gone; the entry is removed all the same.
    if (QLocalSocket* socket = it->socket) {
      socket->write(QByteArray("result ") + QByteArray::number(result) + '\n');
      socket->flush();
      // Closes only after pending data is written; the disconnected signal then deletes the
      // socket.
      socket->disconnectFromServer();
    }
    m_running.erase(it);
    return;
  }
}

}  // namespace quarn::shell
