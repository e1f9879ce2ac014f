// The firmware upload progress page: uploads the firmware named in the wizard's values into
// the readers of "SelectedReaders", one reader after the other, with one progress row per
// reader. Each upload runs in the API (IMemoryAccess::UploadFirmware) and is followed through
// its process events; after a good upload the reader's system area is repaired when the
// reader object has no network address, the reader is reset, and the next reader starts when
// the reset has ended. The results stay in the reader records (the tag: the first failure's
// code; the state flag: a stage ended without failure) and in "UploadTime" and "FinalError".
// A wizard whose next page does not list the results has the page stay after a failure, with
// the failed rows and their texts, until Next goes on (or Back chooses again).
//
// Values read: "SelectedReaders", "UploadOSQAP", "OSFilename", "QAPFilename",
// "FirmwareVersion"; written: "UploadTime", "FinalError", "ShowUploadPage".
#pragma once

#include "PageProgressMultiple.h"
#include "ReaderOpSupport.h"

#include "gui/shell/automation/ProcessEventBase.h"
#include "gui/shell/base/BackgroundCall.h"

#include <QList>
#include <QPixmap>

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <utility>

class CProgressListViewCtrl;
class CReaderInfo;
class QStandardItemModel;

namespace quarn::shell {
class AppContext;
}

// Result codes of a reader's upload.
enum EUploadResult : LONG {
  urUploaded = 0,
  urWrongMode = 1,
  urEraseOSFailed = 2,
  urUploadOSFailed = 3,
  urEraseQAPFailed = 4,
  urUploadQAPFailed = 5,
  urResetFailed = 6,
  urOSCancelled = 7,
  urQAPCancelled = 8,
  urNoAnswer = 9,  // the reader did not answer: nothing tells what it did with the firmware
};

// The images of the readers' progress lists: bitmap 215 (0 success, 1 failure), then bitmap
// 207 (4 a reader).
QList<QPixmap> ReaderProgressImages();
// A list of readers over rows with whole-row selection, no editing and 16-pixel images: the
// columns' texts and widths in average characters (0: as it is), the last one the progress
// column.
void SetUpReaderProgressList(CProgressListViewCtrl& list, QStandardItemModel& rows,
                             std::initializer_list<std::pair<UINT, int>> columns);

// The comment text of a result code.
QString GetUploadResultText(LONG code);

// The system area: the first 32 bytes of a reader's serial EEPROM, adding up to 0.
constexpr std::size_t kSystemAreaSize = 32;
// The system area's code of a line speed (byte 9); 9600 for a speed it has no code for.
BYTE SystemAreaBaudCode(LONG baudRate);
// Sets the last byte so that the 32 bytes add up to 0 modulo 256.
void SealSystemArea(std::array<BYTE, kSystemAreaSize>& area);

class CPageUploadProgress : public CPageProgressMultiple, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  static constexpr int kMaxSteps = 100;
  // The pause before a reset reader's clock is set.
  static constexpr DWORD kClockPauseMs = 500;

  // Where the page goes when a reader's upload failed: on to the next page, which lists the
  // results, or nowhere (it stays, its rows telling the failures).
  enum class AfterFailure { NextPage, Stay };

  // nextPageId: the page shown when the uploads have ended; requiredVersion: readers at it
  // or above are left out (-1: none); endFlag: the page starts outside a job (set).
  CPageUploadProgress(quarn::shell::AppContext& context, CWizardValueStore* store, int nextPageId, int requiredVersion,
                      bool endFlag, UINT titleId, AfterFailure afterFailure = AfterFailure::NextPage);
  ~CPageUploadProgress() override;

  int OnSetActive() override;
  int OnWizardNext() override;
  int OnQueryCancel() override;

  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

  // True while a job runs (from its start until the uploads have ended).
  bool IsUploading() const { return !m_end; }
  // The firmware versions the records do not know are being read (after the page was shown).
  bool IsReading() const { return m_read && m_read->IsRunning(); }
  int FindReaderRow(LONG serialNumber) const;

protected:
  void OnInitPage() override;
  void DoWork() override;

private:
  // Starts the next due reader of the queue; true at the end of the queue (nothing started).
  bool StartNextUpload();
  HRESULT StartUpload(CReaderInfo& record);
  void RecordUploadResult(IProximityReader* reader, bool failure, LONG code);
  void RecordUploadResult(LONG serialNumber, IProximityReader* reader, bool failure, LONG code);
  void FinishUploads();
  // Ends the job on this page after failures: the rows keep their texts, Next goes on.
  void StayAfterFailures();
  // After a reader's turn ended: the next reader, or the end of the job.
  void NextOrFinish();
  // The upload of the reader ended well: repair its system area when needed, then reset it.
  void ResetAfterUpload(IProximityReader* reader, LONG serialNumber);
  // Starts the reader's reset (it runs in the API); a refused start ends the reader's turn.
  void StartReset(IProximityReader* reader, LONG serialNumber);
  // Reads and writes the reader's memory (on any thread).
  static void RepairSystemArea(IProximityReader* reader, IMemoryAccess* memory);
  // Runs work on the page's worker for reader commands and then on this thread; false
  // (nothing run) when no worker could be made.
  bool RunOnLine(std::function<void()> work, std::function<void()> then);
  // The reader of a memory-access object; null for any other object.
  static CComPtr<IProximityReader> GetMemoryAccessReader(IDispatch* source);
  // The rows of the selected readers, once their versions are known.
  void FillRows();
  // Due by the version test: no version required, or the firmware below it (a version the
  // record does not know counts as 0; the page reads them on its worker when it is shown).
  bool BelowRequiredVersion(const CReaderInfo& record) const;
  CReaderInfo* FindRecord(LONG serialNumber) const;
  void SetRow(int row, const QString& comment, int image = -1);
  void SetStatus(const QString& text);
  int NextPageId() const;
  static const void* Key(LONG serialNumber);

  quarn::shell::AppContext& m_context;
  int m_nextPageId;
  int m_requiredVersion;
  bool m_end;
  bool m_osPhaseDone = true;  // clear while an operating-system part is written
  CReaderInfo* m_queue = nullptr;
  CWizardValueStore::ReaderList m_readers;  // the list the queue walks, kept alive
  int m_taken = 0;
  int m_notUploaded = 0;
  AfterFailure m_afterFailure;
  std::set<LONG> m_failed;  // the serial numbers of the readers that failed in this job
  HRESULT m_lastStart = S_OK;
  QList<QPixmap> m_images;
  CReaderOpTimer m_clockPause;
  // The reads of the versions: they wait on the line. Left to end on its own when the page goes.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_read;
  // The reader commands around a reset that wait on the line: the system area's repair
  // before it, the clock after it. Left to end on its own when the page goes.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_line;
};
