// The options dialog: a tabbed sheet of four pages. The general and reader pages edit the
// options record of the run (COptionsInfo, HKCU) and the reader page also the clock job;
// the communications page edits each reader network's name and scan range (CNetworkInfo,
// HKLM); the auto archive page edits the archive settings (HKLM) and the archive job.
// Changes take effect on OK only, and only pages that were shown save anything. The jobs are
// read and written through COptionsJobs, away from the window's thread.
#pragma once

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizPageBase.h"

#include "QuarnAPI.h"
#include "platform/com/Com.h"

#include <QSpinBox>

#include <memory>
#include <utility>
#include <vector>

class CNetworkInfo;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimeEdit;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

namespace quarn::panes {

class COptionsJobs;
class ITaskScheduler;

class COptionsGeneral : public CWizPageBase {
  Q_OBJECT
public:
  explicit COptionsGeneral(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  // The check box of that control id (2302 to 2309, 3152, 3154), or null.
  QCheckBox* Box(int controlId) const;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  quarn::shell::AppContext& m_context;
  std::vector<std::pair<int, QCheckBox*>> m_boxes;
};

class COptionsReader : public CWizPageBase {
  Q_OBJECT
public:
  COptionsReader(quarn::shell::AppContext& context, COptionsJobs* jobs, QWidget* parent = nullptr);
  int OnSetActive() override;
  int OnApply() override;

  const QString& JobName() const { return m_jobName; }
  QCheckBox* ReadUsersBox() const { return m_readUsers; }
  QCheckBox* ReadEventsBox() const { return m_readEvents; }
  QCheckBox* SyncAfterLogonBox() const { return m_syncLogon; }
  QCheckBox* SyncAfterResetBox() const { return m_syncReset; }
  QCheckBox* SyncDailyBox() const { return m_syncDaily; }
  QTimeEdit* SyncTime() const { return m_time; }
  QComboBox* EventsCombo() const { return m_events; }
  // What the page says of the scheduler: reading, or why the job cannot be shown.
  QLabel* JobStateNote() const { return m_jobState; }

protected:
  void OnInitPage() override;

private:
  void ShowJob();
  void UpdateEnabling();

  quarn::shell::AppContext& m_context;
  COptionsJobs* m_jobs;
  QString m_jobName;
  bool m_jobUsable = false;
  QCheckBox* m_readUsers = nullptr;
  QCheckBox* m_readEvents = nullptr;
  QCheckBox* m_syncLogon = nullptr;
  QCheckBox* m_syncReset = nullptr;
  QCheckBox* m_syncDaily = nullptr;
  QTimeEdit* m_time = nullptr;
  QComboBox* m_events = nullptr;
  QLabel* m_jobState = nullptr;
};

// A scan address 0 to 255 of up to three digits: a larger number may be typed and
// becomes 255 when the edit is left.
class CAddressSpin : public QSpinBox {
  Q_OBJECT
public:
  explicit CAddressSpin(QWidget* parent = nullptr);

protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
};

class COptionsCommunications : public CWizPageBase {
  Q_OBJECT
public:
  explicit COptionsCommunications(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  ~COptionsCommunications() override;
  int OnApply() override;

  QListWidget* List() const { return m_list; }
  QLineEdit* NameEdit() const { return m_name; }
  QCheckBox* ScanBox() const { return m_scan; }
  CAddressSpin* FirstAddress() const { return m_first; }
  CAddressSpin* LastAddress() const { return m_last; }
  // While a worker lists the networks (asking a network waits while its line is busy).
  bool IsLoading() const;

protected:
  void OnInitPage() override;

private:
  // The networks with their ports (-1 unknown), as the worker found them.
  using NetworkPorts = std::vector<std::pair<CComPtr<IReaderNetwork>, SHORT>>;
  // Fills the list; without ports (no networks could be listed) the warning is shown.
  void ShowNetworks(const NetworkPorts* ports);
  void StoreHeld();
  void ShowNetwork(CNetworkInfo* network);
  void ScanClicked(bool on);
  void AddressLeft();

  quarn::shell::AppContext& m_context;
  std::vector<std::unique_ptr<CNetworkInfo>> m_networks;
  CNetworkInfo* m_held = nullptr;
  QList<QPixmap> m_images;
  QListWidget* m_list = nullptr;
  QLineEdit* m_name = nullptr;
  QCheckBox* m_scan = nullptr;
  CAddressSpin* m_first = nullptr;
  CAddressSpin* m_last = nullptr;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_loadCall;
};

class COptionsAutoArchive : public CWizPageBase {
  Q_OBJECT
public:
  COptionsAutoArchive(quarn::shell::AppContext& context, COptionsJobs* jobs, QWidget* parent = nullptr);
  int OnApply() override;

  const QString& JobName() const { return m_jobName; }
  QComboBox* FormatCombo() const { return m_format; }
  QComboBox* EventTypesCombo() const { return m_eventTypes; }
  QLineEdit* FolderEdit() const { return m_folder; }
  QPushButton* BrowseButton() const { return m_browse; }
  QCheckBox* ArchiveBox() const { return m_archive; }
  QTimeEdit* ArchiveTime() const { return m_time; }
  QCheckBox* MailBox() const { return m_mail; }
  // What the page says of the scheduler: none, reading, or why the job cannot be shown.
  QLabel* NoSchedulerNote() const { return m_noScheduler; }
  QLineEdit* AddressEdit() const { return m_address; }
  QLineEdit* ServerEdit() const { return m_server; }
  QLineEdit* UserEdit() const { return m_user; }
  QLineEdit* PasswordEdit() const { return m_password; }

protected:
  void OnInitPage() override;

private:
  void ShowJob();
  void UpdateEnabling();
  void Browse();

  quarn::shell::AppContext& m_context;
  COptionsJobs* m_jobs;
  QString m_jobName;
  bool m_jobUsable = false;
  bool m_passwordStored = false;
  QComboBox* m_format = nullptr;
  QComboBox* m_eventTypes = nullptr;
  QLabel* m_eventTypesLabel = nullptr;
  QLineEdit* m_folder = nullptr;
  QPushButton* m_browse = nullptr;
  QCheckBox* m_archive = nullptr;
  QTimeEdit* m_time = nullptr;
  QLabel* m_noScheduler = nullptr;
  QCheckBox* m_mail = nullptr;
  QLineEdit* m_address = nullptr;
  QLineEdit* m_server = nullptr;
  QLineEdit* m_user = nullptr;
  QLineEdit* m_password = nullptr;
};

class COptionsDlg : public CPropertySheetEx {
  Q_OBJECT
public:
  // startPage: 0 general, 1 reader, 2 communications (the archive page is reached by its tab).
  // A null scheduler is none on this computer.
  COptionsDlg(quarn::shell::AppContext& context, std::shared_ptr<ITaskScheduler> scheduler, const QString& caption,
              int startPage, QWidget* parent = nullptr);

  COptionsGeneral* GeneralPage() const { return m_general; }
  COptionsReader* ReaderPage() const { return m_reader; }
  COptionsCommunications* CommunicationsPage() const { return m_communications; }
  COptionsAutoArchive* AutoArchivePage() const { return m_autoArchive; }

  COptionsJobs* Jobs() const { return m_jobs; }

private:
  COptionsJobs* m_jobs;
  COptionsGeneral* m_general;
  COptionsReader* m_reader;
  COptionsCommunications* m_communications;
  COptionsAutoArchive* m_autoArchive;
};

}  // namespace quarn::panes
