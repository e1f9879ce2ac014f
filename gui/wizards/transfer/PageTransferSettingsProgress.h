// The progress page of the transfer-settings wizard. Next tests every selected reader (logon;
// with a source reader also its configuration and, for users, its file system), starts the
// transfer on the accepted ones through the API's import or copy, follows the readers'
// process events with one row per reader and moves on to the finish page once the last
// reader has ended. A file or document source is read once when the job starts: the users
// it would bring are judged from what was read, and every reader imports exactly that. Each
// reader's first result stands; a reader counts once, whatever number of end events it sends.
// Every reader command of the tests and the starts waits on the line on a worker, one step
// after the other; the logon dialogs and messages stay on the GUI thread.
#pragma once

#include "gui/wizards/PageProgressMultiple.h"
#include "gui/wizards/ReaderOpSupport.h"
#include "TransferSettingsInfo.h"

#include "gui/shell/automation/ProcessEventBase.h"
#include "gui/shell/base/ReaderInfo.h"
#include "platform/base/SealedFile.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Interfaces.h"
#include "platform/com/OleAuto.h"
#include "platform/xml/XmlDom.h"

#include <QIcon>
#include <QString>

#include "QuarnAPI.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CReaderInfo;

namespace quarn::shell {
class CBackgroundCall;
}

// Results of a reader's transfer.
enum ETransferResult : LONG {
  trTransferred = 0,
  trNotLoggedOn = 1,
  trIncompatibleConfiguration = 2,
  trIncompatibleFileSystem = 3,
  trFailed = 16,      // the API reported a failure at the end
  trNotStarted = 32,  // the transfer could not be started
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
  // The comment of a reader whose transfer the API ended with result: what failed and why.
  // stepText is the text of the last step the reader started (0: none reported).
  static QString FailureComment(HRESULT result, UINT stepText);
  int Outstanding() const { return m_outstanding; }
  // The job's tests and starts are waiting on the line (on a worker).
  bool IsWaiting() const;

protected:
  void OnInitPage() override;
  void DoWork() override;

  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

private:
  // Records the result of the reader with that serial number (the first one stands) and
  // shows it in its row, with comment in place of the code's text when one is given.
  void RecordResult(LONG serialNumber, IProximityReader* reader, LONG code, const QString& comment);
  // A reader's transfer has ended (its end event, a failed test or a start that failed):
  // counted once.
  void ReaderEnded(LONG serialNumber, IProximityReader* reader, LONG code, const QString& comment = QString());
  int RowOf(LONG serialNumber) const;
  // What a start needs, copied for the worker.
  struct StartRequest {
    bool fromFile = false;
    bool fromDocument = false;
    bool csv = false;
    std::u16string csvPath;  // the sealed copy of the list as it was judged
    CComPtr<IProximityReader> source;
    CComPtr<IDispatch> documentRoot;  // the main element of the document as it was judged
    EUploadOptions options = static_cast<EUploadOptions>(0);
    ECopyFlags copyFlags = static_cast<ECopyFlags>(0);
  };
  // The steps of the job, each after the one before (those that wait on the line on the
  // worker): the source reader fit to copy from (logged on, configuration and file system
  // known), the users it may bring, every target logged on and tested, the starts.
  void PrepareSourceReader(std::function<void(bool ready)> then);
  // Whether the account may bring every user of the source (an account at user level never
  // brings installer-only levels); the source reader's users are collected first, a file or
  // document is read for good first (TakeSource).
  void SourceUsersMayBeHandedOut(std::function<void(bool allowed)> then);
  // Reads a file or document source once, keeps what was read for the import (a CSV list
  // in a sealed file, XML as a document of the page's own) and judges its users from it. A
  // source that cannot be read passes: nothing is imported from it.
  bool TakeSource(LONG accountLevel);
  void DropSource();
  // A backup whose sealed PIN codes the machine key cannot open: the operator is told which
  // users would come back without a PIN and may stop before anything is written (false).
  bool MayRestoreWithoutPinCodes();
  void TestReaders();
  void LogOnFrom(CReaderInfo* record);
  void CheckReaders();
  void StartReaders();
  // Starts the transfer on one reader (any thread); false when it could not be started.
  static bool StartTransfer(const StartRequest& request, IProximityReader* reader);
  // Brings the source reader's users and parameters up to date before the copy (any thread).
  static void RefreshSource(IProximityReader* source, ECopyFlags copyFlags);
  // Nothing was written: the operator may choose another source, try again or cancel.
  void StopBeforeWriting(UINT text);
  void EndIfDone();
  void SetRowComment(int row, const QString& text);
  void SetRowIcon(int row, const QIcon& icon);

  CTransferSettingsInfo& m_info;
  int m_outstanding = 0;
  bool m_starting = false;  // readers are being started: the end waits for the last start
  bool m_ended = true;
  LONG m_sourceConfiguration = 255;
  LONG m_sourceFileSystem = -1;
  std::set<LONG> m_endedReaders;  // serial numbers whose transfer has ended
  // The readers of the running job, and the source as it was read and judged: a CSV list's
  // bytes, or the settings document and the main element its import is given.
  std::shared_ptr<CReaderInfo> m_job;
  std::unique_ptr<quarn::platform::CSealedFile> m_sourceList;
  CComPtr<IXMLDOMDocument> m_sourceDocument;
  CComPtr<IXMLDOMNode> m_sourceRoot;
  std::map<LONG, std::unique_ptr<CReaderOpTimer>> m_clockPauses;
  ECopyFlags m_copyFlags = static_cast<ECopyFlags>(0);
  std::unique_ptr<CReaderInfo> m_sourceRecord;  // the source reader's record, for its logon
  std::vector<LONG> m_tests;                    // the test result of each reader of the job, in its order
  // The job's worker (last: it goes first, dropping a result still to come).
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
};
