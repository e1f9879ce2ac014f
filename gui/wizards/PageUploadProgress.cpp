/*
 * Uploads firmware to the selected readers one after another and shows the state of each in a row.
 * DoWork queues the records and StartNextUpload starts one upload; from there the process events
 * carry the run: the end of an upload leads to a reset, the end of the reset to an optional clock
 * setting, and NextOrFinish takes the next record or closes the run. Results go through
 * RecordUploadResult into the row, the record's tag and flags, and m_failed. Work that waits on
 * the line goes to a worker where one can be made, with the page touched only after it is done.
 */
#include "PageUploadProgress.h"

#include "WizardTextIds.h"

#include "FirmwareFile.h"
#include "PropertySheetEx.h"

#include "gui/controls/ListColumns.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "platform/base/Time.h"

#include <QLabel>
#include <QStandardItemModel>

#include <algorithm>
#include <array>
#include <cstdint>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

// Image numbers are positions in the list built by ReaderProgressImages, so they depend on the
// order in which the two strips are loaded there.
constexpr int kImageSuccess = 0;
constexpr int kImageFailure = 1;
constexpr int kImageReader = 4;

constexpr int kModeNone = 1;
constexpr int kModeProgress = 2;
constexpr int kModeBusy = 3;

// A sub-process value is a step code with a started or finished bit added. For example 0x1710
// masked with 0x0FF0 gives 0x710, erasing, with the started bit set; 0x2730 is the end of the OS
// step. A value of plain 0 carries a percentage.
constexpr LONG kSubProcessMask = 0x0FF0;
constexpr LONG kStarted = 0x1000;
constexpr LONG kFinished = 0x2000;
constexpr LONG kErasing = 0x710;
constexpr LONG kUploadingOS = 0x730;
constexpr LONG kUploadingQAP = 0x740;

// The code of a reader's upload that failed with result at a step: a reader that did not
// answer is told so, whatever the step; otherwise the step's own code.
LONG UploadFailure(HRESULT result, LONG stepCode)
{
  return ReaderFailureOf(result) == ReaderFailure::NoAnswer ? urNoAnswer : stepCode;
}

CComVariant UnsignedValue(DWORD value)
{
  CComVariant variant;
  variant.vt = VT_UI4;
  variant.ulVal = value;
  return variant;
}

}  // namespace

QList<QPixmap> ReaderProgressImages()
{
  QList<QPixmap> images;
  LoadImageListBitmap(&images, 215, 16);
  // Pads with empty pixmaps so that the second strip does not start before index 2 when the first
  // one is missing or short; otherwise the reader image at index 4 would shift.
  while (images.size() < 2)
    images.append(QPixmap());
  LoadImageListBitmap(&images, 207, 16);
  return images;
}

// Column widths are given in average characters of the list's font; 0 sets no width here. The last
// column given becomes the progress column, so callers must put it at the end.
void SetUpReaderProgressList(CProgressListViewCtrl& list, QStandardItemModel& rows,
                             std::initializer_list<std::pair<UINT, int>> columns)
{
  QStringList headers;
  for (const auto& column : columns)
    headers.append(ResourceString(column.first));
  rows.setHorizontalHeaderLabels(headers);
  list.setRootIsDecorated(false);
  list.setSelectionBehavior(QAbstractItemView::SelectRows);
  list.setEditTriggers(QAbstractItemView::NoEditTriggers);
  list.setIconSize(QSize(16, 16));
  const int em = list.fontMetrics().averageCharWidth();
  int index = 0;
  for (const auto& column : columns) {
    if (column.second > 0)
      list.setColumnWidth(index, em * column.second);
    ++index;
  }
  list.SetProgressColumn(index - 1);
  FitListColumns(&list);
}

// The code is the index into the table, so the order of the texts must follow the upload result
// codes. With ten texts, 0 to 9 are looked up; 10, -1 or a failed HRESULT gives the unknown error
// text.
QString GetUploadResultText(LONG code)
{
  static constexpr UINT kTexts[] = {
      kUploadUploaded,       kUploadNoBootLoader, kUploadEraseOsFailed, kUploadWriteOsFailed, kUploadEraseQapFailed,
      kUploadWriteQapFailed, kUploadNoRestart,    kUploadOsCancelled,   kUploadCancelled,     kUserWizardNoAnswer};
  if (code < 0 || code >= static_cast<LONG>(std::size(kTexts)))
    return ResourceString(kUploadUnknownError);
  return ResourceString(kTexts[code]);
}

// A rate outside the three listed, 9600 among them, gets the default code.
BYTE SystemAreaBaudCode(LONG baudRate)
{
  switch (baudRate) {
  case 19200:
    return 0x2A;
  case 38400:
    return 0x1A;
  case 57600:
    return 0x11;
  default:
    return 0x3A;
  }
}

// Sets the last byte so that the whole area adds up to 0 modulo 256. If the other bytes sum to
// 0x34, the last becomes 0xCC; if they sum to 0, it becomes 0. A later change to another byte
// breaks the sum, so this must be the last step before writing.
void SealSystemArea(std::array<BYTE, kSystemAreaSize>& area)
{
  BYTE sum = 0;
  for (std::size_t i = 0; i + 1 < area.size(); ++i)
    sum = static_cast<BYTE>(sum + area[i]);
  area.back() = static_cast<BYTE>(0x100 - sum);
}

CPageUploadProgress::CPageUploadProgress(quarn::shell::AppContext& context, CWizardValueStore* store, int nextPageId,
                                         int requiredVersion, bool endFlag, UINT titleId, AfterFailure afterFailure)
  : CPageProgressMultiple(store, titleId, kUploadTitleProgress, kUploadSubTitleProgress), m_context(context),
    m_nextPageId(nextPageId), m_requiredVersion(requiredVersion), m_end(endFlag), m_afterFailure(afterFailure)
{
}

// Callbacks of both calls capture this page, so the calls are given up here before the members go
// away.
CPageUploadProgress::~CPageUploadProgress()
{
  quarn::shell::CBackgroundCall::Leave(std::move(m_read));
  quarn::shell::CBackgroundCall::Leave(std::move(m_line));
  UnadviseAll();
}

// The subscription key of a reader, made from its serial number alone, so that Advise and Unadvise
// agree on it. Serial number 41 gives key 42. The upload subscription on the memory object and the
// later reset subscription on the reader use the same key.
const void* CPageUploadProgress::Key(LONG serialNumber)
{
  // Never null: a null key would stand for the source itself.
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(static_cast<ULONG>(serialNumber)) + 1);
}

void CPageUploadProgress::OnInitPage()
{
  CPageProgressMultiple::OnInitPage();
  m_images = ReaderProgressImages();
  SetUpReaderProgressList(*List(), *Rows(), {{kColumnReader, 18}, {kColumnComment, 40}, {kUploadTitleProgress, 0}});
  StatusText()->setWordWrap(true);
}

void CPageUploadProgress::SetStatus(const QString& text)
{
  StatusText()->setText(text);
}

// A row that does not exist is ignored, so an event for a reader without a row (-1 from
// FindReaderRow) does nothing here. An image number outside the list keeps the icon the row has.
void CPageUploadProgress::SetRow(int row, const QString& comment, int image)
{
  QStandardItemModel* rows = Rows();
  if (row < 0 || row >= rows->rowCount())
    return;
  if (image >= 0 && image < m_images.size())
    rows->item(row, 0)->setIcon(m_images[image]);
  if (QStandardItem* item = rows->item(row, 1))
    item->setText(comment);
}

// Matches the serial number that FillRows stored in the first column under Qt::UserRole; -1 when
// there is no such row.
int CPageUploadProgress::FindReaderRow(LONG serialNumber) const
{
  for (int row = 0; Rows() && row < Rows()->rowCount(); ++row)
    if (Rows()->item(row, 0)->data(Qt::UserRole).toInt() == serialNumber)
      return row;
  return -1;
}

// The record belongs to the list in the wizard's store. The bare pointer is for use at once, not
// for keeping.
CReaderInfo* CPageUploadProgress::FindRecord(LONG serialNumber) const
{
  for (CReaderInfo* record = GetReaderList(u"SelectedReaders").get(); record; record = record->GetNext())
    if (record->GetSerialNumber() == serialNumber)
      return record;
  return nullptr;
}

// Without a required version every reader is due. A negative version counts as 0 and so lies below
// any requirement.
bool CPageUploadProgress::BelowRequiredVersion(const CReaderInfo& record) const
{
  if (m_requiredVersion <= 0)
    return true;
  return std::max<LONG>(record.GetVersion(vtFirmware), 0) < m_requiredVersion;
}

int CPageUploadProgress::NextPageId() const
{
  // A wizard without the named page goes on with the page after this one.
  CPropertySheetEx* sheet = GetSheet();
  if (!sheet || sheet->GetPageIndexFromId(m_nextPageId) >= 0)
    return m_nextPageId;
  // On the last page there is no following page, and the configured id is returned after all.
  CWizPageBase* next = sheet->GetPage(sheet->GetPageIndex(this) + 1);
  return next ? next->GetDialogId() : m_nextPageId;
}

int CPageUploadProgress::OnSetActive()
{
  // Coming back to the page during a run must not rebuild the rows that the events are updating.
  if (IsRunning())
    return 0;
  CPageProgressMultiple::OnSetActive();
  SetStatus(ResourceString(kUploadPressNext));
  // A positive version in the wizard's store replaces the one given to the constructor.
  if (HasValue(u"FirmwareVersion") && GetInt(u"FirmwareVersion") > 0)
    m_requiredVersion = GetInt(u"FirmwareVersion");
  Rows()->removeRows(0, Rows()->rowCount());
  if (IsReading())
    return 0;  // the rows follow once the running read is done

  // The firmware versions the records do not know are read on the worker (the API asks the
  // line); the rows and Next wait for them.
  struct Ask {
    CReaderInfo* record;
    CComPtr<IProximityReader> reader;
  };
  // The questions below hold bare record pointers. The apply step captures this list, which keeps
  // those records alive until the versions are written, even if the store gets another list
  // meanwhile.
  const CWizardValueStore::ReaderList selected = GetReaderList(u"SelectedReaders");
  std::vector<Ask> asks;
  // Only readers whose version can decide something are asked: not those already uploaded, and
  // none when no version is required.
  if (m_requiredVersion > 0)
    for (CReaderInfo* record = selected.get(); record; record = record->GetNext())
      if (!(record->GetStateFlags() & CReaderInfo::kStateUploaded) && record->GetVersion(vtFirmware) < 1)
        asks.push_back({record, record->GetReader()});
  if (asks.empty()) {
    FillRows();
    return 0;
  }
  // Runs on the worker and only collects answers; the records and the page are left to apply.
  const auto read = [asks] {
    std::vector<std::pair<CReaderInfo*, LONG>> versions;
    for (const Ask& ask : asks) {
      SHORT version = 0;
      // Only the low byte is kept: 0x0112 becomes 0x12, that is 18. A reader that is missing or
      // does not answer gets 0 and is thus due for an upload.
      versions.emplace_back(ask.record,
                            ask.reader && SUCCEEDED(ask.reader->GetVersion(vtFirmware, &version)) ? version & 0xFF : 0);
    }
    return versions;
  };
  const auto apply = [this, selected](const std::vector<std::pair<CReaderInfo*, LONG>>& versions) {
    for (const auto& [record, version] : versions)
      record->SetVersion(vtFirmware, version);
    if (GetSheet() && GetSheet()->GetActivePage() != this)
      return;  // left meanwhile: shown again, the page fills its rows then
    FillRows();
  };
  if (!m_read)
    m_read = std::make_unique<quarn::shell::CBackgroundCall>();
  // Only Back is offered while the versions are read; FillRows brings Next back.
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK);
  const bool started = m_read->Start([read, apply]() -> quarn::shell::CBackgroundCall::Done {
    const auto versions = read();
    return [apply, versions] { apply(versions); };
  });
  if (!started)
    apply(read());  // no worker could be made
  return 0;
}

// Next is refused while versions are being read, as the records do not yet tell which readers are
// due.
int CPageUploadProgress::OnWizardNext()
{
  if (IsReading())
    return -1;
  return CPageProgressMultiple::OnWizardNext();
}

// Rebuilds the rows from the stored records and counts the readers due by the same two tests
// StartNextUpload applies, so the texts agree with what a run will do. With no reader due the page
// is marked done at once.
void CPageUploadProgress::FillRows()
{
  QStandardItemModel* rows = Rows();
  rows->removeRows(0, rows->rowCount());
  int due = 0;
  for (CReaderInfo* record = GetReaderList(u"SelectedReaders").get(); record; record = record->GetNext()) {
    const bool isDue = !(record->GetStateFlags() & CReaderInfo::kStateUploaded) && BelowRequiredVersion(*record);
    due += isDue;
    auto* name = new QStandardItem(QString::fromStdU16String(record->GetName()));
    name->setData(static_cast<int>(record->GetSerialNumber()), Qt::UserRole);
    if (kImageReader < m_images.size())
      name->setIcon(m_images[kImageReader]);
    rows->appendRow(
        {name, new QStandardItem(ResourceString(isDue ? kUploadReady : kUploadAlreadyOk)), new QStandardItem});
    const int row = rows->rowCount() - 1;
    List()->SetItemMode(row, kModeNone);
    List()->SetItemRange(row, 0, 100);
  }
  List()->setEnabled(rows->rowCount() > 0);
  List()->setVisible(rows->rowCount() > 0);
  SetDone(due == 0);
  // Every reader up to date only when there were readers to look at: with none chosen the
  // readers keep their firmware, whatever it is.
  if (due == 0)
    SetStatus(ResourceString(rows->rowCount() > 0 ? kUploadAllCorrect : kUploadNoneChosen));
  SetBool(u"ShowUploadPage", true);
  if (!IsRunning())
    PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
}

// The answer is 1 from the start of DoWork until the run ends, and 0 afterwards; before the first
// run it follows the flag given to the constructor.
int CPageUploadProgress::OnQueryCancel()
{
  return m_end ? 0 : 1;
}

void CPageUploadProgress::DoWork()
{
  GetSheet()->Apply();
  m_end = false;
  SetStatus(ResourceString(kUpdating));
  PostWizardButtons(0);
  // Holds the start tick during the run; FinishUploads replaces it with the time elapsed.
  SetValue(u"UploadTime", UnsignedValue(GetTickCount()));
  // m_queue is a bare pointer into this list, so m_readers must hold the list for the whole run.
  m_readers = GetReaderList(u"SelectedReaders");
  m_queue = m_readers.get();
  m_taken = 0;
  m_notUploaded = 0;
  m_failed.clear();
  m_lastStart = S_OK;
  if (StartNextUpload() && !m_end)
    FinishUploads();  // nothing was started and nothing failed: readers done earlier
}

// Returns false as soon as an upload is under way, as its events then continue the run, and true
// when the queue is used up. It may have ended the run itself by then, so callers check m_end
// before they call FinishUploads.
bool CPageUploadProgress::StartNextUpload()
{
  while (m_queue) {
    CReaderInfo& record = *m_queue;
    // The queue moves on before the upload starts, so the next call goes on with the following
    // reader whatever becomes of this one.
    m_queue = record.GetNext();
    ++m_taken;
    // A reader uploaded earlier in this run is passed over, as its row says.
    if (record.GetStateFlags() & CReaderInfo::kStateUploaded) {
      continue;
    }
    if (!BelowRequiredVersion(record)) {
      // A reader that is new enough counts as not uploaded but does not enter m_failed, so it
      // alone does not make the page stay.
      ++m_notUploaded;
      continue;
    }
    m_lastStart = StartUpload(record);
    if (SUCCEEDED(m_lastStart))
      return false;
    ++m_notUploaded;
    // The reader was not uploaded: its result says so, not the success of an untouched tag.
    RecordUploadResult(record.GetSerialNumber(), record.GetReader(), true,
                       UploadFailure(m_lastStart, urUploadQAPFailed));
  }
  if (m_notUploaded > 0) {
    const QString text = ResourceString(kUploadReadersNotUploaded, m_notUploaded,
                                        static_cast<unsigned long>(static_cast<ULONG>(m_lastStart)));
    SetStatus(text);
    // Equal only when no upload was started and no reader was passed over as done. Three taken,
    // one new enough and two that could not start give 3 and 3: the run ends here. With one of the
    // three uploaded it is 2 against 3, and FinishUploads ends it.
    if (m_notUploaded == m_taken) {
      SetString(u"FinalError", text);
      m_end = true;
      if (m_afterFailure == AfterFailure::Stay && !m_failed.empty())
        StayAfterFailures();
      else
        EndWork(NextPageId());
    }
  }
  return true;
}

// Success means only that the upload was started; its outcome comes through OnProcessFinished. A
// failure leaves no subscription behind, so the caller can go straight to the next reader.
HRESULT CPageUploadProgress::StartUpload(CReaderInfo& record)
{
  IProximityReader* reader = record.GetReader();
  const LONG serial = GetReaderSerialNumber(reader);
  if (serial == -1)
    return E_FAIL;
  CComPtr<IMemoryAccess> memory;
  HRESULT hr = reader->get_MemoryAccess(&memory);
  // A call that succeeds but yields no object is turned into E_FAIL, as the caller would otherwise
  // wait for events that cannot come.
  if (FAILED(hr) || !memory)
    return FAILED(hr) ? hr : E_FAIL;
  const bool osAndQap = GetBool(u"UploadOSQAP");
  const QString os = GetString(u"OSFilename");
  const QString qap = GetString(u"QAPFilename");
  // A broken file never reaches a reader: the upload would refuse it only after its start.
  if (!CheckFirmwareFile(os).isEmpty() || (osAndQap && !CheckFirmwareFile(qap).isEmpty()))
    return E_FAIL;
  // Subscribed before the upload starts so that its first events are not missed.
  if (FAILED(hr = Advise(memory, Key(serial))))
    return hr;
  hr = memory->UploadFirmware(
      CComBSTR(reinterpret_cast<const char16_t*>(os.utf16())), CComBSTR(reinterpret_cast<const char16_t*>(qap.utf16())),
      osAndQap ? static_cast<EFlashArea>(faOS | faApplication) : faFirmware, VARIANT_TRUE, kMaxSteps);
  if (FAILED(hr))
    Unadvise(memory, Key(serial));
  return hr;
}

// Upload events come from the memory object and not from the reader, so the reader is asked from
// it. Null when the source is something else.
CComPtr<IProximityReader> CPageUploadProgress::GetMemoryAccessReader(IDispatch* source)
{
  CComPtr<IProximityReader> reader;
  CComQIPtr<IMemoryAccess> memory(source);
  if (memory)
    memory->get_Reader(&reader);
  return reader;
}

HRESULT CPageUploadProgress::OnProcessStarted(EProcessType type, IDispatch* source)
{
  if (type == ptResetting) {
    CComQIPtr<IProximityReader> reader(source);
    const int row = FindReaderRow(GetReaderSerialNumber(reader));
    if (row >= 0) {
      List()->SetItemMode(row, kModeBusy);
      SetRow(row, ResourceString(kResetting));
    }
  } else if (type == ptUploadingFirmware) {
    const int row = FindReaderRow(GetReaderSerialNumber(GetMemoryAccessReader(source)));
    if (row >= 0) {
      List()->SetItemMode(row, kModeProgress);
      List()->SetItemRange(row, 0, 100);
      List()->scrollTo(Rows()->index(row, 0));
    }
  }
  return S_OK;
}

// Turns upload events into row texts and progress, and records failed steps. It does not move the
// queue: OnProcessFinished does so at the upload's end, and doing it here too would start a second
// upload.
HRESULT CPageUploadProgress::OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType,
                                           const VARIANT& info)
{
  if (type != ptUploadingFirmware)
    return S_OK;
  CComPtr<IProximityReader> reader = GetMemoryAccessReader(source);
  const int row = FindReaderRow(GetReaderSerialNumber(reader));
  const LONG kind = static_cast<LONG>(subType);
  const bool started = kind & kStarted;
  const bool finished = kind & kFinished;
  // The information as sent: a percentage, or a step's result (1 cancelled, negative failed).
  const LONG value = IntegerOf(info);
  switch (kind & kSubProcessMask) {
  case 0:
    // The mask also gives 0 for a value with only a started or finished bit, such as 0x1000; that
    // is no percentage.
    if (kind != 0)
      break;
    // A percentage does not say which file it belongs to; m_osPhaseDone tells the OS from the QAP.
    SetRow(row, ResourceString(m_osPhaseDone ? kUploadWritingQAP : kUploadWritingOS, value));
    List()->SetItemMode(row, kModeProgress);
    List()->SetItemPos(row, value);
    break;
  case kErasing:
    if (started) {
      PostWizardButtons(0);
      // The window stays locked from here until FinishUploads enables closing again.
      GetSheet()->EnableClose(false);
      List()->SetItemMode(row, kModeBusy);
      SetRow(row, ResourceString(m_osPhaseDone ? kUploadErasingQAP : kUploadErasingOS));
    } else if (finished && value != 0) {
      RecordUploadResult(reader, true, UploadFailure(value, m_osPhaseDone ? urEraseQAPFailed : urEraseOSFailed));
    }
    break;
  case kUploadingOS:
    if (started) {
      SetRow(row, ResourceString(kUploadWritingOS, 0));
      m_osPhaseDone = false;
    } else if (finished) {
      if (value == 1)
        RecordUploadResult(reader, true, urOSCancelled);
      else if (value < 0)
        RecordUploadResult(reader, true, UploadFailure(value, urUploadOSFailed));
      m_osPhaseDone = true;
    }
    break;
  case kUploadingQAP:
    if (started) {
      SetRow(row, ResourceString(kUploadWritingQAP, 0));
    } else if (finished) {
      if (value == 1)
        RecordUploadResult(reader, true, urQAPCancelled);
      else if (value < 0)
        RecordUploadResult(reader, true, UploadFailure(value, urUploadQAPFailed));
    }
    break;
  default:
    break;
  }
  return S_OK;
}

HRESULT CPageUploadProgress::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  if (type == ptUploadingFirmware) {
    CComPtr<IProximityReader> reader = GetMemoryAccessReader(source);
    const LONG serial = GetReaderSerialNumber(reader);
    // An upload of a reader that is not among the selected ones is not this page's business and
    // must not move its queue.
    if (!reader || !FindRecord(serial))
      return S_OK;
    Unadvise(source, Key(serial));
    // Compared with S_OK on purpose: S_FALSE would pass as a success but means a cancelled upload.
    if (result == S_OK) {
      // The reader is marked as uploaded before its reset, so if the reset fails a later run does
      // not upload to it again.
      RecordUploadResult(reader, false, urUploaded);
      const int row = FindReaderRow(serial);
      List()->SetItemMode(row, kModeBusy);
      SetRow(row, ResourceString(kUploadWaiting));
      ResetAfterUpload(reader, serial);
      return S_OK;
    }
    RecordUploadResult(reader, true,
                       result == E_WRONGHWMODE ? urWrongMode
                       : result == S_FALSE     ? urQAPCancelled
                                               : UploadFailure(result, urUploadQAPFailed));
    NextOrFinish();
  } else if (type == ptResetting) {
    CComQIPtr<IProximityReader> reader(source);
    const LONG serial = GetReaderSerialNumber(reader);
    if (!reader || Unadvise(reader, Key(serial)) != S_OK)
      return S_OK;  // not a reset this page started
    CComPtr<IProximityReader> held(reader);
    // Must run exactly once for each reset, since it moves the queue. Below it is called by the
    // worker's end, directly when no worker starts, or directly when no clock is to be set. The
    // copied pointer keeps the reader alive until then.
    auto finish = [this, held, result] {
      RecordUploadResult(held, result != S_OK, result != S_OK ? urResetFailed : urUploaded);
      NextOrFinish();
    };
    if (m_context.options && m_context.options->SynchronizeClockAfterReset) {
      // The clock is set on the worker: the command waits on the line.
      m_clockPause.Start(kClockPauseMs, [this, held, result, finish] {
        // After a failed reset the first test already holds, so no clock command is sent and
        // finish runs directly.
        if (result != S_OK || !RunOnLine([held] { SynchronizeReaderClock(held); }, finish)) {
          if (result == S_OK)
            SynchronizeReaderClock(held);  // no worker could be made
          finish();
        }
      });
    } else {
      finish();
    }
  }
  return S_OK;
}

// Runs work on the worker and then the second function once it is done. When it returns false
// neither has run, and the caller must do both itself.
bool CPageUploadProgress::RunOnLine(std::function<void()> work, std::function<void()> then)
{
  if (!m_line)
    m_line = std::make_unique<quarn::shell::CBackgroundCall>();
  return m_line->Start([work, then]() -> quarn::shell::CBackgroundCall::Done {
    work();
    return then;
  });
}

void CPageUploadProgress::ResetAfterUpload(IProximityReader* reader, LONG serialNumber)
{
  // The upload's subscription was on the memory object; the end of the reset is reported by the
  // reader, so that needs its own, made before the reset starts.
  Advise(reader, Key(serialNumber));
  const int row = FindReaderRow(serialNumber);
  List()->SetItemMode(row, kModeBusy);
  SetRow(row, ResourceString(kUploadResetting));
  SHORT address = -1;
  CComPtr<IMemoryAccess> memory;
  // Only a reader that reports network address 0 after the upload has its system area repaired;
  // the others go straight to the reset.
  if (SUCCEEDED(reader->get_NetworkAddress(&address)) && address == 0 && SUCCEEDED(reader->get_MemoryAccess(&memory)) &&
      memory) {
    // The repair reads and writes the reader's memory: on the worker, the reset after it.
    const CComPtr<IProximityReader> held(reader);
    if (RunOnLine([held, memory] { RepairSystemArea(held, memory); },
                  [this, held, serialNumber] { StartReset(held, serialNumber); }))
      return;
    RepairSystemArea(reader, memory);  // no worker could be made
  }
  StartReset(reader, serialNumber);
}

void CPageUploadProgress::StartReset(IProximityReader* reader, LONG serialNumber)
{
  VARIANT_BOOL started = VARIANT_FALSE;
  // When the reset cannot be started no end event will follow, so the result is recorded and the
  // queue moved here; otherwise the run would stand still.
  if (FAILED(reader->Reset(VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, &started))) {
    Unadvise(reader, Key(serialNumber));
    RecordUploadResult(reader, true, urResetFailed);
    NextOrFinish();
  }
}

// Reads the system area, corrects the baud rate byte and the checksum, and writes the whole area
// back. If the read fails or has an unexpected form, nothing is written.
void CPageUploadProgress::RepairSystemArea(IProximityReader* reader, IMemoryAccess* memory)
{
  CComVariant data;
  if (memory->ReadMemory(mtSerialEEPROM, 0, static_cast<SHORT>(kSystemAreaSize), &data) != S_OK ||
      data.vt != (VT_ARRAY | VT_VARIANT) || !data.parray)
    return;
  // The starting bounds describe an empty array: if the bounds cannot be read, -1 - 0 + 1 gives 0,
  // which the size check rejects.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(data.parray, 1, &lower);
  SafeArrayGetUBound(data.parray, 1, &upper);
  if (upper - lower + 1 != static_cast<LONG>(kSystemAreaSize))
    return;
  void* raw = nullptr;
  if (FAILED(SafeArrayAccessData(data.parray, &raw)))
    return;
  VARIANT* elements = static_cast<VARIANT*>(raw);
  std::array<BYTE, kSystemAreaSize> area{};
  for (std::size_t i = 0; i < area.size(); ++i)
    area[i] = static_cast<BYTE>(IntegerOf(elements[i]));
  // A stored address other than 0 is handed to the reader object before the area is written back.
  if (area[5] != 0)
    reader->_SetNetworkAddress(area[5]);
  CComPtr<IReaderNetwork> network;
  EBaudrate rate = br9600;
  // If the rate cannot be read, byte 9 keeps the value it was read with.
  if (SUCCEEDED(reader->get_Network(&network)) && network && SUCCEEDED(network->get_Baudrate(&rate)))
    area[9] = SystemAreaBaudCode(rate);
  SealSystemArea(area);
  for (std::size_t i = 0; i < area.size(); ++i) {
    // Releases what the element held before it is given its new type; setting the type alone could
    // leak a string or an object.
    VariantClear(&elements[i]);
    elements[i].vt = VT_UI1;
    elements[i].bVal = area[i];
  }
  // Ends the lock on the array before it is passed on; a locked array could not be freed by the
  // variant either.
  SafeArrayUnaccessData(data.parray);
  VARIANT_BOOL written = VARIANT_FALSE;
  memory->WriteMemory(mtSerialEEPROM, 0, &data, VARIANT_FALSE, &written);
}

void CPageUploadProgress::RecordUploadResult(IProximityReader* reader, bool failure, LONG code)
{
  RecordUploadResult(GetReaderSerialNumber(reader), reader, failure, code);
}

// Updates the failed set, the row and the stored record together. The serial number is passed
// separately, so StartNextUpload can use the record's own when the reader does not answer.
void CPageUploadProgress::RecordUploadResult(LONG serial, IProximityReader* reader, bool failure, LONG code)
{
  // A later report of the same failure (the upload's end after a failed step) leaves the
  // row with the first one, as the finish page lists it.
  const CReaderInfo* known = FindRecord(serial);
  const LONG shown = failure && known && known->GetTag() != 0 ? known->GetTag() : code;
  if (failure)
    m_failed.insert(serial);
  const int row = FindReaderRow(serial);
  if (row >= 0) {
    List()->SetItemMode(row, kModeNone);
    SetRow(row, GetUploadResultText(shown), shown != 0 ? kImageFailure : kImageSuccess);
  }
  CWizardValueStore::ReaderList readers = GetReaderList(u"SelectedReaders");
  // Without a stored list, one is made with this reader alone, carrying the code as its tag.
  if (!readers) {
    auto record = std::make_shared<CReaderInfo>(reader, code);
    SetReaderList(u"SelectedReaders", record);
    return;
  }
  if (CReaderInfo* record = FindRecord(serial)) {
    if (!failure)
      record->SetStateFlags(record->GetStateFlags() | CReaderInfo::kStateUploaded);
    // The first code other than 0 stays; a success leaves the tag at 0, so a failed reset can
    // still be entered after it.
    if (record->GetTag() == 0)
      record->SetTag(code);
  }
}

void CPageUploadProgress::NextOrFinish()
{
  // m_end is tested twice: first so that a late event after the end starts nothing, then because
  // StartNextUpload may have ended the run itself.
  if (!m_end && StartNextUpload() && !m_end)
    FinishUploads();
}

void CPageUploadProgress::FinishUploads()
{
  CComVariant start = GetValue(u"UploadTime");
  CComVariant started;
  const DWORD from = SUCCEEDED(VariantChangeType(&started, &start, 0, VT_UI4)) ? started.ulVal : GetTickCount();
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100
  // gives 0x200, or 512 ms. Without a usable start value the result is about 0.
  SetValue(u"UploadTime", UnsignedValue(GetTickCount() - from));
  m_end = true;
  GetSheet()->EnableClose(true);
  if (m_afterFailure == AfterFailure::Stay && !m_failed.empty()) {
    StayAfterFailures();
    return;
  }
  PostWizardButtons(CPropertySheetEx::PSWIZB_NEXT);
  EndWork(NextPageId());
}

// Ends the run on this page, with Back and Next offered, so the operator can read the failed rows
// before going on.
void CPageUploadProgress::StayAfterFailures()
{
  // Readers whose upload could not start keep their count and code above the request.
  const QString started = m_notUploaded > 0 ? StatusText()->text() + QLatin1Char('\n') : QString();
  SetStatus(started + ResourceString(kUploadFailedGoOn));
  SetDone(true);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  EndWorkHere();
}
