// CSingleInstance: one interactive Quarn per user and installation, in place of a named
// mutex and named events. The interactive run holds a lock file (an flock the system lets go
// when the process ends, however it ends) and listens on a local socket beside it; a scheduled start that finds the lock taken hands its job to that
// instance over the socket and waits for the job's result.
//
// Both files live in the user's private runtime folder, else in the folder of the user's
// settings store (RuntimeFolder), never in a folder other users can write: another user
// could otherwise take the name first and receive, hang or block the jobs. Each end checks
// that the other runs as the same user before a job passes. Without such a folder there is
// no instance to find: a scheduled start does its job itself, and an interactive start is
// refused (two programs would otherwise run at once on the same ports and stores).
//
// The running instance queues handed jobs and starts each (signal StartTask) only while no
// modal window is open, so a job never runs inside a dialog the operator is using; it tells
// the requester when the job starts, and the handler answers with FinishTask. A requester
// waits a bounded time for the start and without limit for the result of a started job.
#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace quarn::shell {

class CSingleInstance : public QObject {
  Q_OBJECT
public:
  // name: the instance's name; empty = the default of this user and registry folder.
  explicit CSingleInstance(QString name = QString(), QObject* parent = nullptr);
  ~CSingleInstance() override;

  // The default name: the user id, and the registry folder when one is set
  // (QUARN_REGISTRY_DIR), so separate stores have separate instances.
  static QString DefaultName();

  // The folder of the instance's files, the one the automation server's sockets use too
  // (LocalSocketFolder): the private runtime folder ($XDG_RUNTIME_DIR, else /run/user/<uid>,
  // else <temp>/quarn-<uid> created 0700; each taken only when it is a directory, not a link,
  // owned by this user with no rights for anyone else), else the folder of the user's
  // settings store (created 0700 when missing) when it is a directory, not a link, owned by
  // this user that nobody else may write. Empty when neither is.
  static QString RuntimeFolder();
  // The lock file and the socket of an instance name; empty without a private folder.
  static QString LockPath(const QString& name);
  static QString SocketPath(const QString& name);

  // Takes the lock and starts listening; false when another instance holds it, or when there
  // is no folder to hold it in (HasFolder false).
  bool Acquire();
  // There is a folder for the lock and the socket (one whose socket name the system takes).
  bool HasFolder() const { return !m_lockPath.isEmpty(); }
  bool IsPrimary() const { return m_listener != nullptr; }
  // How often a requester's bytes, or the end of its connection, were read: what a test waits
  // for before it judges what the instance made of them.
  int Reads() const { return m_reads; }
  // Whether another process holds the lock now (a scheduled start asks before handing over).
  bool IsHeldElsewhere();

  enum class HandOffState {
    NotTaken,    // no instance of this user took the job: do it here
    NotStarted,  // the instance took it but did not start it within the start time-out
    Lost,        // the instance started it and ended before telling its result
    Finished,    // the job ran there; its result is in result
  };
  struct HandOffOutcome {
    HandOffState state = HandOffState::NotTaken;
    int result = 0;
  };
  // Hands job (a run mode) to the running instance, waits at most startTimeoutMs for it to
  // start and then for its result.
  HandOffOutcome HandOff(int job, int startTimeoutMs = kJobStartTimeoutMs, int connectTimeoutMs = 5000);
  static constexpr int kJobStartTimeoutMs = 60000;

  // The result of the task started last; the requester gets it as its exit code.
  void FinishTask(int ticket, int result);

signals:
  // A handed job may start now: no modal window is open. Answer with FinishTask(ticket, ..).
  void StartTask(int job, int ticket);

private:
  // One requester's connection (a plain Unix-domain socket, so the program needs no network
  // library to start); closed when the last reference goes.
  struct Connection;
  struct Request {
    int job = 0;
    int ticket = 0;
    std::shared_ptr<Connection> connection;
  };
  void OnConnection();
  void OnReadable(const std::shared_ptr<Connection>& connection);
  void Drop(const std::shared_ptr<Connection>& connection);
  void Dispatch();

  QString m_name;
  QString m_lockPath;  // empty without a folder for it
  QString m_socketPath;
  int m_lockFd = -1;  // the held lock file
  int m_listenFd = -1;
  QSocketNotifier* m_listener = nullptr;              // set while this run is the instance
  std::deque<std::shared_ptr<Connection>> m_reading;  // connected, request not read yet
  std::deque<Request> m_queue;
  std::deque<Request> m_running;
  QTimer m_retry;
  int m_nextTicket = 1;
  int m_reads = 0;
};

// The exit code of a scheduled start whose job the running instance did not start in time.
inline constexpr int kExitJobNotStarted = 3;

// A scheduled start's hand-off: nullopt when this process must do the job itself, else its
// exit code (the job's result; kExitJobNotStarted or 1 when the instance did not start it
// in time or ended without a result, both written to the system log with the reason).
std::optional<int> HandOffScheduledJob(CSingleInstance& instance, int job,
                                       int startTimeoutMs = CSingleInstance::kJobStartTimeoutMs);

}  // namespace quarn::shell
