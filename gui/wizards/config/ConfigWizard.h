// The configuration wizard: creates the first logon account, records the networks to scan
// and the speed of all readers, finds the readers (CWizPageConfigReaders), asks whether
// time schemes are used, offers a firmware upload for the readers that need one
// (CWizPageConfigSelectFirmware), brings the readers to one file system
// (CWizPageConfigSelectFileSystem, CWizPageConfigFileSystem), writes the program's time
// schemes into the readers (CWizPageConfigUpdateSchemes) and marks the configuration as done.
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

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardValueStore.h"

#include <QString>
#include <QWidget>

#include "QuarnAPI.h"

#include <functional>

namespace quarn::shell {
class AppContext;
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
