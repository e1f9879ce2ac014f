// The progress page of the transfer-settings wizard. Next tests every selected reader (logon;
// with a source reader also its configuration and, for users, its file system), starts the
// transfer on the accepted ones through the API's import or copy, follows the readers'
// process events with one row per reader and moves on to the finish page once the last
// reader has ended. Each reader's first result stands; a reader counts once, whatever number
// of end events it sends.
#pragma once

#include "PageProgressMultiple.h"
#include "ReaderOpSupport.h"

#include "gui/shell/automation/ProcessEventBase.h"

#include "platform/xml/XmlDom.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

class CReaderInfo;

struct CTransferSettingsInfo;

// Results of a reader's transfer.
enum ETransferResult : LONG {
  trTransferred = 0,
  trNotLoggedOn = 1,
  trIncompatibleConfiguration = 2,
  trIncompatibleFileSystem = 3,
  trFailed = 16,         // the API reported a failure at the end
  trNotStarted = 32,     // the transfer could not be started
};

class CPageTransferSettingsProgress : public CPageProgressMultiple, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  static constexpr int kFinishPage = 438;
  // The pause before a reset reader's clock is set.
  static constexpr DWORD kClockPauseMs = 500;

  explicit CPageTransferSettingsProgress(CTransferSettingsInfo& info);
  ~CPageTransferSettingsProgress() override;

  int OnSetActive() override;
  int OnKillActive() override;
  int OnQueryCancel() override { return 0; }

  // The row of the object's reader (a reader, or a user or parameter database); -1 when none.
  int FindReaderRow(IDispatch* object) const;
  static UINT GetTransferResultText(LONG code);
  int Outstanding() const { return m_outstanding; }

protected:
  void OnInitPage() override;
  void DoWork() override;

  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

private:
  // Records the result of the reader with that serial number (the first one stands) and
  // shows it in its row.
  void RecordResult(LONG serialNumber, IProximityReader* reader, LONG code);
  // A reader's transfer has ended (its end event, a failed test or a start that failed):
  // counted once.
  void ReaderEnded(LONG serialNumber, IProximityReader* reader, LONG code);
  int RowOf(LONG serialNumber) const;
  // The source reader is fit to copy from: logged on, configuration and file system known.
  bool PrepareSourceReader();
  // Starts the transfer on one reader; false when it could not be started.
  bool StartTransfer(IProximityReader* reader, IDispatch* documentRoot, EUploadOptions options, ECopyFlags copyFlags);
  // Brings the source reader's users and parameters up to date before the copy.
  void RefreshSource(ECopyFlags copyFlags);
  // Whether the account may bring every user of the source (an account at user level never
  // brings installer programmers); the source reader's users are collected first.
  bool SourceUsersMayBeHandedOut(ECopyFlags copyFlags);
  void EndIfDone();
  void SetRowComment(int row, const QString& text);
  void SetRowIcon(int row, const QIcon& icon);

  CTransferSettingsInfo& m_info;
  int m_outstanding = 0;
  bool m_starting = false;  // readers are being started: the end waits for the last start
  bool m_ended = true;
  LONG m_sourceConfiguration = 255;
  LONG m_sourceFileSystem = -1;
  bool m_csv = false;  // the file is a CSV user list
  std::set<LONG> m_endedReaders;  // serial numbers whose transfer has ended
  // The readers of the running job, and the documents loaded for their uploads.
  std::shared_ptr<CReaderInfo> m_job;
  std::vector<CComPtr<IXMLDOMDocument>> m_documents;
  std::map<LONG, std::unique_ptr<CReaderOpTimer>> m_clockPauses;
};
