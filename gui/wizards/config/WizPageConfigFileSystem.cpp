/*
 * Brings the selected readers to the configured file system, one after the other. Activation reads
 * their present layouts on a worker and fills the list; the first Next then starts a chain of
 * logon, pause, optional backup, change and optional clock setting, and each reader's end starts
 * the next one. Reader commands run on the worker, while the rows and the page's state are changed
 * in the callbacks. A change is over only when its finish event has come, not when its start
 * returns. When the chain ends, a further Next takes the failed readers out of their networks and
 * out of the new readers, and leaves the page.
 */
#include "WizPageConfigFileSystem.h"

#include "gui/wizards/WizardTextIds.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/FileSystemSupport.h"
#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/ReaderOpSupport.h"

#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace quarn::wizards::text;

using quarn::shell::MessageButtons;
using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::MakeList;
using config_pages::SetColumns;

namespace {

// The list of failed names is cut to one character less than this, 2047, before it goes into the
// message.
constexpr int kFailedTextChars = 2048;

}  // namespace

CWizPageConfigFileSystem::CWizPageConfigFileSystem(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kFileSystemPage, context, store), m_call(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  SetHeaderTitle(ResourceString(kConfigTitleFileSystem));
  SetHeaderSubTitle(ResourceString(kConfigSubTitleFileSystem));
}

// The timer goes first, so that no waiting step starts on a page being destroyed; then the readers
// are told to send it no more events.
CWizPageConfigFileSystem::~CWizPageConfigFileSystem()
{
  m_pause.Stop();
  UnadviseAll();
}

void CWizPageConfigFileSystem::OnInitPage()
{
  m_images = LoadReaderStateImages();
  auto* layout = new QVBoxLayout(this);
  m_model = new QStandardItemModel(this);
  m_list = new CProgressListViewCtrl(this);
  MakeList(this, m_list, m_model, "readerList");
  SetColumns(m_list, m_model, {{kColumnReader, 80}, {kColumnComment, 210}, {kProgress, 150}});
  m_list->SetProgressColumn(2);
  layout->addWidget(m_list, 1);
  m_status = new QLabel(ResourceString(kConfigFileSystemPressNext), this);
  m_status->setObjectName(QStringLiteral("statusText"));
  m_status->setWordWrap(true);
  layout->addWidget(m_status);
  EnableSheetClose(true);
}

int CWizPageConfigFileSystem::OnSetActive()
{
  Read();
  return 0;
}

// Reads the layouts anew at each activation, as the selection or the target may have changed
// since. While a read is running, a further call only leaves it to be repeated.
void CWizPageConfigFileSystem::Read()
{
  if (!m_read.Begin())
    return;  // the running read's result is read again
  // Nothing to change until the readers' layouts are read.
  m_model->removeRows(0, m_model->rowCount());
  m_status->setText(ResourceString(kReadingReaders));
  m_list->setCursor(Qt::BusyCursor);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK);
  // The closures hold this list, so its records live until the result is shown. The reader
  // pointers are collected here in list order, and the worker uses only them, not the records.
  const CWizardValueStore::ReaderList selected = GetReaderList(u"SelectedFileSystemReaders");
  std::vector<CComPtr<IProximityReader>> readers;
  for (CReaderInfo* r = selected.get(); r; r = r->GetNext())
    readers.emplace_back(r->GetReader());
  const auto read = [readers] {
    std::vector<int> layouts;
    for (const CComPtr<IProximityReader>& reader : readers)
      layouts.push_back(ReaderFileSystem(reader));
    return layouts;
  };
  m_read.Run(
      [this, read, selected]() -> quarn::shell::CBackgroundCall::Done {
        const std::vector<int> layouts = read();
        return [this, selected, layouts] { Fill(selected, layouts); };
      },
      [this] { Read(); });
}

// Starts the page afresh from the layouts read: results of an earlier change are dropped, and each
// row is marked as correct or to be changed. The layouts must be in the order of the selected
// records, as they are matched by position.
void CWizPageConfigFileSystem::Fill(const CWizardValueStore::ReaderList& selected, const std::vector<int>& layouts)
{
  m_removed = false;
  m_failed.clear();
  m_failedNames.clear();
  m_keptBackups.clear();
  m_done = false;
  m_target = ConfigInt(u"FileSystem");
  m_selected = selected;
  m_model->removeRows(0, m_model->rowCount());
  m_list->unsetCursor();
  const QColor ghost = palette().color(QPalette::Disabled, QPalette::Text);
  int toChange = 0;
  size_t position = 0;
  for (CReaderInfo* r = m_selected.get(); r; r = r->GetNext(), ++position) {
    QList<QStandardItem*> cells;
    cells << new QStandardItem(QString::fromStdU16String(r->GetName())) << new QStandardItem << new QStandardItem;
    if (kStateImageReader < m_images.size())
      cells[0]->setIcon(m_images[kStateImageReader]);
    // A record without a read layout gets -1, which differs from a real target, so it is listed
    // for change.
    const int layout = position < layouts.size() ? layouts[position] : -1;
    // With target 2, a reader at layout 2 is correct and one at 1 is to be changed. A reader with
    // the basic software is left alone whatever its layout.
    const bool correct = layout == m_target || r->GetSoftwareConfiguration() == scBasic;
    if (correct) {
      cells[1]->setText(ResourceString(kFileSystemCorrect));
      // The row's data is what later decides about the change: 0 means leave it, a serial number
      // means change it. RowOf does not find rows with 0.
      cells[0]->setData(0, Qt::UserRole);
      for (QStandardItem* cell : cells)
        cell->setForeground(ghost);
    } else {
      cells[1]->setText(ResourceString(kFileSystemReadyToChange));
      cells[0]->setData(QVariant::fromValue(static_cast<qlonglong>(r->GetSerialNumber())), Qt::UserRole);
      ++toChange;
    }
    m_model->appendRow(cells);
    const int row = m_model->rowCount() - 1;
    m_list->SetItemRange(row, 0, 100);
    m_list->SetItemMode(row, kRowModeNone);
  }
  // With nothing to change the page is already done, so the next Next leaves it without starting
  // the chain.
  if (toChange == 0) {
    m_done = true;
    m_status->setText(ResourceString(kConfigFileSystemAllCorrect));
  } else {
    m_status->setText(ResourceString(kConfigFileSystemPressNext));
  }
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
}

// Finds the row of a reader that is to be changed. It gives -1 for an unknown reader, for one that
// was already correct and for serial number 0, which would otherwise match the correct rows.
int CWizPageConfigFileSystem::RowOf(LONG serial) const
{
  for (int row = 0; row < m_model->rowCount(); ++row)
    if (serial != 0 && m_model->item(row, 0)->data(Qt::UserRole).toLongLong() == serial)
      return row;
  return -1;
}

// A negative row is ignored, and a negative image keeps the icon the row has.
void CWizPageConfigFileSystem::SetRow(int row, UINT text, int image)
{
  if (row < 0)
    return;
  m_model->item(row, 1)->setText(ResourceString(text));
  if (image >= 0 && image < m_images.size())
    m_model->item(row, 0)->setIcon(m_images[image]);
}

// Does one of three things by state: starts the changes, waits while they or a read run, or
// finishes the page. It gives -1 in all cases but the last, when the failed readers are out of the
// lists.
int CWizPageConfigFileSystem::OnWizardNext()
{
  if (IsReading())
    return -1;
  if (m_done) {
    if (m_call->IsRunning())
      return -1;  // the failed readers are still leaving their networks
    // The readers whose change failed leave their networks' lists first, on the worker:
    // each waits for its network's lock, which an exchange on the line holds. Next is
    // pressed again once they have left.
    if (!std::exchange(m_removed, false)) {
      // Networks and addresses are collected before the worker starts, so that it needs no access
      // to the records.
      std::vector<std::pair<CComPtr<IReaderNetwork>, SHORT>> removals;
      for (CReaderInfo* r = m_selected.get(); r; r = r->GetNext()) {
        CComPtr<IReaderNetwork> network;
        if (std::find(m_failed.begin(), m_failed.end(), r->GetSerialNumber()) != m_failed.end() && r->GetReader() &&
            SUCCEEDED(r->GetReader()->get_Network(&network)) && network)
          removals.emplace_back(network, r->GetNetworkAddress());
      }
      const auto remove = [removals] {
        for (const auto& [network, address] : removals)
          network->_RemoveReader(address);
      };
      if (!removals.empty() && m_call->Start([this, remove]() -> quarn::shell::CBackgroundCall::Done {
            remove();
            return [this] {
              m_removed = true;
              EnableSheetClose(true);
              PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
              if (GetSheet())
                GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_NEXT);
            };
          })) {
        // The sheet is held until the worker's callback has set the removed flag, given the
        // buttons back and pressed Next. That second call takes the flag, skips the removal and
        // goes on below.
        PostWizardButtons(0);
        EnableSheetClose(false);
        return -1;
      }
      remove();  // none, or no worker could be made
    }
    // The readers whose change failed leave the installation's readers of this run.
    CWizardValueStore::ReaderList newReaders = GetReaderList(u"NewReaders");
    for (CReaderInfo* r = m_selected.get(); r; r = r->GetNext()) {
      if (std::find(m_failed.begin(), m_failed.end(), r->GetSerialNumber()) == m_failed.end())
        continue;
      // The head has no predecessor to unlink it, so the list is moved on to its rest. The loop
      // covers a serial number listed twice: from A, A, B with A failed, B remains.
      while (newReaders && newReaders->GetSerialNumber() == r->GetSerialNumber())
        newReaders = std::shared_ptr<CReaderInfo>(newReaders->DetachNext().release());
      // After a removal n stays where it is, because its new neighbour may match as well: from B,
      // A, A with A failed, both A are removed before n moves on.
      for (CReaderInfo* n = newReaders.get(); n && n->GetNext();) {
        if (n->GetNext()->GetSerialNumber() == r->GetSerialNumber())
          n->RemoveNext();
        else
          n = n->GetNext();
      }
    }
    SetReaderList(u"NewReaders", newReaders);
    return 0;
  }
  if (m_changing)
    return -1;
  PostWizardButtons(0);
  EnableSheetClose(false);
  m_status->setText(ResourceString(kUpdating));
  // Without a stored answer the data is backed up and restored.
  m_restore = !HasConfig(u"RestoreData") || ConfigBool(u"RestoreData");
  m_changing = true;
  // This points into the list held by m_selected, which therefore must not be replaced while the
  // chain runs; the buttons are off for that time.
  m_position = m_selected.get();
  ChangeNext();
  return -1;
}

// Forgets that the page was done, so that coming back starts from the readers' present layouts.
int CWizPageConfigFileSystem::OnWizardBack()
{
  m_removed = false;
  m_done = false;
  return 0;
}

// The link between two readers: picks the next one to change and logs it on, or ends the chain
// when none is left. Each way a reader can end, failed or not, must come back here, or the sheet
// would stay locked.
void CWizPageConfigFileSystem::ChangeNext()
{
  // Rows whose reader is at the layout are passed over.
  while (m_position && RowOf(m_position->GetSerialNumber()) < 0)
    m_position = m_position->GetNext();
  if (!m_position) {
    FinishChange();
    return;
  }
  CReaderInfo& record = *m_position;
  // Moved on before anything starts, since the callbacks of this reader call ChangeNext again and
  // must find its successor.
  m_position = m_position->GetNext();
  CReaderInfo* target = &record;
  // The change waits for a pause after the logon. When no logon could be started, the reader goes
  // the same way without one, and the change itself shows whether it is accepted.
  auto pause = [this, target] { m_pause.Start(kLogonPauseMs, [this, target] { ChangeReader(*target); }); };
  if (!StartLogOnReader(*m_call, record, m_context.AccountLevel() == llInstaller ? llInstaller : llUser, true, pause))
    pause();
}

// Takes the backup when data is to be restored, then hands over to StartChange. A record without a
// reader object is counted as failed at once.
void CWizPageConfigFileSystem::ChangeReader(CReaderInfo& record)
{
  const int row = RowOf(record.GetSerialNumber());
  CComPtr<IProximityReader> reader = record.GetReader();
  if (!reader) {
    ReaderDone(row, true, kFileSystemError);
    m_failedNames << QString::fromStdU16String(record.GetName());
    m_failed.push_back(record.GetSerialNumber());
    ChangeNext();
    return;
  }
  if (!m_restore) {
    StartChange(record, QString());
    return;
  }
  // The backup reads the whole reader: on the worker.
  CReaderInfo* target = &record;
  const bool started = m_call->Start([this, target, reader]() -> quarn::shell::CBackgroundCall::Done {
    const QString backup = BackUpReader(reader);
    return [this, target, backup] { StartChange(*target, backup); };
  });
  // Without a worker there is no backup. The empty name makes StartChange refuse the change, so
  // the reader's data is not put at risk.
  if (!started)
    StartChange(record, QString());
}

// Here an empty backup name means that the backup failed if data is to be restored, and that none
// was wanted otherwise.
void CWizPageConfigFileSystem::StartChange(CReaderInfo& record, const QString& backup)
{
  CComPtr<IProximityReader> reader = record.GetReader();
  if (m_restore && backup.isEmpty()) {
    ChangeStarted(record, backup, E_FAIL);  // not saved: the reader is not changed
    return;
  }
  // Events are subscribed to and the running state is set before the start, because the finish
  // event can arrive while SetFileSystem is still being carried out. It would be missed or not
  // recognised otherwise.
  Advise(reader);
  m_running = reader;
  m_starting = true;
  m_endedEarly.reset();
  // The start asks the reader for its layout first, which may wait on the line: on the worker.
  CReaderInfo* target = &record;
  const SHORT layout = static_cast<SHORT>(m_target);
  const VARIANT_BOOL restore = m_restore ? VARIANT_TRUE : VARIANT_FALSE;
  const bool started = m_call->Start(
      [this, target, backup, reader, layout, restore]() -> quarn::shell::CBackgroundCall::Done {
        const HRESULT hr = reader->SetFileSystem(layout, VARIANT_TRUE, restore);
        return [this, target, backup, hr] { ChangeStarted(*target, backup, hr); };
      });
  if (!started)
    ChangeStarted(record, backup, E_FAIL);
}

// S_OK means the change is under way and its finish event will go on with the chain. S_FALSE means
// there was nothing to change and counts as success; other results count as failure. In both of
// these cases no event is awaited, so the chain goes on from here.
void CWizPageConfigFileSystem::ChangeStarted(CReaderInfo& record, const QString& backup, HRESULT hr)
{
  m_starting = false;
  const int row = RowOf(record.GetSerialNumber());
  if (hr == S_OK) {
    m_runningBackup = backup;
    SetRow(row, kConfigFileSystemChanging, -1);
    m_list->SetItemMode(row, kRowModeProgress);
    m_list->scrollTo(m_model->index(row, 0));
    // The change's end may have come before its start returned.
    if (const std::optional<HRESULT> ended = std::exchange(m_endedEarly, std::nullopt); ended && m_running)
      ChangeEnded(*ended);
    return;
  }
  // Refused at once (or not saved): the reader is as it was.
  if (m_running) {
    Unadvise(m_running);
    m_running.Release();
  }
  m_endedEarly.reset();
  // The reader still holds its data, so the backup is not needed even when the start failed.
  DropBackup(backup);
  if (hr == S_FALSE) {
    ReaderDone(row, false, kFileSystemCorrect);
  } else {
    ReaderDone(row, true, kFileSystemError);
    m_failedNames << QString::fromStdU16String(record.GetName());
    m_failed.push_back(record.GetSerialNumber());
  }
  ChangeNext();
}

void CWizPageConfigFileSystem::ReaderDone(int row, bool failed, UINT text)
{
  if (row < 0)
    return;
  m_list->SetItemMode(row, kRowModeNone);
  SetRow(row, text, failed ? kStateImageFailure : kStateImageSuccess);
}

// Shows the progress of a file-system change in the reader's row. Events of other processes are
// answered with S_OK and otherwise ignored.
HRESULT CWizPageConfigFileSystem::OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType,
                                                const VARIANT& info)
{
  CComQIPtr<IProximityReader> reader(source);
  LONG serial = 0;
  if (type != ptSettingFileSystem || !reader || FAILED(reader->get_SerialNumber(&serial)))
    return S_OK;
  ShowFileSystemStep(m_list, m_model, RowOf(serial), subType, info);
  return S_OK;
}

HRESULT CWizPageConfigFileSystem::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  // The source may be another interface pointer of the same object, so the COM identities are
  // compared and not the pointers.
  if (type != ptSettingFileSystem || !m_running || ComIdentity(source) != ComIdentity(m_running))
    return S_OK;
  if (m_starting) {
    m_endedEarly = result;  // handled once the start has returned
    return S_OK;
  }
  ChangeEnded(result);
  return S_OK;
}

// Ends the change of the running reader, called from the finish event or, when that came early,
// from ChangeStarted.
void CWizPageConfigFileSystem::ChangeEnded(HRESULT result)
{
  CComPtr<IProximityReader> reader = m_running;
  // Cleared first, so that a repeated finish event finds no running reader and is ignored; the
  // local pointer keeps the reader for the steps below.
  m_running.Release();
  Unadvise(reader);
  LONG serial = 0;
  reader->get_SerialNumber(&serial);
  const bool failed = result != S_OK;
  ReaderDone(RowOf(serial), failed, failed ? kFileSystemError : kFileSystemFinished);
  // After a failure the reader may have lost its data, so the backup is kept and named in the
  // closing message. After a success it has served its purpose and is dropped.
  if (failed) {
    if (!m_runningBackup.isEmpty())
      m_keptBackups << m_runningBackup;
    // The name its record holds: a reader without a name would be asked for it on the line.
    const CReaderInfo* record = m_selected.get();
    while (record && record->GetSerialNumber() != serial)
      record = record->GetNext();
    m_failedNames << (record ? QString::fromStdU16String(record->GetName()) : QString());
    m_failed.push_back(serial);
  } else {
    DropBackup(m_runningBackup);
  }
  m_runningBackup.clear();
  if (m_context.options && m_context.options->SynchronizeClockAfterReset) {
    // The clock is set after a pause and on the worker, also when the change failed. The next
    // reader waits for it, because both use the same m_call.
    m_pause.Start(kClockPauseMs, [this, reader] {
      const bool started = m_call->Start([this, reader]() -> quarn::shell::CBackgroundCall::Done {
        SynchronizeReaderClock(reader);
        return [this] { ChangeNext(); };
      });
      if (!started)
        ChangeNext();
    });
    return;
  }
  ChangeNext();
}

// Ends the chain: failures are told in one message for all readers, not one by one. Then the page
// counts as done and the sheet is released, so the next Next goes on to the removal of the failed
// readers.
void CWizPageConfigFileSystem::FinishChange()
{
  m_changing = false;
  if (!m_failed.empty()) {
    QString names;
    for (const QString& name : m_failedNames)
      names += QStringLiteral("- %1\n").arg(name);
    names.truncate(kFailedTextChars - 1);
    QString text = ResourceString(kConfigFileSystemFailed, names.toStdU16String());
    if (const QString kept = KeptBackupsText(m_keptBackups); !kept.isEmpty())
      text += QStringLiteral("\n\n") + kept;
    Message(kConfigFileSystemFailed, text, MessageButtons::Ok);
  }
  m_done = true;
  m_status->setText(ResourceString(kConfigFileSystemChanged));
  EnableSheetClose(true);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
}
