/*
 * Brings the time schemes of each listed reader up to date, one reader after the other. Next
 * starts Update, which collects the targets; UpdateNext then reads a reader's schemes, ReadGroups
 * its user groups, WriteSchemes writes, and ReaderWritten moves m_next on and calls UpdateNext
 * again until FinishUpdate. Each step gives its reader calls to OnWorker, and the function these
 * return starts the next step, so two steps never overlap. m_updating and m_done decide what a
 * press of Next does.
 */
#include "WizPageConfigUpdateSchemes.h"

#include "gui/wizards/WizardTextIds.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/PageUploadProgress.h"
#include "gui/wizards/PropertySheetEx.h"

#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/startup/AppContext.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QVBoxLayout>

#include <utility>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::kImageFailure;
using config_pages::kImageReader;
using config_pages::kImageSuccess;
using config_pages::kModeNone;
using config_pages::kModeProgress;

namespace {

}  // namespace

CWizPageConfigUpdateSchemes::CWizPageConfigUpdateSchemes(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kUpdateSchemesPage, context, store)
{
  SetHeaderTitle(ResourceString(kConfigTitleUpdate));
  SetHeaderSubTitle(ResourceString(kConfigSubTitleUpdate));
}

CWizPageConfigUpdateSchemes::~CWizPageConfigUpdateSchemes()
{
  // The sinks go first, so that reader events no longer reach the page; the call is then handed
  // over, because its work may still be waiting on the line.
  UnadviseAll();
  quarn::shell::CBackgroundCall::Leave(std::move(m_call));
}

void CWizPageConfigUpdateSchemes::OnInitPage()
{
  m_images = ReaderProgressImages();
  m_rows = new QStandardItemModel(0, 3, this);
  m_list = new CProgressListViewCtrl(this);
  m_list->setObjectName(QStringLiteral("readerList"));
  m_list->setModel(m_rows);
  SetUpReaderProgressList(*m_list, *m_rows, {{kColumnReader, 18}, {kColumnComment, 36}, {kProgress, 0}});
  m_status = new QLabel(ResourceString(kConfigUpdatePressNext), this);
  m_status->setObjectName(QStringLiteral("statusText"));
  m_status->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_status);
  m_schemes = LoadTimeSchemeList(true);
  EnableSheetClose(true);
}

CWizardValueStore::ReaderList CWizPageConfigUpdateSchemes::Readers() const
{
  return GetReaderList(SimpleRun() ? u"NewReaders" : u"FoundReaders");
}

int CWizPageConfigUpdateSchemes::OnSetActive()
{
  EnableSheetClose(true);
  if (!ConfigBool(u"UseTimeSchemes"))
    return kFinishPage;
  const CWizardValueStore::ReaderList readers = Readers();
  if (!readers) {
    SetBool(u"ShowUpdateSchemesPage", false);
    return kFinishPage;
  }
  SetBool(u"ShowUpdateSchemesPage", true);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  // After a finished update the rows keep their results when the page is entered again; the
  // rebuild below would wipe them.
  if (m_done)
    return 0;
  m_rows->removeRows(0, m_rows->rowCount());
  for (const CReaderInfo* record = readers.get(); record; record = record->GetNext()) {
    auto* name = new QStandardItem(QString::fromStdU16String(record->GetName()));
    name->setData(static_cast<int>(record->GetSerialNumber()), Qt::UserRole);
    if (kImageReader < m_images.size())
      name->setIcon(m_images[kImageReader]);
    m_rows->appendRow({name, new QStandardItem(ResourceString(kConfigReadyToCheck)), new QStandardItem});
    const int row = m_rows->rowCount() - 1;
    m_list->SetItemMode(row, kModeNone);
    m_list->SetItemRange(row, 0, 100);
  }
  return 0;
}

int CWizPageConfigUpdateSchemes::OnWizardNext()
{
  // The first Next starts the update and stays on the page (-1); only a Next after its end leads
  // on to the finish page.
  if (m_done)
    return kFinishPage;
  if (!m_updating)
    Update();
  return -1;
}

int CWizPageConfigUpdateSchemes::OnWizardBack()
{
  // Back leads to the nearest earlier page that was shown. With the file system pages passed over
  // and the firmware pages shown, it is the firmware page.
  if (GetBool(u"ShowFileSystemPages"))
    return kFileSystemPage;
  if (GetBool(u"ShowFirmwarePages"))
    return kSelectFirmwarePage;
  return GetBool(u"ShowTimeSchemePages") ? kTimeSchemesPage : kReadersPage;
}

int CWizPageConfigUpdateSchemes::RowOfSerialNumber(LONG serial) const
{
  // A serial of -1 finds no row, so Update leaves such a record out. With equal numbers the first
  // row wins.
  for (int row = 0; serial != -1 && row < m_rows->rowCount(); ++row)
    if (m_rows->item(row, 0)->data(Qt::UserRole).toInt() == serial)
      return row;
  return -1;
}

int CWizPageConfigUpdateSchemes::RowOf(IProximityReader* reader) const
{
  // COM promises equal pointers for one object only for IUnknown, so both sides are compared by
  // that identity and not by their interface pointers. A null reader matches no row.
  const CComPtr<IUnknown> identity = ComIdentity(reader);
  for (const Target& target : m_targets)
    if (identity && ComIdentity(target.reader) == identity)
      return target.row;
  return -1;
}

void CWizPageConfigUpdateSchemes::OnWorker(quarn::shell::CBackgroundCall::Work work)
{
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>();
  if (m_call->Start(work))
    return;
  // The steps then nest: each returned function starts the next step inside this call, through all
  // the readers, and the page's thread waits meanwhile.
  if (const quarn::shell::CBackgroundCall::Done done = work())  // no worker could be made
    done();
}

void CWizPageConfigUpdateSchemes::Update()
{
  m_updating = true;
  m_failed = false;
  PostWizardButtons(0);
  EnableSheetClose(false);
  if (GetSheet())
    GetSheet()->setCursor(Qt::BusyCursor);
  m_status->setText(ResourceString(kUpdating));
  // The rows are found by the records' serial numbers: no reader is asked for its own.
  m_targets.clear();
  const CWizardValueStore::ReaderList readers = Readers();
  for (const CReaderInfo* record = readers.get(); record; record = record->GetNext()) {
    const int row = RowOfSerialNumber(record->GetSerialNumber());
    if (record->GetReader() && row >= 0)
      m_targets.push_back({record->GetReader(), row});
  }
  m_next = 0;
  UpdateNext();
}

void CWizPageConfigUpdateSchemes::UpdateNext()
{
  // Also reached at once when Update found no target.
  if (m_next >= m_targets.size()) {
    FinishUpdate();
    return;
  }
  const Target target = m_targets[m_next];
  m_list->SetItemMode(target.row, kModeProgress);
  m_list->SetItemRange(target.row, 0, 30);
  m_rows->item(target.row, 1)->setText(ResourceString(kConfigUpdateCollecting));
  m_list->scrollTo(m_rows->index(target.row, 0));
  // Reading them brings the reader object's schemes and groups up to date before writing.
  Advise(target.reader);
  const CComPtr<IProximityReader> reader = target.reader;
  // The collection itself is not used, and a failed read does not stop the update. Without a user
  // database ReadGroups goes straight on to the writing.
  OnWorker([this, target, reader]() -> quarn::shell::CBackgroundCall::Done {
    CComPtr<ICollection> schemes;
    reader->get_TimeSchemes(&schemes);
    CComPtr<IUserDatabase> users;
    if (FAILED(reader->get_UserDatabase(&users)))
      users.Release();
    return [this, target, users] {
      Unadvise(target.reader);
      ReadGroups(target, users);
    };
  });
}

void CWizPageConfigUpdateSchemes::ReadGroups(const Target& target, CComPtr<IUserDatabase> users)
{
  if (!users) {
    WriteSchemes(target);
    return;
  }
  // Group reports come from the database and not from the reader, so it needs a sink of its own,
  // taken off again before the writing starts.
  Advise(users);
  OnWorker([this, target, users]() -> quarn::shell::CBackgroundCall::Done {
    CComPtr<ICollection> groups;
    users->get_UserGroups(&groups);
    return [this, target, users] {
      Unadvise(users);
      WriteSchemes(target);
    };
  });
}

void CWizPageConfigUpdateSchemes::WriteSchemes(const Target& target)
{
  m_rows->item(target.row, 1)->setText(ResourceString(kConfigUpdateWriting));
  m_list->SetItemRange(target.row, 0, CTimeSchemeInfo::kMaxSchemes - 2);
  // The row follows the writes as they go; a report that comes after the page went is dropped.
  const QPointer<CWizPageConfigUpdateSchemes> page(this);
  const int row = target.row;
  const auto written = [page, row](SHORT id) {
    // This runs on the worker, where the page may vanish at any moment. The receiver is therefore
    // the application object, and the pointer is tested only on the GUI thread, where the page is
    // also destroyed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [page, row, id] {
          if (page)
            page->m_list->SetItemPos(row, id);
        },
        Qt::QueuedConnection);
  };
  // The worker holds its own references, so the schemes and the reader outlive the page if it goes
  // during the writes.
  const std::shared_ptr<CTimeSchemeInfo> schemes = m_schemes;
  const CComPtr<IProximityReader> reader = target.reader;
  OnWorker([this, target, schemes, reader, written]() -> quarn::shell::CBackgroundCall::Done {
    bool all = schemes != nullptr;
    // A refused write does not end the loop: if only scheme 3 is refused, the others are still
    // written and the reader counts as failed. Without a loaded list nothing is written and the
    // result is false.
    for (SHORT id = 0; id < CTimeSchemeInfo::kMaxSchemes; ++id) {
      if (schemes && !schemes->WriteToReader(id, reader, false, false, 0))
        all = false;
      written(id);
    }
    return [this, target, all] { ReaderWritten(target, all); };
  });
}

void CWizPageConfigUpdateSchemes::ReaderWritten(const Target& target, bool written)
{
  m_list->SetItemMode(target.row, kModeNone);
  m_rows->item(target.row, 1)->setText(ResourceString(written ? kConfigUpdateWrittenOne : kConfigUpdateNotWrittenOne));
  const int image = written ? kImageSuccess : kImageFailure;
  if (image < m_images.size())
    m_rows->item(target.row, 0)->setIcon(m_images[image]);
  // One failure stays: results of true, false, true leave m_failed set for the closing text.
  m_failed = m_failed || !written;
  ++m_next;
  UpdateNext();
}

void CWizPageConfigUpdateSchemes::FinishUpdate()
{
  m_updating = false;
  // Nothing sets this back, so a page object runs its update once.
  m_done = true;
  m_status->setText(ResourceString(m_failed ? kConfigUpdateNotWrittenAll : kConfigUpdateWrittenAll));
  if (GetSheet())
    GetSheet()->unsetCursor();
  EnableSheetClose(true);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
}

HRESULT CWizPageConfigUpdateSchemes::OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType,
                                                   const VARIANT& info)
{
  // A sub type with any bit of 0xF00F set is passed over: 0x0100 goes on, 0x0101 does not.
  if ((subType & 0xF00F) != 0 || (type != ptCollectingTimeSchemes && type != ptCollectingUserGroups))
    return S_OK;
  CComPtr<IProximityReader> reader;
  if (type == ptCollectingTimeSchemes) {
    CComQIPtr<IProximityReader> own(source);
    reader = own;
  } else if (CComQIPtr<IUserDatabase> users(source); users) {
    users->get_Reader(&reader);
  }
  const int row = RowOf(reader);
  // Schemes and groups share one bar with the range 0 to 30 that UpdateNext set: a value of 5
  // gives position 5 for schemes and 21 for groups. Readers outside the update have no row and are
  // ignored.
  if (row >= 0)
    m_list->SetItemPos(row, IntegerOf(info) + (type == ptCollectingUserGroups ? 16 : 0));
  return S_OK;
}
