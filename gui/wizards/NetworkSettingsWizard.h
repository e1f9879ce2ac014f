// The network settings wizard: the speed of one reader network (one COM port) and,
// optionally, of every reader on it, whether the program scans the network, and the range
// of bus addresses it scans. The settings are stored in the network's record; when the
// network is open the API switches the line (and the readers) to the new speed.
//
// The stored speed always names a speed the line runs at: it is written before the change
// only where no line is switched (scanning off, no such network, a closed port, the speed
// the line already has); otherwise the record keeps the speed it had until the change has
// ended, and then takes the speed the line runs at. Before readers are switched, every
// reader of the network must answer in its application and be logged on (or the operator
// lets the network move on without it): otherwise the change stops before anything is
// sent, and the finish page names the reader.
#pragma once

#include "PageProgress.h"
#include "PageUserShared.h"
#include "PropertySheetEx.h"
#include "WizPageBase.h"

#include "gui/shell/automation/ProcessEventBase.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ReaderInfo.h"

#include <memory>
#include <vector>

class CAddressBox;
class CNoteCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QStandardItemModel;
class QTreeView;

namespace quarn::shell {
class AppContext;
}

// The outcome of the job, read by the finish page.
enum class ENetworkChangeResult { Success, NotFound, Failure, ReaderList };

// Tags of the reader results: bit 0 the reader's settings were not changed, bit 1 it was
// not logged on.
inline constexpr LONG kReaderNotChanged = 1;
inline constexpr LONG kReaderNotLoggedOn = 2;

// What the pages share: the network's record, the update-readers choice and the outcome.
struct NetworkSettingsData {
  explicit NetworkSettingsData(quarn::shell::AppContext& context);

  // Adds the reader to the results with the tag (a reader once: its first result stays);
  // the outcome becomes the reader list.
  void AddReader(IProximityReader* reader, LONG tag);
  // The same with the program's record of the reader (no reader command).
  void AddReader(const CReaderInfo& record, LONG tag);
  void ClearResult();

  quarn::shell::AppContext& context;
  CNetworkInfo record;
  // The speed stored for the network when the network page last loaded its record.
  LONG storedBaudRate = 9600;
  bool updateReaders = true;
  ENetworkChangeResult result = ENetworkChangeResult::Success;
  std::unique_ptr<CReaderInfo> readers;
};

class CPageNetworkSettingsStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 430;
  CPageNetworkSettingsStart();
};

class CPageNetworkSettingsNetwork : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 428;
  explicit CPageNetworkSettingsNetwork(NetworkSettingsData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  void Fill();
  // Loads the record of the selected row's port (port 0 without a selection).
  void LoadSelected();

  NetworkSettingsData& m_data;
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
};

class CPageNetworkSettingsProperties : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 429;
  explicit CPageNetworkSettingsProperties(NetworkSettingsData& data);
  ~CPageNetworkSettingsProperties() override;
  int OnSetActive() override;
  int OnApply() override;
  // The network's readers are being counted (the box to change them waits for the count).
  bool IsCounting() const { return m_count && m_count->IsRunning(); }

protected:
  void OnInitPage() override;

private:
  NetworkSettingsData& m_data;
  QComboBox* m_speed = nullptr;
  QCheckBox* m_updateReaders = nullptr;
  CNoteCtrl* m_note = nullptr;
  // The count waits for the network's lock (and scans a network not yet scanned). Left to end
  // on its own when the page goes.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_count;
};

class CPageNetworkSettingsScanning : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 315;
  explicit CPageNetworkSettingsScanning(NetworkSettingsData& data);
  int OnSetActive() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  void EnableRange();

  NetworkSettingsData& m_data;
  QCheckBox* m_scan = nullptr;
  CAddressBox* m_from = nullptr;
  CAddressBox* m_to = nullptr;
};

class CNetworkSettingsProgress : public CPageProgress, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  explicit CNetworkSettingsProgress(NetworkSettingsData& data);
  ~CNetworkSettingsProgress() override;
  int OnSetActive() override;

  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;

protected:
  void DoWork() override;

private:
  // Stores the record with that speed (the record keeps the operator's choice).
  void SaveRecord(LONG baudRate);
  // What the worker learnt of the network: null when it is not there; its readers only when
  // it is open and they are to be changed.
  struct NetworkLookup {
    CComPtr<IReaderNetwork> network;
    bool connected = false;
    std::vector<CComPtr<IProximityReader>> readers;
  };
  void NetworkFound(const NetworkLookup& found);
  // Every reader of the network answers in its application and is logged on, or the
  // operator is asked whether it is listed as not changed; reader by reader, each reader's
  // questions to the line on a worker. Then starts the change.
  void PrepareReaders(std::vector<CComPtr<IProximityReader>> readers);
  void PrepareNextReader();
  // The next reader's record from its identity, then its logon on the worker.
  void PrepareReader(IProximityReader* reader, const CReaderInfo::Identity& identity);
  // Starts the change on the worker; ChangeStarted takes its answer.
  void StartChange();
  void ChangeStarted(HRESULT hr);
  // The change is over with the line at that speed.
  void ChangeEnded(LONG lineRate);
  void Finish(ENetworkChangeResult result);
  void ReleaseNetwork();

  NetworkSettingsData& m_data;
  bool m_changing = false;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
  std::vector<CComPtr<IProximityReader>> m_toPrepare;
  size_t m_prepared = 0;
  std::unique_ptr<CReaderInfo> m_preparing;  // the record of the reader being prepared
  // The records of the readers prepared, for the change's reports on them.
  std::vector<std::unique_ptr<CReaderInfo>> m_preparedRecords;
};

class CPageNetworkSettingsFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 427;
  explicit CPageNetworkSettingsFinish(NetworkSettingsData& data);
  int OnSetActive() override;
  int OnWizardBack() override { return -1; }

protected:
  void OnInitPage() override;

private:
  NetworkSettingsData& m_data;
  QLabel* m_result = nullptr;
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
};

class CNetworkSettingsWizard : public CPropertySheetEx {
  Q_OBJECT
public:
  explicit CNetworkSettingsWizard(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  ~CNetworkSettingsWizard() override;

  const NetworkSettingsData& Data() const { return m_data; }

private:
  NetworkSettingsData m_data;
};

// Runs the wizard modally over owner: 1 after Finish, 0 after Cancel.
int RunNetworkSettingsWizard(quarn::shell::AppContext& context, QWidget* owner);
