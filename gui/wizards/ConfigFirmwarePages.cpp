/*
 * Implements two wizard pages: one lists the found readers with their firmware versions and lets
 * the operator tick readers and choose a package, the other writes the time schemes to the readers
 * one after another. The pages pass data through the value store: reader lists, the package path
 * and the flags that tell Back which pages were shown. Reader commands go to a worker as closures,
 * and each returns a second closure that updates the widgets. On the first page Next depends on
 * the ticks, the file and the versions read; on the second the first Next starts the update and a
 * later one leaves.
 */
#include "ConfigFirmwarePages.h"

#include "DialogText.h"
#include "FirmwareFile.h"
#include "PageUploadProgress.h"
#include "PageUserShared.h"
#include "PropertySheetEx.h"

#include "gui/controls/ListColumns.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/TimeSchemeInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

using quarn::shell::ResourceString;
using namespace config_wizard;

namespace {

constexpr const char16_t* kConfigKey = CWizardValueStore::kConfigurationKey;

constexpr UINT kTextReader = 7010;
constexpr UINT kTextAddress = 7001;
constexpr UINT kTextSerial = 7043;
constexpr UINT kTextComment = 7020;
constexpr UINT kTextPackages = 7028;
constexpr UINT kTextProgress = 8602;
constexpr UINT kTextUpdating = 10029;
constexpr UINT kTitleFirmware = 10032;
constexpr UINT kSubTitleFirmware = 10033;
constexpr UINT kTextFirmwareVersion = 10034;
constexpr UINT kTextHeaderTimeSchemes = 10035;
constexpr UINT kTextHeaderNoTimeSchemes = 10036;
constexpr UINT kTitleUpdate = 10039;
constexpr UINT kSubTitleUpdate = 10040;
constexpr UINT kTextPressNext = 10041;
constexpr UINT kTextReadyToCheck = 10042;
constexpr UINT kTextCollecting = 10044;
constexpr UINT kTextWriting = 10045;
constexpr UINT kTextWrittenOne = 10046;
constexpr UINT kTextWrittenAll = 10047;
constexpr UINT kTextSelectAll = 10050;
constexpr UINT kTextDeselectAll = 10051;
constexpr UINT kTextNotCorrectFile = 10054;
constexpr UINT kTextNotWrittenOne = 13250;
constexpr UINT kTextNotWrittenAll = 13251;
constexpr UINT kTextReadingReaders = 13890;

// Positions in the list that ReaderProgressImages returns. Each use compares the position with the
// list's size first, so a shorter list leaves a row's icon as it is instead of reading past the
// end.
constexpr int kImageSuccess = 0;
constexpr int kImageFailure = 1;
constexpr int kImageReader = 4;
constexpr int kModeNone = 1;
constexpr int kModeProgress = 2;
constexpr int kMaxPathChars = 2048;

// The version is a number in hundredths: 125 becomes "1.25" and 105 becomes "1.05". The remainder
// is padded to two digits, otherwise 105 would read as "1.5".
QString VersionText(LONG version)
{
  return QString::asprintf("%ld.%02ld", static_cast<long>(version / 100), static_cast<long>(version % 100));
}

// Compares serial numbers, not pointers, because the stored selection holds copies of the records.
// A null list holds nothing.
bool ListHolds(const CReaderInfo* list, LONG serialNumber)
{
  for (; list; list = list->GetNext())
    if (list->GetSerialNumber() == serialNumber)
      return true;
  return false;
}

}  // namespace

// ---- firmware selection --------------------------------------------------------------------

CWizPageConfigSelectFirmware::CWizPageConfigSelectFirmware(quarn::shell::AppContext& context,
                                                           CWizardValueStore* store)
  : CConfigPageBase(kSelectFirmwarePage, context, store),
    m_folder(QCoreApplication::applicationDirPath() + QStringLiteral("/Firmware"))
{
  SetHeaderTitle(ResourceString(kTitleFirmware));
  SetHeaderSubTitle(ResourceString(kSubTitleFirmware));
}

CWizPageConfigSelectFirmware::~CWizPageConfigSelectFirmware() = default;

void CWizPageConfigSelectFirmware::OnInitPage()
{
  m_images = ReaderProgressImages();
  m_header = new QLabel(this);
  m_header->setObjectName(QStringLiteral("headerText"));
  m_header->setWordWrap(true);
  m_rows = new QStandardItemModel(0, 4, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(kTextReader), ResourceString(kTextAddress),
                                     ResourceString(kTextSerial), ResourceString(kTextFirmwareVersion)});
  m_list = userwizard::MakeList("readerList", m_rows, this);
  m_list->setIconSize(QSize(16, 16));
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  const int em = fontMetrics().averageCharWidth();
  m_list->setColumnWidth(0, em * 20);
  m_list->setColumnWidth(1, em * 9);
  m_list->setColumnWidth(2, em * 17);
  FitListColumns(m_list);
  // Ticks live in column 0. While m_changing is set the page itself alters the rows, and the rule
  // must not run on a half-built list.
  connect(m_rows, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
    if (!m_changing && item->column() == 0)
      ApplyNextRule();
  });
  connect(m_list, &QWidget::customContextMenuRequested, this, &CWizPageConfigSelectFirmware::ShowMenu);

  auto* fileLabel = new QLabel(DialogText(kSelectFirmwarePage, 3125), this);
  m_file = new QLineEdit(this);
  m_file->setObjectName(QStringLiteral("firmwareFile"));
  fileLabel->setBuddy(m_file);
  auto* browse = new QPushButton(DialogText(kSelectFirmwarePage, 3126), this);
  browse->setObjectName(QStringLiteral("browseButton"));
  connect(browse, &QPushButton::clicked, this, &CWizPageConfigSelectFirmware::Browse);
  m_version = new QLabel(this);
  m_version->setObjectName(QStringLiteral("versionText"));

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(m_file, 1);
  fileRow->addWidget(browse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_header);
  layout->addWidget(m_list, 1);
  layout->addWidget(fileLabel);
  layout->addLayout(fileRow);
  layout->addWidget(m_version);

  const QString stored = GetString(u"OSFilename", kConfigKey);
  // A stored path wins over the search in the firmware folder. The text is set before textChanged
  // is connected, so the explicit CheckFile below is the one check of this first value.
  m_file->setText(stored.isEmpty() ? FindPackage() : stored);
  connect(m_file, &QLineEdit::textChanged, this, &CWizPageConfigSelectFirmware::CheckFile);
  CheckFile();
  EnableSheetClose(true);
}

// Picks the package with the highest version. The names come sorted and the comparison is strict,
// so of versions 805, 812 and 812 the second file wins and the third does not replace it. The
// result is empty when no file reads above -1.
QString CWizPageConfigSelectFirmware::FindPackage() const
{
  QString best;
  int bestVersion = -1;
  const QDir folder(m_folder);
  const QStringList names = folder.entryList({QStringLiteral("*.frm")}, QDir::Files, QDir::Name);
  for (const QString& name : names) {
    const QString path = folder.filePath(name);
    const int version = ReadFirmwareVersion(path);
    if (version > bestVersion) {
      bestVersion = version;
      best = path;
    }
  }
  return best;
}

// A result of 0 shows this page, a page id sends the wizard there instead. Read runs at each
// showing, so the rows follow what the readers and the stored selection hold now.
int CWizPageConfigSelectFirmware::OnSetActive()
{
  EnableSheetClose(true);
  if (!InstallerLogon()) {
    // Past the upload and the file-system pages: Back and the finish page then skip them too.
    SetBool(u"ShowFirmwarePages", false);
    SetBool(u"ShowFileSystemPages", false);
    return kUpdateSchemesPage;
  }
  SetBool(u"ShowFirmwarePages", true);
  Read();
  return 0;
}

// Works in three steps: it notes here what each record lacks, asks the readers on the worker, and
// then enters the answers into the records and refills the rows. Next stays off until that last
// step.
void CWizPageConfigSelectFirmware::Read()
{
  if (!m_read.Begin())
    return;  // the running read's result is read again
  // Nothing to choose from until the versions are read.
  m_changing = true;
  m_rows->removeRows(0, m_rows->rowCount());
  m_changing = false;
  // The rows carried raw pointers to these records, so the list is let go only after the rows are
  // removed.
  m_found.reset();
  m_list->setEnabled(false);
  m_list->setCursor(Qt::BusyCursor);
  m_header->setText(ResourceString(kTextReadingReaders));
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK);

  // After an upload in this run the readers tell their versions again; otherwise only the
  // versions the records do not know are asked for.
  struct Ask {
    CComPtr<IProximityReader> reader;
    LONG firmware;  // as the record knows it; -1 asks the reader
    bool os;        // asks the reader for its operating-system version when it is shown
  };
  const CWizardValueStore::ReaderList found = GetReaderList(u"FoundReaders");
  // OnWizardNext stores a list only when something was ticked, and that list serves as the sign
  // here.
  const bool reread = static_cast<bool>(GetReaderList(u"SelectedReaders"));
  std::vector<Ask> asks;
  // Each record gets an entry, even one without a reader object, because the answers are matched
  // to the records by position.
  for (CReaderInfo* record = found.get(); record; record = record->GetNext())
    asks.push_back({record->GetReader(), reread ? -1 : record->GetVersion(vtFirmware),
                    reread || record->GetVersion(vtOS) < 0});
  const auto read = [asks] {
    std::vector<std::pair<std::optional<LONG>, std::optional<LONG>>> versions;
    for (const Ask& ask : asks) {
      std::optional<LONG> firmware = ask.firmware >= 0 ? std::optional<LONG>(ask.firmware) : std::nullopt;
      std::optional<LONG> os;
      SHORT version = 0;
      // Only the low byte counts, which keeps a version within 0 to 255: a SHORT of -128 becomes
      // 128. Negative values thus remain free to mean unknown.
      if (ask.reader && !firmware && SUCCEEDED(ask.reader->GetVersion(vtFirmware, &version)))
        firmware = version & 0xFF;
      // A firmware version that stayed unknown counts as 0 in this comparison, so such a reader is
      // normally not asked a second question.
      if (ask.reader && ask.os && firmware.value_or(0) >= kOSVersionShownFrom &&
          SUCCEEDED(ask.reader->GetVersion(vtOS, &version)))
        os = version & 0xFF;
      versions.emplace_back(firmware, os);
    }
    return versions;
  };
  m_read.Run(
    [this, read, found]() -> quarn::shell::CBackgroundCall::Done {
      const auto versions = read();
      return [this, found, versions] {
        // Walks the records and the answers in step; the captured list keeps the records alive
        // until then. A record whose reader did not tell its firmware keeps both versions it had.
        size_t position = 0;
        for (CReaderInfo* record = found.get(); record && position < versions.size(); record = record->GetNext(), ++position)
          if (const auto& [firmware, os] = versions[position]; firmware) {
            record->SetVersion(vtFirmware, *firmware);
            if (os)
              record->SetVersion(vtOS, *os);
          }
        // The rows come first, since CheckFile ends in the Next rule, which counts their ticks.
        Fill(found);
        CheckFile();
      };
    },
    [this] { Read(); });
}

// The pointer is the one Fill stored in column 0. It is good only while m_found holds the list,
// and the row must exist, as the item is not tested for null.
CReaderInfo* CWizPageConfigSelectFirmware::RecordOf(int row) const
{
  return static_cast<CReaderInfo*>(m_rows->item(row, 0)->data(Qt::UserRole).value<void*>());
}

bool CWizPageConfigSelectFirmware::IsChecked(int row) const
{
  return m_rows->item(row, 0)->checkState() == Qt::Checked;
}

// Rebuilds the rows from the records and restores the ticks from the stored selection, so an
// operator who comes back finds the earlier choice.
void CWizPageConfigSelectFirmware::Fill(const CWizardValueStore::ReaderList& found)
{
  m_changing = true;
  m_rows->removeRows(0, m_rows->rowCount());
  m_list->setEnabled(true);
  m_list->unsetCursor();
  // Keeps the records alive for as long as the rows point to them.
  m_found = found;
  const CWizardValueStore::ReaderList selected = GetReaderList(u"SelectedReaders");
  for (CReaderInfo* record = m_found.get(); record; record = record->GetNext()) {
    // A version the reader did not tell is left out, never shown as 0.
    const LONG firmware = record->GetVersion(vtFirmware);
    const LONG os = record->GetVersion(vtOS);
    QString version;
    if (firmware >= 0)
      version = VersionText(firmware);
    // The operating-system version is appended only from kOSVersionShownFrom on. If 125 reaches
    // that limit, firmware 125 with system version 7 reads "1.25 - 7".
    if (firmware >= kOSVersionShownFrom && os >= 0)
      version = QStringLiteral("%1 - %2").arg(version).arg(os);
    auto* name = new QStandardItem(QString::fromStdU16String(record->GetName()));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    name->setCheckState(ListHolds(selected.get(), record->GetSerialNumber()) ? Qt::Checked : Qt::Unchecked);
    name->setData(QVariant::fromValue(static_cast<void*>(record)), Qt::UserRole);
    if (kImageReader < m_images.size())
      name->setIcon(m_images[kImageReader]);
    // The serial number is shown unsigned, in hexadecimal with at least eight digits: 6699 appears
    // as 00001A2B.
    m_rows->appendRow({name, new QStandardItem(QString::number(record->GetNetworkAddress())),
                       new QStandardItem(QString::asprintf("%08lX", static_cast<unsigned long>(
                                                                        static_cast<ULONG>(record->GetSerialNumber())))),
                       new QStandardItem(version)});
  }
  m_changing = false;
  // Chosen after the rows are built, because MissesRequiredReader looks at their ticks.
  m_header->setText(ResourceString(ConfigBool(u"UseTimeSchemes") && MissesRequiredReader() ? kTextHeaderTimeSchemes
                                                                                             : kTextHeaderNoTimeSchemes));
}

// With time schemes in use, each reader must either run at least kTimeSchemeFirmware or be ticked
// for the upload. An unticked reader without a reader object counts as missing, whatever version
// its record holds. Without time schemes no reader is required.
bool CWizPageConfigSelectFirmware::MissesRequiredReader() const
{
  if (!ConfigBool(u"UseTimeSchemes"))
    return false;
  for (int row = 0; row < m_rows->rowCount(); ++row) {
    const CReaderInfo* record = RecordOf(row);
    if (!IsChecked(row) && (!record->GetReader() || record->GetVersion(vtFirmware) < kTimeSchemeFirmware))
      return true;
  }
  return false;
}

// Keeps the package's version in m_fileVersion, which the Next rule and OnWizardNext compare with
// kTimeSchemeFirmware. It is also called after the rows change, to apply that rule again.
void CWizPageConfigSelectFirmware::CheckFile()
{
  m_fileVersion = ReadFirmwareVersion(m_file->text().left(260));
  if (m_fileVersion < 1)
    m_version->setText(ResourceString(kTextNotCorrectFile));
  else
    m_version->setText(QStringLiteral("%1: %2.%3")
                         .arg(ResourceString(kTextFirmwareVersion))
                         .arg(m_fileVersion / 100)
                         .arg(m_fileVersion % 100));
  ApplyNextRule();
}

// Offers Next only when the versions are read, no required reader is left out, and the package is
// new enough for the ticked readers. One ticked reader with a package below kTimeSchemeFirmware
// turns Next off; removing that tick turns it on again, unless the time schemes require that
// reader.
void CWizPageConfigSelectFirmware::ApplyNextRule()
{
  bool anyChecked = false;
  for (int row = 0; row < m_rows->rowCount(); ++row)
    anyChecked = anyChecked || IsChecked(row);
  // Nothing ticked needs no package: a run whose readers are all up to date goes on. Nothing
  // goes on before the versions are read.
  const bool ready =
    !IsReading() && (!anyChecked || m_fileVersion >= kTimeSchemeFirmware) && !MissesRequiredReader();
  PostWizardButtons(ready ? CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT
                          : CPropertySheetEx::PSWIZB_BACK);
}

// The flag holds back the rule for the single ticks, so it runs once at the end over the final
// state and not once per row.
void CWizPageConfigSelectFirmware::CheckAll(bool check)
{
  m_changing = true;
  for (int row = 0; row < m_rows->rowCount(); ++row)
    m_rows->item(row, 0)->setCheckState(check ? Qt::Checked : Qt::Unchecked);
  m_changing = false;
  CheckFile();
}

void CWizPageConfigSelectFirmware::ShowMenu(const QPoint& at)
{
  if (ConfigBool(u"UseTimeSchemes"))
    return;
  QMenu menu(this);
  QAction* all = menu.addAction(ResourceString(kTextSelectAll));
  QAction* none = menu.addAction(ResourceString(kTextDeselectAll));
  // The result is null when the menu is closed without a choice; it then equals neither action and
  // the ticks stay.
  QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(at));
  if (chosen == all || chosen == none)
    CheckAll(chosen == all);
}

void CWizPageConfigSelectFirmware::Browse()
{
  if (!m_context.fileDialog)
    return;
  quarn::shell::FileDialogRequest request;
  request.kind = quarn::shell::FileDialogRequest::Kind::Open;
  request.defaultSuffix = QStringLiteral("frm");
  request.filters = quarn::shell::FilterListFromText(ResourceString(kTextPackages));
  request.fileName = m_file->text();
  request.confirmOverwrite = false;
  // A cancelled dialog gives no value and leaves the field as it was.
  if (auto chosen = m_context.fileDialog->Run(this, request))
    m_file->setText(chosen->path);  // checked by the edit's change
}

// A result of -1 keeps the wizard on this page. Otherwise the ticked records are stored as copies
// in one linked list, in row order.
int CWizPageConfigSelectFirmware::OnWizardNext()
{
  if (IsReading())
    return -1;
  // A file that cannot be uploaded is not kept for the next run.
  if (m_fileVersion >= kTimeSchemeFirmware)
    SetString(u"OSFilename", m_file->text().left(kMaxPathChars), kConfigKey);
  SetBool(u"UploadOSQAP", false);
  CWizardValueStore::ReaderList selected;
  for (int row = 0; row < m_rows->rowCount(); ++row) {
    if (!IsChecked(row))
      continue;
    auto copy = std::make_unique<CReaderInfo>();
    copy->CopyFrom(*RecordOf(row), false);
    // The first copy becomes the head that the shared pointer owns; later copies are appended to
    // it.
    if (!selected)
      selected = std::shared_ptr<CReaderInfo>(copy.release());
    else
      selected->Append(std::move(copy));
  }
  // Stored even when nothing is ticked: the null list replaces an earlier selection, so removing
  // all ticks after coming back takes effect.
  SetReaderList(u"SelectedReaders", selected);
  return 0;
}

int CWizPageConfigSelectFirmware::OnWizardBack()
{
  return GetBool(u"ShowTimeSchemePages") ? kTimeSchemesPage : kReadersPage;
}

// ---- time-scheme update --------------------------------------------------------------------

CWizPageConfigUpdateSchemes::CWizPageConfigUpdateSchemes(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kUpdateSchemesPage, context, store)
{
  SetHeaderTitle(ResourceString(kTitleUpdate));
  SetHeaderSubTitle(ResourceString(kSubTitleUpdate));
}

// The event connections are cut before the background call is handed over, so no process event
// reaches a page that is being destroyed.
CWizPageConfigUpdateSchemes::~CWizPageConfigUpdateSchemes()
{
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
  SetUpReaderProgressList(*m_list, *m_rows, {{kTextReader, 18}, {kTextComment, 36}, {kTextProgress, 0}});
  m_status = new QLabel(ResourceString(kTextPressNext), this);
  m_status->setObjectName(QStringLiteral("statusText"));
  m_status->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_status);
  m_schemes = LoadTimeSchemeList(true);
  EnableSheetClose(true);
}

// A simple run updates just the new readers, other runs take all that were found. The result is
// null when there are none.
CWizardValueStore::ReaderList CWizPageConfigUpdateSchemes::Readers() const
{
  return GetReaderList(SimpleRun() ? u"NewReaders" : u"FoundReaders");
}

// Goes straight to the finish page when time schemes are not used or there is no reader to write
// to. The flag stored on the way records whether this page was shown.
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
  // After a finished update the rows stay as they are, with each reader's outcome. Before that
  // they are rebuilt on each visit, as the reader list may have changed.
  if (m_done)
    return 0;
  m_rows->removeRows(0, m_rows->rowCount());
  for (const CReaderInfo* record = readers.get(); record; record = record->GetNext()) {
    auto* name = new QStandardItem(QString::fromStdU16String(record->GetName()));
    // The serial number is the key by which Update finds the row again.
    name->setData(static_cast<int>(record->GetSerialNumber()), Qt::UserRole);
    if (kImageReader < m_images.size())
      name->setIcon(m_images[kImageReader]);
    m_rows->appendRow({name, new QStandardItem(ResourceString(kTextReadyToCheck)), new QStandardItem});
    const int row = m_rows->rowCount() - 1;
    m_list->SetItemMode(row, kModeNone);
    m_list->SetItemRange(row, 0, 100);
  }
  return 0;
}

// The first Next starts the update and stays here, further presses are ignored while it runs, and
// once it is done Next leads to the finish page.
int CWizPageConfigUpdateSchemes::OnWizardNext()
{
  if (m_done)
    return kFinishPage;
  if (!m_updating)
    Update();
  return -1;
}

// Tests the flags from the nearest earlier page to the farthest, so Back lands on the last page
// that was shown.
int CWizPageConfigUpdateSchemes::OnWizardBack()
{
  if (GetBool(u"ShowFileSystemPages"))
    return kFileSystemPage;
  if (GetBool(u"ShowFirmwarePages"))
    return kSelectFirmwarePage;
  return GetBool(u"ShowTimeSchemePages") ? kTimeSchemesPage : kReadersPage;
}

// A serial number of -1 matches no row, not even one that carries the same value. The result is -1
// when nothing is found.
int CWizPageConfigUpdateSchemes::RowOfSerialNumber(LONG serial) const
{
  for (int row = 0; serial != -1 && row < m_rows->rowCount(); ++row)
    if (m_rows->item(row, 0)->data(Qt::UserRole).toInt() == serial)
      return row;
  return -1;
}

// Compares the COM identities, because two interface pointers to the same object may differ. A
// null reader has no identity and gives -1.
int CWizPageConfigUpdateSchemes::RowOf(IProximityReader* reader) const
{
  const CComPtr<IUnknown> identity = ComIdentity(reader);
  for (const Target& target : m_targets)
    if (identity && ComIdentity(target.reader) == identity)
      return target.row;
  return -1;
}

// Runs one step of the update. When no worker starts, the step and its closing part run at once on
// the calling thread, so the chain still reaches FinishUpdate, though the window stands still
// meanwhile.
void CWizPageConfigUpdateSchemes::OnWorker(quarn::shell::CBackgroundCall::Work work)
{
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>();
  if (m_call->Start(work))
    return;
  if (const quarn::shell::CBackgroundCall::Done done = work())  // no worker could be made
    done();
}

// Takes away the buttons and the close box for the whole run; FinishUpdate gives them back, so
// each path through the chain must end there.
void CWizPageConfigUpdateSchemes::Update()
{
  m_updating = true;
  m_failed = false;
  PostWizardButtons(0);
  EnableSheetClose(false);
  if (GetSheet())
    GetSheet()->setCursor(Qt::BusyCursor);
  m_status->setText(ResourceString(kTextUpdating));
  // The rows are found by the records' serial numbers: no reader is asked for its own.
  m_targets.clear();
  const CWizardValueStore::ReaderList readers = Readers();
  for (const CReaderInfo* record = readers.get(); record; record = record->GetNext()) {
    const int row = RowOfSerialNumber(record->GetSerialNumber());
    // A record without a reader object or without a row is passed over, and its row keeps the
    // ready text.
    if (record->GetReader() && row >= 0)
      m_targets.push_back({record->GetReader(), row});
  }
  m_next = 0;
  UpdateNext();
}

// Handles the readers strictly one at a time: UpdateNext reads the schemes, ReadGroups the user
// groups, WriteSchemes writes, and ReaderWritten raises m_next and comes back here. With no
// targets at all the run finishes at once.
void CWizPageConfigUpdateSchemes::UpdateNext()
{
  if (m_next >= m_targets.size()) {
    FinishUpdate();
    return;
  }
  // A copy, since the closures below still need it after this method has returned.
  const Target target = m_targets[m_next];
  m_list->SetItemMode(target.row, kModeProgress);
  m_list->SetItemRange(target.row, 0, 30);
  m_rows->item(target.row, 1)->setText(ResourceString(kTextCollecting));
  m_list->scrollTo(m_rows->index(target.row, 0));
  // Reading them brings the reader object's schemes and groups up to date before writing.
  Advise(target.reader);
  const CComPtr<IProximityReader> reader = target.reader;
  OnWorker([this, target, reader]() -> quarn::shell::CBackgroundCall::Done {
    CComPtr<ICollection> schemes;
    reader->get_TimeSchemes(&schemes);
    CComPtr<IUserDatabase> users;
    // A null database tells ReadGroups to go on to the writing; the reader is not given up for it.
    if (FAILED(reader->get_UserDatabase(&users)))
      users.Release();
    return [this, target, users] {
      Unadvise(target.reader);
      ReadGroups(target, users);
    };
  });
}

// The user database reports its own progress, so it is advised separately from the reader, and
// only while its groups are read.
void CWizPageConfigUpdateSchemes::ReadGroups(const Target& target, CComPtr<IUserDatabase> users)
{
  if (!users) {
    WriteSchemes(target);
    return;
  }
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
  m_rows->item(target.row, 1)->setText(ResourceString(kTextWriting));
  m_list->SetItemRange(target.row, 0, CTimeSchemeInfo::kMaxSchemes - 2);
  // The row follows the writes as they go; a report that comes after the page went is dropped.
  const QPointer<CWizPageConfigUpdateSchemes> page(this);
  const int row = target.row;
  const auto written = [page, row](SHORT id) {
    // The report is posted to the application object, because the page may be gone by then. The
    // page pointer is tested only when the posted call runs on the application's thread.
    QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [page, row, id] {
        if (page)
          page->m_list->SetItemPos(row, id);
      },
      Qt::QueuedConnection);
  };
  // The worker shares ownership of the schemes, so they stay valid even if the page goes away
  // during the writing.
  const std::shared_ptr<CTimeSchemeInfo> schemes = m_schemes;
  const CComPtr<IProximityReader> reader = target.reader;
  OnWorker([this, target, schemes, reader, written]() -> quarn::shell::CBackgroundCall::Done {
    // Without a scheme list nothing is written, yet the bar still advances and the reader ends as
    // not written.
    bool all = schemes != nullptr;
    for (SHORT id = 0; id < CTimeSchemeInfo::kMaxSchemes; ++id) {
      // One scheme that fails marks the reader as failed, but the remaining schemes are still
      // written.
      if (schemes && !schemes->WriteToReader(id, reader, false, false, 0))
        all = false;
      written(id);
    }
    return [this, target, all] { ReaderWritten(target, all); };
  });
}

// Shows the reader's outcome and starts the next one, also after a failure. m_failed stays set
// once any reader has failed and selects the closing text.
void CWizPageConfigUpdateSchemes::ReaderWritten(const Target& target, bool written)
{
  m_list->SetItemMode(target.row, kModeNone);
  m_rows->item(target.row, 1)->setText(ResourceString(written ? kTextWrittenOne : kTextNotWrittenOne));
  const int image = written ? kImageSuccess : kImageFailure;
  if (image < m_images.size())
    m_rows->item(target.row, 0)->setIcon(m_images[image]);
  m_failed = m_failed || !written;
  ++m_next;
  UpdateNext();
}

// m_done is set after failures too, so Next then leaves the page and does not repeat the update.
void CWizPageConfigUpdateSchemes::FinishUpdate()
{
  m_updating = false;
  m_done = true;
  m_status->setText(ResourceString(m_failed ? kTextNotWrittenAll : kTextWrittenAll));
  if (GetSheet())
    GetSheet()->unsetCursor();
  EnableSheetClose(true);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
}

// Moves the bar while schemes and groups are collected. A report passes only if its subtype has
// none of the bits in 0xF00F: 0x0010 passes, 0x0011 does not.
HRESULT CWizPageConfigUpdateSchemes::OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType,
                                                   const VARIANT& info)
{
  if ((subType & 0xF00F) != 0 || (type != ptCollectingTimeSchemes && type != ptCollectingUserGroups))
    return S_OK;
  CComPtr<IProximityReader> reader;
  // Schemes are reported by the reader itself, groups by its user database, which is asked for the
  // reader. If neither yields one, RowOf returns -1 and the report is dropped.
  if (type == ptCollectingTimeSchemes) {
    CComQIPtr<IProximityReader> own(source);
    reader = own;
  } else if (CComQIPtr<IUserDatabase> users(source); users) {
    users->get_Reader(&reader);
  }
  const int row = RowOf(reader);
  // Both collections share one bar from 0 to 30. Groups are moved up by 16 to follow the schemes,
  // so a group report of 5 shows as 21.
  if (row >= 0)
    m_list->SetItemPos(row, IntegerOf(info) + (type == ptCollectingUserGroups ? 16 : 0));
  return S_OK;
}
