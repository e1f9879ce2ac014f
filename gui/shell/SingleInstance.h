// CSingleInstance: one interactive Quarn per user and installation, in place of a named
// mutex and named events. The interactive run holds a lock file and listens on a local
// socket of the same name; a scheduled start that finds the lock taken hands its job to
// that instance over the socket and waits for the job's result.
//
// The running instance queues handed jobs and starts each (signal StartTask) only while no
// modal window is open, so a job never runs inside a dialog the operator is using; the
// handler answers with FinishTask.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

class QLocalSocket;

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

  // Takes the lock and starts listening; false when another instance holds it.
  bool Acquire();
  bool IsPrimary() const { return m_server != nullptr; }
  // Whether another process holds the lock now (a scheduled start asks before handing over).
  bool IsHeldElsewhere();

  // Hands job (a run mode) to the running instance and waits for its result; nullopt when
  // no instance took it (none runs, or it ended before answering).
  std::optional<int> HandOff(int job, int connectTimeoutMs = 5000);

  // The result of the task started last; the requester gets it as its exit code.
  void FinishTask(int ticket, int result);

signals:
  // A handed job may start now: no modal window is open. Answer with FinishTask(ticket, ..).
  void StartTask(int job, int ticket);

private:
  struct Request {
    int job = 0;
    int ticket = 0;
    QPointer<QLocalSocket> socket;
  };
  void OnConnection();
  void OnReadable(QLocalSocket* socket);
  void Dispatch();

  QString m_name;
  std::unique_ptr<QLockFile> m_lock;
  QLocalServer* m_server = nullptr;
  std::deque<Request> m_queue;
  std::deque<Request> m_running;
  QTimer m_retry;
  int m_nextTicket = 1;
};

}  // namespace quarn::shell
