// The options dialog's scheduled jobs, asked of the scheduler away from the window's thread
// (its commands may take up to kSchedulerCommandSeconds each): every job of the dialog is read
// once, on a worker, when a page first shows them, and the pages say that they are reading
// until it ends; on OK each page's change runs on a worker that the application keeps, and a
// failure is told when it ends. The commands of every dialog take turns in the order they were
// asked, so a dialog opened again reads what the last OK wrote and two changes of one crontab
// never cross.
#pragma once

#include "ScheduledTasks.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quarn::shell {
class CBackgroundCall;
class IMessageBoxService;
}  // namespace quarn::shell

namespace quarn::panes {

class COptionsJobs : public QObject {
  Q_OBJECT
public:
  enum class State { NotRead, Reading, Read, NoScheduler, Failed, TimedOut };

  // A null scheduler is none on this computer.
  explicit COptionsJobs(std::shared_ptr<ITaskScheduler> scheduler, QObject* parent = nullptr);
  // A read still running goes on without the dialog; its result is dropped.
  ~COptionsJobs() override;

  // Names a job that the read asks for (before the read starts).
  void Want(const QString& name) { m_names += name; }
  // Starts the read the first time; StateChanged when it ends.
  void Read();
  State GetState() const { return m_state; }
  // The job's daily start time when the read found it.
  std::optional<QTime> Time(const QString& name) const;
  // What a page shows of the state: reading, or why the jobs cannot be shown; empty once
  // read, and without a scheduler (each page says that in its own way).
  QString StateText() const;

  // Writes or removes the job on a worker of the application's; a failure is told through
  // messages (when given) once it ends, whether or not the dialog is still there.
  void WriteLeft(const QString& name, const QString& comment, const QString& parameters, QTime time,
                 quarn::shell::IMessageBoxService* messages);
  void RemoveLeft(const QString& name, quarn::shell::IMessageBoxService* messages);

signals:
  void StateChanged();

private:
  void ChangeLeft(std::function<SchedulerResult(ITaskScheduler*)> change, bool removal,
                  quarn::shell::IMessageBoxService* messages);

  std::shared_ptr<ITaskScheduler> m_scheduler;
  QStringList m_names;
  State m_state = State::NotRead;
  std::map<QString, QTime> m_times;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_read;
};

}  // namespace quarn::panes
