/*
 * Lets an installer choose which found readers get new firmware and from which package file. Two
 * background reads feed the page: one asks the readers for versions their records lack, the other
 * finds the package or reads the version of the named file. Both end in ApplyNextRule, which
 * weighs the ticks, the package version and the time-scheme demands before offering Next. The file
 * check is started only after the list is filled, and again when the file name changes. Each row
 * points at its record in m_found, which must therefore live as long as the rows; leaving forward
 * stores copies of the ticked records.
 */
#include "WizPageConfigSelectFirmware.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizardTextIds.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/FirmwareFile.h"
#include "gui/wizards/PageUploadProgress.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/base/Types.h"
#include "platform/com/ComPtr.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSize>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QVariant>
#include <QVBoxLayout>
#include <QWidget>

#include "QuarnAPI.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::kImageReader;

namespace {

constexpr int kMaxPathChars = 2048;

// The low byte of a version the reader told; -1 when it told none. The API reads a version
// it could not ask the reader for from the reader's memory, and one it could not read there
// either as 0 with success: 0 is no version.
LONG ReadVersion(IProximityReader* reader, EVersionType type)
{
  SHORT version = 0;
  if (!reader || FAILED(reader->GetVersion(type, &version)) || (version & 0xFF) == 0)
    return -1;
  return version & 0xFF;
}

// Versions are held as hundredths: 305 gives 3.05 and 345 gives 3.45. The padding keeps 3.05 apart
// from 3.50.
QString VersionText(LONG version)
{
  return QString::asprintf("%ld.%02ld", static_cast<long>(version / 100), static_cast<long>(version % 100));
}

// Compares serial numbers because the selected list holds copies, whose addresses never match the
// found records. A null list holds nothing.
bool ListHolds(const CReaderInfo* list, LONG serialNumber)
{
  for (; list; list = list->GetNext())
    if (list->GetSerialNumber() == serialNumber)
      return true;
  return false;
}

}  // namespace

CWizPageConfigSelectFirmware::CWizPageConfigSelectFirmware(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kSelectFirmwarePage, context, store),
    m_folder(QCoreApplication::applicationDirPath() + QStringLiteral("/Firmware"))
{
  SetHeaderTitle(ResourceString(kConfigTitleFirmware));
  SetHeaderSubTitle(ResourceString(kConfigSubTitleFirmware));
}

CWizPageConfigSelectFirmware::~CWizPageConfigSelectFirmware() = default;

void CWizPageConfigSelectFirmware::OnInitPage()
{
  m_images = ReaderProgressImages();
  m_header = new QLabel(this);
  m_header->setObjectName(QStringLiteral("headerText"));
  m_header->setWordWrap(true);
  m_rows = new QStandardItemModel(0, 4, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(kColumnReader), ResourceString(kColumnAddress),
                                     ResourceString(kColumnSerialNumber), ResourceString(kConfigFirmwareVersion)});
  m_list = userwizard::MakeList("readerList", m_rows, this);
  m_list->setIconSize(QSize(16, 16));
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  const int em = fontMetrics().averageCharWidth();
  m_list->setColumnWidth(0, em * 20);
  m_list->setColumnWidth(1, em * 9);
  m_list->setColumnWidth(2, em * 17);
  FitListColumns(m_list);
  // Only the first column carries a tick. Bulk changes set m_changing and apply the rule once when
  // they are done.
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

  // Without a stored name the package is looked for when the page reads its file.
  m_file->setText(GetString(u"OSFilename", quarn::settings::kConfigurationKey));
  // Connected after the stored name is set, so that building the page does not start a file check;
  // the first one follows the version read.
  connect(m_file, &QLineEdit::textChanged, this, &CWizPageConfigSelectFirmware::CheckFile);
  EnableSheetClose(true);
}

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

void CWizPageConfigSelectFirmware::Read()
{
  // When a read is already running, Begin refuses and the page is left as it is; the last function
  // given to Run starts the fresh read.
  if (!m_read.Begin())
    return;  // the running read's result is read again
  // Nothing to choose from until the versions are read.
  m_changing = true;
  m_rows->removeRows(0, m_rows->rowCount());
  m_changing = false;
  // Released only after the rows are gone, since they hold plain pointers into this list.
  m_found.reset();
  m_list->setEnabled(false);
  m_list->setCursor(Qt::BusyCursor);
  m_header->setText(ResourceString(kReadingReaders));
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK);

  // After an upload in this run the readers tell their versions again; otherwise only the
  // versions the records do not know are asked for. A version the reader did not tell is not
  // known afterwards (-1), also when the record knew one before the upload.
  struct Ask {
    CComPtr<IProximityReader> reader;
    LONG firmware;  // as the record knows them; below 1 asks the reader
    LONG os;
  };
  // The shared list is captured below and keeps the records alive until the versions have been
  // written into them.
  const CWizardValueStore::ReaderList found = GetReaderList(u"FoundReaders");
  const bool reread = static_cast<bool>(GetReaderList(u"SelectedReaders"));
  std::vector<Ask> asks;
  for (CReaderInfo* record = found.get(); record; record = record->GetNext())
    asks.push_back(
        {record->GetReader(), reread ? -1 : record->GetVersion(vtFirmware), reread ? -1 : record->GetVersion(vtOS)});
  const auto read = [asks] {
    std::vector<std::pair<LONG, LONG>> versions;
    for (const Ask& ask : asks) {
      // A version the record knows is taken without asking the reader. After an upload both start
      // at -1, so the firmware is asked for again.
      const LONG firmware = ask.firmware >= 1 ? ask.firmware : ReadVersion(ask.reader, vtFirmware);
      // The OS version is asked for only if the firmware is recent enough for it to be shown;
      // otherwise the record's value, or -1 on a reread, is passed through.
      const LONG os = ask.os >= 1 || firmware < kOSVersionShownFrom ? ask.os : ReadVersion(ask.reader, vtOS);
      versions.emplace_back(firmware, os);
    }
    return versions;
  };
  m_read.Run(
      [this, read, found]() -> quarn::shell::CBackgroundCall::Done {
        const auto versions = read();
        return [this, found, versions] {
          size_t position = 0;
          // Versions and records are paired by position, both in list order. The records must be
          // updated before Fill, which takes its texts from them, and CheckFile comes last because
          // its Next rule counts the filled rows.
          for (CReaderInfo* record = found.get(); record && position < versions.size();
               record = record->GetNext(), ++position) {
            record->SetVersion(vtFirmware, versions[position].first);
            record->SetVersion(vtOS, versions[position].second);
          }
          Fill(found);
          CheckFile();
        };
      },
      [this] { Read(); });
}

// Gives the record whose address Fill stored in the row's first cell. The list keeps ownership,
// and the pointer is good only while m_found holds that list.
CReaderInfo* CWizPageConfigSelectFirmware::RecordOf(int row) const
{
  return static_cast<CReaderInfo*>(m_rows->item(row, 0)->data(Qt::UserRole).value<void*>());
}

bool CWizPageConfigSelectFirmware::IsChecked(int row) const
{
  return m_rows->item(row, 0)->checkState() == Qt::Checked;
}

void CWizPageConfigSelectFirmware::Fill(const CWizardValueStore::ReaderList& found)
{
  m_changing = true;
  m_rows->removeRows(0, m_rows->rowCount());
  m_list->setEnabled(true);
  m_list->unsetCursor();
  // Taken over after the old rows are removed and before new ones are made, so no row ever points
  // into a list that is not held.
  m_found = found;
  const CWizardValueStore::ReaderList selected = GetReaderList(u"SelectedReaders");
  for (CReaderInfo* record = m_found.get(); record; record = record->GetNext()) {
    // A version the reader did not tell is left out, never shown as 0.
    const LONG firmware = record->GetVersion(vtFirmware);
    const LONG os = record->GetVersion(vtOS);
    QString version;
    if (firmware > 0)
      version = VersionText(firmware);
    // The OS version is appended to the firmware text: firmware 345 with OS 12 reads "3.45 - 12",
    // provided 345 reaches kOSVersionShownFrom.
    if (firmware >= kOSVersionShownFrom && os > 0)
      version = QStringLiteral("%1 - %2").arg(version).arg(os);
    auto* name = new QStandardItem(QString::fromStdU16String(record->GetName()));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // Readers chosen on an earlier pass through the page are ticked again, so coming back does not
    // lose the choice.
    name->setCheckState(ListHolds(selected.get(), record->GetSerialNumber()) ? Qt::Checked : Qt::Unchecked);
    name->setData(QVariant::fromValue(static_cast<void*>(record)), Qt::UserRole);
    if (kImageReader < m_images.size())
      name->setIcon(m_images[kImageReader]);
    m_rows->appendRow({name, new QStandardItem(QString::number(record->GetNetworkAddress())),
                       new QStandardItem(QString::asprintf(
                           "%08lX", static_cast<unsigned long>(static_cast<ULONG>(record->GetSerialNumber())))),
                       new QStandardItem(version)});
  }
  m_changing = false;
  // Chosen last, because MissesRequiredReader looks at the rows and ticks just made.
  m_header->setText(ResourceString(ConfigBool(u"UseTimeSchemes") && MissesRequiredReader()
                                       ? kConfigFirmwareHeaderTimeSchemes
                                       : kConfigFirmwareHeaderNoTimeSchemes));
}

// With time schemes each reader must either have firmware of at least kTimeSchemeFirmware or be
// ticked for the upload. An unknown version is -1 and so counts as too old, and a record without a
// reader object has to be ticked whatever its version.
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

void CWizPageConfigSelectFirmware::CheckFile()
{
  if (!m_fileRead.Begin())
    return;  // the running read reads the field's name again once it ends
  // The old file's version must not count for the new name: at -1 Next stays off while a reader is
  // ticked, until the read below has its result.
  m_fileVersion = -1;
  ApplyNextRule();
  // The field's text is copied here because widgets may be used only on the GUI thread, not in the
  // background part.
  const QString path = m_file->text().left(260);
  // The firmware folder is searched only when no name is given and no search has finished yet. In
  // other cases folder stays empty, which tells the background part to read the named file.
  const QString folder = path.isEmpty() && !m_searched ? m_folder : QString();
  m_fileRead.Run(
      [this, path, folder]() -> quarn::shell::CBackgroundCall::Done {
        const FirmwarePackage package = folder.isEmpty() ? FirmwarePackage{path, ReadFirmwareVersion(path)}
                                                         : FindFirmwarePackage(folder);
        const bool searched = !folder.isEmpty();
        return [this, package, searched] {
          if (searched) {
            // From now on an emptied field stays empty and is checked as it is, instead of being
            // filled by another search.
            m_searched = true;
            // Without the blocker, setting the found path would emit textChanged and start a
            // second check of a package whose version is already known.
            const QSignalBlocker quiet(m_file);
            m_file->setText(package.path);
          }
          m_fileVersion = package.version;
          ShowFileVersion();
          ApplyNextRule();
        };
      },
      [this] { CheckFile(); });
}

void CWizPageConfigSelectFirmware::ShowFileVersion()
{
  // Covers both the -1 set before a check and a version that came back as 0.
  if (m_fileVersion < 1)
    m_version->setText(ResourceString(kConfigNotCorrectFile));
  else
    m_version->setText(QStringLiteral("%1: %2.%3")
                           .arg(ResourceString(kConfigFirmwareVersion))
                           .arg(m_fileVersion / 100)
                           .arg(m_fileVersion % 100));
}

// Runs after each change of ticks, file or versions and posts the whole button set anew. Next
// needs three things: no version read running, a package of at least kTimeSchemeFirmware if a row
// is ticked, and no reader that time schemes require left unticked.
void CWizPageConfigSelectFirmware::ApplyNextRule()
{
  bool anyChecked = false;
  for (int row = 0; row < m_rows->rowCount(); ++row)
    anyChecked = anyChecked || IsChecked(row);
  // Nothing ticked needs no package: a run whose readers are all up to date goes on. Nothing
  // goes on before the versions are read.
  const bool ready = !IsReading() && (!anyChecked || m_fileVersion >= kTimeSchemeFirmware) && !MissesRequiredReader();
  PostWizardButtons(ready ? CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT
                          : CPropertySheetEx::PSWIZB_BACK);
}

// The flag holds back the rule while the rows change one by one; it is applied once to the final
// state.
void CWizPageConfigSelectFirmware::CheckAll(bool check)
{
  m_changing = true;
  for (int row = 0; row < m_rows->rowCount(); ++row)
    m_rows->item(row, 0)->setCheckState(check ? Qt::Checked : Qt::Unchecked);
  m_changing = false;
  ApplyNextRule();
}

// With time schemes there is no menu, so ticks change only row by row. Dismissing the menu returns
// null, which matches neither action and leaves the ticks alone.
void CWizPageConfigSelectFirmware::ShowMenu(const QPoint& at)
{
  if (ConfigBool(u"UseTimeSchemes"))
    return;
  QMenu menu(this);
  QAction* all = menu.addAction(ResourceString(kMenuSelectAll));
  QAction* none = menu.addAction(ResourceString(kMenuDeselectAll));
  QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(at));
  if (chosen == all || chosen == none)
    CheckAll(chosen == all);
}

void CWizPageConfigSelectFirmware::Browse()
{
  // Without a dialog service the button does nothing; the name can still be typed. A cancelled
  // dialog leaves the field unchanged.
  if (!m_context.fileDialog)
    return;
  quarn::shell::FileDialogRequest request;
  request.kind = quarn::shell::FileDialogRequest::Kind::Open;
  request.defaultSuffix = QStringLiteral("frm");
  request.filters = quarn::shell::FilterListFromText(ResourceString(kFirmwarePackagesFilter));
  request.fileName = m_file->text();
  request.confirmOverwrite = false;
  if (auto chosen = m_context.fileDialog->Run(this, request))
    m_file->setText(chosen->path);  // checked by the edit's change
}

int CWizPageConfigSelectFirmware::OnWizardNext()
{
  // The list is empty during a read, so the selection stored now would be empty too; -1 keeps the
  // wizard on this page.
  if (IsReading())
    return -1;
  // A file that cannot be uploaded is not kept for the next run.
  if (m_fileVersion >= kTimeSchemeFirmware)
    SetString(u"OSFilename", m_file->text().left(kMaxPathChars), quarn::settings::kConfigurationKey);
  SetBool(u"UploadOSQAP", false);
  // The ticked records are copied into a new list in row order, leaving the found list and its
  // links untouched. The list stays null when nothing is ticked. Fill later uses it to restore the
  // ticks, and Read takes a list that is not null as the sign to ask the readers for their
  // versions again.
  CWizardValueStore::ReaderList selected;
  for (int row = 0; row < m_rows->rowCount(); ++row) {
    if (!IsChecked(row))
      continue;
    auto copy = std::make_unique<CReaderInfo>();
    copy->CopyFrom(*RecordOf(row), false);
    if (!selected)
      selected = std::shared_ptr<CReaderInfo>(copy.release());
    else
      selected->Append(std::move(copy));
  }
  SetReaderList(u"SelectedReaders", selected);
  return 0;
}

int CWizPageConfigSelectFirmware::OnWizardBack()
{
  return GetBool(u"ShowTimeSchemePages") ? kTimeSchemesPage : kReadersPage;
}
