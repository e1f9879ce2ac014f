// The readers page of the configuration wizard: scans every network marked for scanning at
// each baud rate the readers may use, brings the readers to the installation's rate
// ("Baudrate"), logs on to them, sets their clocks, compares them with the readers recorded
// in the registry and tells which are new (boot loader, never recorded as in use, or
// firmware below 1.73).
//
// The page is a state machine on the API's process events and on queued calls to itself:
// idle -> scanning (a network row per network; each network walks its rates, ending with
// the preferred one) -> evaluating (once, after the last network) -> done. Nothing blocks
// the GUI thread: its pauses run on timers that count on the injectable clock.
//
// Rates: preferred 9600 scans 19200, 38400, 9600; preferred 19200 scans 9600, 38400, 19200;
// preferred 38400 scans 9600, 19200, 38400; a simple run after a completed configuration
// (without "ScanAllBaudrates") scans the preferred rate only.
//
// Registry rules: a reader recorded with "InUse" 1 and not found is listed as lost (the
// question 4027 when "ShowMissingReaders" is on); a record without "InUse" 1 whose reader
// was not found is deleted. Neither happens in an unattended run or with
// "ScanForFirstReader": their records and stored codes stay, and "InUse" changes only on an
// operator's answer.
#pragma once

#include "ClockDeadline.h"
#include "ConfigPageBase.h"
#include "gui/wizards/WizardValueStore.h"

#include "gui/shell/automation/ProcessEventBase.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderInfo.h"
#include "platform/base/Types.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Interfaces.h"
#include "platform/com/OleAuto.h"

#include <QList>
#include <QPixmap>
#include <QString>

#include "QuarnAPI.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CNetworkInfo;
class CProgressListViewCtrl;
class CReaderInfo;
class QLabel;
class QPushButton;
class QStandardItemModel;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CWizPageConfigReaders : public CConfigPageBase, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  static constexpr int kNewReaderFirmware = 173;  // below: the reader needs an update
  static constexpr int kFastTimeoutFirmware = 164;
  static constexpr DWORD kAutoFinishMs = 1000;
  static constexpr DWORD kSlowRateSettleMs = 1000;
  static constexpr DWORD kRescanReaderMs = 1100;
  // A network still busy with its last job is asked again this often, this many times.
  static constexpr DWORD kBusyRetryMs = 50;
  static constexpr int kBusyRetries = 40;

  CWizPageConfigReaders(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigReaders() override;

  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;
  int OnWizardFinish() override;

  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

  // What the page knows after a scan (tests and the later pages).
  bool ScanResultsValid() const { return m_valid; }
  bool IsScanning() const { return m_scanning > 0 || m_evaluationPending; }
  // The scan and its evaluation are over and the buttons are set.
  bool IsDone() const { return m_done; }
  int PreferredRate() const { return m_preferredRate; }
  const std::shared_ptr<CReaderInfo>& FoundReaders() const { return m_found; }
  const std::shared_ptr<CReaderInfo>& NewReaders() const { return m_new; }
  // The rates each port was scanned at, in order: a scan counts once the API has started it.
  const std::vector<std::pair<SHORT, LONG>>& ScanLog() const { return m_scanLog; }
  bool IsAutoFinishPending() const { return m_autoFinish.IsActive(); }

  // The rescan button.
  void Rescan();

protected:
  void OnInitPage() override;

private:
  struct NetworkRow {
    std::unique_ptr<CNetworkInfo> info;
    int found = 0;         // readers found at the preferred rate
    bool counted = false;  // counted among the networks still scanning
    bool finished = false;
    bool switching = false;  // its readers are being switched to the preferred rate
    // A scan for the first reader: the readers reported after the first leave the
    // network's list, and the scan is stopped early, on this worker.
    std::unique_ptr<quarn::shell::CBackgroundCall> cancel;
    std::vector<SHORT> extraReaders;  // still to leave the list
    std::function<void()> afterDrop;  // the scan's end, held until they have left
    // The logons before the network's readers are switched to the preferred rate.
    std::vector<std::unique_ptr<CReaderInfo>> switchRecords;
    // The addresses of those that refuse the new rate: in their application without an
    // installer's session after the logons (the line speed is an installer's parameter).
    std::vector<SHORT> refusing;
    std::unique_ptr<quarn::shell::CBackgroundCall> logon;
    // The calls that wait for the network's lock: opening the port at a rate, counting the
    // readers a scan found.
    std::unique_ptr<quarn::shell::CBackgroundCall> line;
  };

  void StartScan();
  void SetScanColumns();
  // The note under the list: switching while any network's readers are, else scanning.
  void ShowScanStep();
  void ScanNetwork(IReaderNetwork* network, LONG rate);
  // The network's port opened at the rate (or not): the scan starts.
  void ScanConnected(int row, LONG rate, bool connected);
  // The readers a scan below the preferred rate found: none, the next rate; else the switch.
  void ScanCounted(int row, LONG rate, LONG count);
  void StartNetworkScan(int row, int tries);
  void NetworkFailed(int row);
  void NetworkFinished(int row);
  void PostNextRate(LONG rate, IReaderNetwork* network);
  LONG NextRate(LONG rate) const;
  int RowOf(IUnknown* source) const;
  void SetCell(int row, int column, const QString& text, int image = -1);
  void ReaderReported(int row, IDispatch* readerObject);
  // Takes the row's extra readers out of its network's list (and with cancel stops its scan)
  // on the row's worker, then runs what waited for them.
  void DropExtraReaders(int row, bool cancel);
  // Logs the network's readers on at installer level (on the row's worker), then runs then.
  void LogOnForSwitch(int row, std::function<void()> then);
  void Evaluate();
  // The evaluation once the found readers are logged on.
  void EvaluateLoggedOn();
  // What the evaluation needs of each found reader, read on the worker after the logons: its
  // mode, its firmware version when the record does not know it, and (in its application)
  // its file-system layout, which the reader object keeps for the later pages.
  struct FoundFacts {
    ESoftwareMode mode = smUnknown;
    std::optional<LONG> firmware;
  };
  void ReadFoundFacts(std::function<void()> then);
  // The records of the readers reported by the scans, one per serial number: their
  // identities read on the worker, then runs then.
  void BuildFoundList(std::function<void()> then);
  // The readers' identities (on any thread).
  static std::vector<CReaderInfo::Identity> ReadIdentities(const std::vector<CComPtr<IProximityReader>>& readers);
  void AddFound(const std::vector<CComPtr<IProximityReader>>& readers,
                const std::vector<CReaderInfo::Identity>& identities);
  void FillReaderRows();
  // False when a question started a new scan.
  bool CompareWithRegistry();
  void RecordFoundInUse();
  void Publish();
  void EndOfScan();

  std::vector<NetworkRow> m_rows;
  quarn::shell::CBackgroundCall m_logonCall{this};  // the found readers' logons
  std::shared_ptr<CReaderInfo> m_found;             // head of the found list (null: none)
  std::shared_ptr<CReaderInfo> m_new;
  // The lists of this scan were published: later pages may have taken readers out of the
  // published new readers (a failed file-system change), so that list is the true one.
  bool m_published = false;
  std::vector<CComPtr<IProximityReader>> m_reportedReaders;       // in the order reported
  std::vector<std::pair<CReaderInfo*, FoundFacts>> m_foundFacts;  // of the found list's records
  // The readers in error the evaluation takes out of their networks' lists.
  std::vector<std::pair<CComPtr<IReaderNetwork>, SHORT>> m_removals;
  LONG m_preferredRate = 19200;
  int m_scanning = 0;
  int m_reported = 0;
  bool m_backAllowed = true;
  bool m_newReaders = false;
  bool m_notInitialised = true;
  bool m_valid = false;
  bool m_rescanned = false;
  bool m_evaluationPending = false;
  bool m_done = false;
  ULONGLONG m_holdUntil = 0;  // after a rescan: the evaluation waits for each reader found
  // The readers a switch left at their rate, each with why; the rate the last of them runs at.
  QString m_unswitched;
  LONG m_unswitchedRate = 9600;
  std::vector<std::pair<SHORT, LONG>> m_scanLog;

  CProgressListViewCtrl* m_list = nullptr;
  QStandardItemModel* m_model = nullptr;
  QList<QPixmap> m_images;
  QLabel* m_status = nullptr;
  QLabel* m_countLabel = nullptr;
  QLabel* m_count = nullptr;
  QPushButton* m_rescan = nullptr;
  CClockDeadline m_autoFinish;
  CClockDeadline m_hold;  // the pause after a rescan's readers before the evaluation
  std::vector<std::unique_ptr<CClockDeadline>> m_settles;
};
