// The configuration wizard: creates the first logon account, records the networks to scan
// and the speed of all readers, finds the readers (CWizPageConfigReaders), asks whether
// time schemes are used, offers a firmware upload for the readers that need one
// (ConfigFirmwarePages.h), brings the readers to one file system (CWizPageConfigSelectFileSystem,
// CWizPageConfigFileSystem), writes the program's time schemes into the readers and marks the
// configuration as done.
//
// Forms of a run: the full run page by page; the simple run, in which every page whose
// question is already answered skips itself, so that only the scan remains and the
// wizard closes by itself when nothing new turned up; and the unattended run of scheduled
// jobs, which never waits for an operator: no start page, no question, no logon dialog -
// what would need one is written to the event log and skipped, and the run ends.
//
// Values shared by the pages (the value store; "HKLM" ones persist in the configuration
// key): "ShowSimpleWizard", "RunUnattended", "ShowAccountPage", "ShowTimeSchemePages",
// "FoundReaders", "NewReaders", "NewReadersFound", "ShowFileSystemPages",
// "SelectedFileSystemReaders" for the run; "ConfigInitialized", "AdvancedMode", "Baudrate",
// "UseTimeSchemes", "FileSystem", "RestoreData" in HKLM. "AdvancedMode" marks the
// time-scheme question as offered from the page's activation on, also for a run cancelled
// later.
#pragma once

#include "PropertySheetEx.h"
#include "WizPageBase.h"
#include "WizardValueStore.h"

#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderLogon.h"
#include "platform/base/Types.h"

#include <QString>

#include "QuarnAPI.h"

#include <functional>
#include <memory>
#include <vector>

class CLogonAccount;
class CNetworkInfo;
class CReaderInfo;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
class CPasswordWork;
}

// True when the account store can be read and holds no account: the only state in which the
// first-start path (which creates an administrator) is offered.
bool IsAccountStoreEmpty();

// Calls fn with each network of the API's application; false when the collection cannot be
// had.
bool ForEachNetwork(IApplication* api, const std::function<void(IReaderNetwork*)>& fn);
// Calls fn with each reader object of the collection.
void ForEachReader(ICollection* readers, const std::function<void(IProximityReader*)>& fn);

// Writes a notice of an unattended configuration run (a question or dialog it skipped) to
// the program's event log.
void LogUnattendedNotice(const QString& text);

// Dialog and text ids of the wizard's pages.
namespace config_wizard {
inline constexpr int kStartPage = 454;
inline constexpr int kAccountPage = 455;
inline constexpr int kNetworksPage = 456;
inline constexpr int kReadersPage = 457;
inline constexpr int kTimeSchemesPage = 458;
inline constexpr int kFinishPage = 459;
inline constexpr int kSelectFirmwarePage = 462;
inline constexpr int kUploadProgressPage = 432;
inline constexpr int kSelectFileSystemPage = 460;
inline constexpr int kFileSystemPage = 461;
inline constexpr int kUpdateSchemesPage = 463;
}  // namespace config_wizard

class CConfigurationWizard : public CPropertySheetEx {
  Q_OBJECT
public:
  static constexpr int kOutcomeCancelled = 2;

  CConfigurationWizard(quarn::shell::AppContext& context, bool showSimple, bool unattended, bool confirmCancel,
                       QWidget* parent = nullptr);
  ~CConfigurationWizard() override;

  // Cancelled (2) once a Cancel was accepted, else 0.
  int Outcome() const { return m_outcome; }
  CWizardValueStore& Store() { return m_store; }

public slots:
  void reject() override;

protected:
  void OnCancel() override;

private:
  quarn::shell::AppContext& m_context;
  CWizardValueStore m_store;
  bool m_unattended;
  bool m_confirmCancel;
  int m_outcome = 0;
};

// Runs the wizard modally over owner: 1 when it ended with Finish, 2 when it was cancelled,
// 0 otherwise.
int RunConfigurationWizard(quarn::shell::AppContext& context, QWidget* owner, bool showSimple, bool unattended,
                           bool confirmCancel);

// The base of the wizard's pages: the program's state and the unattended flag.
class CConfigPageBase : public CWizPageBase {
  Q_OBJECT
public:
  CConfigPageBase(int dialogId, quarn::shell::AppContext& context, CWizardValueStore* store);

protected:
  bool Unattended() const { return GetBool(u"RunUnattended"); }
  bool SimpleRun() const { return GetBool(u"ShowSimpleWizard"); }
  bool ConfigInitialized() const;
  // False when the operator is logged on below installer level: the firmware and file-system
  // pages, whose changes erase or replace what a reader holds, are an installer's work and
  // skip themselves for such an operator.
  bool InstallerLogon() const;
  // Value of the configuration key (through the store).
  bool HasConfig(std::u16string_view name) const { return HasValue(name, CWizardValueStore::kConfigurationKey); }
  int ConfigInt(std::u16string_view name) const { return GetInt(name, CWizardValueStore::kConfigurationKey); }
  bool ConfigBool(std::u16string_view name) const { return ConfigInt(name) != 0; }
  void EnableSheetClose(bool enable);
  // Logs a found reader on at the level: the default code (installer rights only), its
  // stored code, the logon dialog when allowed (never in an unattended run); the clock is
  // set after a logon when "SynchronizeClock" is on.
  void LogOnReader(CReaderInfo& record, LONG level, bool allowDialog);
  // The same with the reader commands on the call's worker; then runs on the GUI thread once
  // the logon is over. The record must outlive the call. False when nothing was started.
  bool StartLogOnReader(quarn::shell::CBackgroundCall& call, CReaderInfo& record, LONG level, bool allowDialog,
                        std::function<void()> then);
  // Logs the records on one after the other that way, then runs then.
  void LogOnEach(quarn::shell::CBackgroundCall& call, std::vector<CReaderInfo*> records, LONG level, bool allowDialog,
                 std::function<void()> then);
  // A message box of the page (warning icon unless given); in an unattended run it is
  // logged instead and answers No (or OK).
  quarn::shell::MessageAnswer Message(UINT textId, const QString& text, quarn::shell::MessageButtons buttons,
                                      quarn::shell::MessageIcon icon = quarn::shell::MessageIcon::Warning);

  quarn::shell::AppContext& m_context;

private:
  // A logon in its steps: prepared and finished on the GUI thread, run on any thread.
  struct ReaderLogon {
    CReaderInfo* record = nullptr;
    CComPtr<IProximityReader> reader;
    LONG level = 0;
    bool allowDialog = false;
    bool skip = false;  // no account or no reader
    bool tryFactoryCode = false;
    LONG factoryCode = 0;
    ReaderLogonContext context;
    ReaderLogonRequest request;
  };
  struct ReaderLogonOutcome {
    bool alreadyOn = false;
    bool factoryCodeAccepted = false;
    ReaderLogonReadout readout;
  };
  ReaderLogon PrepareLogOn(CReaderInfo& record, LONG level, bool allowDialog) const;
  static ReaderLogonOutcome RunLogOn(const ReaderLogon& logon);
  void FinishLogOn(const ReaderLogon& logon, const ReaderLogonOutcome& outcome);
};

class CWizPageConfigStart : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigStart(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;

protected:
  void OnInitPage() override;

private:
  QLabel* m_explanation = nullptr;
};

class CWizPageConfigAccount : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigAccount(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigAccount() override;
  int OnSetActive() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  void Refuse(UINT textId, QWidget* focus);
  // Stores the account whose password was set; false (said) when it could not be.
  bool Store(CLogonAccount& made, bool hashed);

  QLineEdit* m_name = nullptr;
  QLineEdit* m_password = nullptr;
  QLineEdit* m_confirm = nullptr;
  QCheckBox* m_installer = nullptr;
  QCheckBox* m_user = nullptr;
  QLabel* m_storing = nullptr;  // shown while the password is hashed
  std::unique_ptr<quarn::shell::CPasswordWork> m_hash;
  bool m_stored = false;  // the account is stored: the next Next goes on
};

class CWizPageConfigNetworks : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigNetworks(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigNetworks() override;
  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  // Lists the API's networks; the number of new ones, -1 without the collection.
  int Fill();
  // Writes every row's record (scan flag from its tick, the stored speed). Nothing when the
  // last fill could not list the networks: the stored records are kept as they are.
  void Save();

  QListWidget* m_list = nullptr;
  QComboBox* m_speed = nullptr;
  bool m_listed = false;  // the last fill had the API's networks
  std::vector<std::unique_ptr<CNetworkInfo>> m_networks;  // one per row
};

class CWizPageConfigTimeSchemes : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigTimeSchemes(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  QRadioButton* m_yes = nullptr;
  QRadioButton* m_no = nullptr;
};

class CWizPageConfigFinish : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigFinish(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardFinish() override;
  int OnQueryCancel() override { return 0; }

protected:
  void OnInitPage() override;

private:
  QLabel* m_text = nullptr;
};
