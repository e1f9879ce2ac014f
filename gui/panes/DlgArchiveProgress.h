// The archive progress dialog: asks the API to archive the events of every reader since the
// last archive into a file of a private temporary folder, shows what the API reports while
// the readers are searched, keeps it in the archive folder, mails it when mailing is set up
// and ends by itself: 1 when the archive was written and delivered, 2 otherwise.
//
// Delivered means kept in the archive folder, or, without a folder, mailed. A failed
// archive claims nothing: it is not mailed, leaves no file in the archive folder or the
// temporary folder and keeps the start of the next period where it was, so the next run
// covers it again. A file that cannot be kept is not mailed.
#pragma once

#include "ArchiveMail.h"

#include "gui/shell/automation/ProcessEventBase.h"

#include <QDialog>

#include <memory>
#include <thread>

class CBusyBar;
class QLabel;

namespace quarn::shell {
class AppContext;
}

namespace quarn::panes {

class CDlgArchiveProgress : public QDialog, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  // sender: the mail service; null sends with libcurl.
  CDlgArchiveProgress(quarn::shell::AppContext& context, IMailSender* sender = nullptr, QWidget* parent = nullptr);
  ~CDlgArchiveProgress() override;

  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

  // Mails the file when mailing is set up (blocking); true when it went or none was due.
  bool SendArchiveMail(const QString& path);

  // Starts the archive (the dialog does it once it is shown).
  void StartArchive();

  const QString& TemporaryPath() const { return m_tempPath; }
  const QString& FinalPath() const { return m_finalPath; }
  LONG FoundCount() const { return m_found; }
  QLabel* CountLabel() const { return m_count; }
  QLabel* StatusLabel() const { return m_status; }
  QLabel* LastEventLabel() const { return m_lastEvent; }

public slots:
  void reject() override;  // the dialog has no buttons: it ends only by itself

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  // The archive ended (archived: the API wrote the file): mail, keep, store the period.
  void Finish(bool archived);
  void StorePeriodEnd();
  void Discard();
  void End(int result);

  quarn::shell::AppContext& m_context;
  IMailSender* m_sender;
  std::unique_ptr<IMailSender> m_ownSender;
  CComPtr<IApplication> m_api;
  LONG m_found = 0;
  DATE m_periodEnd = 0;
  QString m_tempFolder;
  QString m_tempPath;
  QString m_finalPath;
  bool m_started = false;
  bool m_running = false;
  bool m_ending = false;
  std::thread m_mailThread;
  QLabel* m_icon = nullptr;
  QLabel* m_description = nullptr;
  CBusyBar* m_busy = nullptr;
  QLabel* m_count = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_lastEvent = nullptr;
};

// Moves file into folder as name: the folder must be an absolute path of an existing
// folder; a file of that name there is replaced, a link of that name is replaced, never
// followed. Across file systems the file is copied through a new private file in the folder.
bool MoveArchiveFile(const QString& file, const QString& folder, const QString& name);
// Copies file into folder as name under the same rules; the file itself stays.
bool CopyArchiveFile(const QString& file, const QString& folder, const QString& name);

}  // namespace quarn::panes
