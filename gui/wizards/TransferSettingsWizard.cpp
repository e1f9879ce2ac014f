/*
 * Runs a modal wizard that settles where settings come from, what to take from them and which
 * readers receive them, then lists one result per reader. The working pages share one
 * CTransferSettingsInfo: the source page resets its flags and stores a file name or a reader, the
 * options page reads that source and adds the transfer bits, the reader page supplies the
 * selection, and the finish page shows the results and frees them. The list of source readers and
 * the questions about users and holidays are read on workers, whose returned functions then update
 * the widgets; Next is held back meanwhile.
 */
#include "TransferSettingsWizard.h"

#include "DialogText.h"
#include "ReaderOpSupport.h"
#include "TransferSettingsProgress.h"

#include "api/link/CardFields.h"
#include "gui/controls/ListColumns.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/TimeSchemeInfo.h"

#include "platform/xml/XmlDom.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>
#include <utility>

using quarn::shell::ResourceString;

namespace {

constexpr UINT kHeaderBitmap = 220;
constexpr UINT kWatermarkBitmap = 227;
constexpr UINT kUserBitmap = 224;

constexpr UINT kTextCaption = 8600;
constexpr UINT kTextSourceTitle = 8604;
constexpr UINT kTextSourceSubtitle = 8608;
constexpr UINT kTextOptionsTitle = 8601;
constexpr UINT kTextOptionsSubtitle = 8605;
constexpr UINT kTextReadersTitle = 8603;
constexpr UINT kTextReadersSubtitle = 8607;
constexpr UINT kTextSelectReader = 8610;
constexpr UINT kTextReadingReaders = 13890;
constexpr UINT kTextNotAllChanged = 8623;
constexpr UINT kTextInvalidFile = 8626;
constexpr UINT kTextReader = 7010;
constexpr UINT kTextNetwork = 7007;
constexpr UINT kTextAddress = 7001;
constexpr UINT kTextUserFiles = 7013;
constexpr UINT kTextComment = 7020;
constexpr UINT kTextNumberOfUsers = 7054;
constexpr UINT kTextOneUser = 13104;
// Card type n has the text 3000 + n, so type 5 is text 3005. AddPreviewRow keeps n within 0 to 15
// before adding it.
constexpr UINT kTextCardTypeBase = 3000;

// Controls of the dialogs whose texts the language module holds.
constexpr UINT kTitle = 1500;
constexpr UINT kTransferUsers = 1503;
constexpr UINT kDeleteUsers = 1504;
constexpr UINT kTransferParameters = 1502;
constexpr UINT kTransferHolidays = 3068;
constexpr UINT kNote = 104;
constexpr UINT kBrowse = 8625;
constexpr UINT kSettingsTransferred = 1507;
// Control ids are looked up together with a dialog id, so this 65535 on the source page does not
// clash with the 65535 of kClickFinish on the finish page.
constexpr UINT kFileLabel = 65535;
constexpr UINT kReadersLabel = 65534;
constexpr UINT kClickFinish = 65535;

constexpr int kBack = CPropertySheetEx::PSWIZB_BACK;
constexpr int kNext = CPropertySheetEx::PSWIZB_NEXT;

// The version asked of an XML file and of a caller's document alike; a CSV file is read without
// one.
constexpr std::u16string_view kFileVersion = u"1.0";

// The order must match the header labels in OnInitPage and the cells AddPreviewRow appends, since
// both are given by position.
enum PreviewColumn { pcCardNumber, pcFacilityCode, pcName, pcCardType, pcTimeScheme, pcColumns };

QString Text16(const std::u16string& text)
{
  return QString::fromStdU16String(text);
}

// Leaves out the editable flag, which a new item has by default, so a double click cannot change
// the cell. The model that the item is appended to becomes its owner.
QStandardItem* ReadOnlyItem(const QString& text)
{
  auto* item = new QStandardItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

// ---- the record ----------------------------------------------------------------------------------------

void CTransferSettingsInfo::Init(DWORD transferFlags, const std::u16string& file, IUnknown* sourceDocument)
{
  flags = transferFlags;
  // The flag decides whether an argument counts: a file name without tfFromFile is ignored, and so
  // is a document without tfFromDocument. The name is cut to the length the source page's edit
  // field accepts, so 300 characters become the first 260.
  if ((flags & tfFromFile) && !file.empty())
    fileName = file.substr(0, kMaxPath);
  // QueryInterface hands over a counted reference, which the smart pointer then owns. If the
  // object does not answer the interface, document stays null while the flag remains set, and
  // ReadSettingsDocument returns false for it.
  if ((flags & tfFromDocument) && sourceDocument)
    sourceDocument->QueryInterface(quarn::com::iid_v<IXMLDOMDocument>, reinterpret_cast<void**>(&document));
}

// ---- welcome -------------------------------------------------------------------------------------------

CPageTransferSettingsStart::CPageTransferSettingsStart()
  : CPageUserStart(kDialogId, kTitle, ResourceString(kTextCaption))
{
}

// ---- source --------------------------------------------------------------------------------------------

CPageTransferSettingsSource::CPageTransferSettingsSource(CTransferSettingsInfo& info)
  : CWizPageBase(kDialogId), m_info(info)
{
  // Only the titles are set here. The controls are made in OnInitPage, so the widget pointers are
  // null until then; SelectedReader tests m_list for that reason.
  SetHeaderTitle(ResourceString(kTextSourceTitle));
  SetHeaderSubTitle(ResourceString(kTextSourceSubtitle));
  setWindowTitle(ResourceString(kTextCaption));
}

void CPageTransferSettingsSource::OnInitPage()
{
  auto* fileLabel = new QLabel(DialogText(kDialogId, kFileLabel), this);
  m_file = new QLineEdit(this);
  m_file->setObjectName(QStringLiteral("fileName"));
  m_file->setMaxLength(CTransferSettingsInfo::kMaxPath);
  fileLabel->setBuddy(m_file);
  m_browse = new QPushButton(DialogText(kDialogId, kBrowse), this);
  m_browse->setObjectName(QStringLiteral("browseButton"));
  m_readersLabel = new QLabel(DialogText(kDialogId, kReadersLabel), this);
  m_reading = new QLabel(ResourceString(kTextReadingReaders), this);
  m_reading->setObjectName(QStringLiteral("readingReaders"));
  m_reading->hide();
  m_rows = new QStandardItemModel(0, 3, this);
  m_rows->setHorizontalHeaderLabels(
    {ResourceString(kTextReader), ResourceString(kTextNetwork), ResourceString(kTextAddress)});
  m_list = userwizard::MakeList("sourceList", m_rows, this);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  const int em = fontMetrics().averageCharWidth();
  m_list->setColumnWidth(0, em * 28);
  m_list->setColumnWidth(1, em * 14);
  FitListColumns(m_list);
  m_readersLabel->setBuddy(m_list);

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(m_file, 1);
  fileRow->addWidget(m_browse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fileLabel);
  layout->addLayout(fileRow);
  layout->addSpacing(em);
  layout->addWidget(m_readersLabel);
  layout->addWidget(m_reading);
  layout->addWidget(m_list, 1);

  // With a file given by the caller the readers are not read at all. The model then stays empty,
  // so clearing the field later does not bring Next back: UpdateButtons wants a file name or at
  // least two rows.
  if (m_info.FromFile() && !m_info.fileName.empty()) {
    m_file->setText(Text16(m_info.fileName));
    m_readersLabel->hide();
    m_list->hide();
  } else {
    FillSourceReaders();
  }
  // The list can be used only while the file field is empty, because a file name takes precedence
  // over a selected row. The same test runs again on each change of the text.
  m_list->setEnabled(m_file->text().isEmpty() && !IsFilling());

  connect(m_file, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_list->setEnabled(text.isEmpty() && !IsFilling());
    UpdateButtons();
  });
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
  connect(m_browse, &QPushButton::clicked, this, &CPageTransferSettingsSource::Browse);
  UpdateButtons();
}

CPageTransferSettingsSource::~CPageTransferSettingsSource()
{
  // A list still read goes on without the page (Cancel never waits on the line).
  quarn::shell::CBackgroundCall::Leave(std::move(m_fillCall));
}

// False as well when no read was ever begun, as with a file given by the caller.
bool CPageTransferSettingsSource::IsFilling() const
{
  return m_fillCall && m_fillCall->IsRunning();
}

void CPageTransferSettingsSource::FillSourceReaders()
{
  // The records are read on a worker (reader commands); the list waits meanwhile.
  m_fillCall = std::make_unique<quarn::shell::CBackgroundCall>();
  // The worker gets its own counted reference, so it reads nothing from the page or the shared
  // record while it runs.
  CComPtr<IApplication> api = m_info.context.api;
  const bool started = m_fillCall->Start([this, api]() -> quarn::shell::CBackgroundCall::Done {
    // Each row owns its record through a unique_ptr and cannot be copied, so the vector is shared:
    // it outlives the worker's function and travels with the one returned. Widgets are touched
    // only in that returned function.
    auto rows = std::make_shared<std::vector<ReaderRowFacts>>();
    ForEachApiReader(api, [&](IProximityReader* reader) { rows->push_back(ReadReaderRow(reader)); });
    return [this, rows] { ShowSourceReaders(*rows); };
  });
  // Without a worker the note stays hidden and the list empty, which leaves a file as the only
  // source.
  if (!started)
    return;
  m_reading->show();
  m_list->setCursor(Qt::BusyCursor);
  m_list->setEnabled(false);
}

// Moves the records out of the rows into m_records, which keeps them for as long as the page
// lives. Each list row refers to its record by index, not by position in the list.
void CPageTransferSettingsSource::ShowSourceReaders(std::vector<ReaderRowFacts>& rows)
{
  m_reading->hide();
  m_list->unsetCursor();
  m_list->setEnabled(m_file->text().isEmpty());
  const CReaderInfo* current = m_info.context.currentReader;
  int currentRow = -1;
  for (ReaderRowFacts& row : rows) {
    auto* name = ReadOnlyItem(Text16(row.record->GetName()));
    name->setIcon(ReaderRowImage(row.loggedOn));
    // The row keeps its record's index, so the sorted list still finds it.
    name->setData(static_cast<int>(m_records.size()), Qt::UserRole);
    auto* address = ReadOnlyItem(QString::number(row.record->GetNetworkAddress()));
    // Compared by serial number, as the record just read and the current reader's record are
    // different objects. The value noted is the record's index, taken before the push_back below
    // makes that index valid.
    if (current && current->GetSerialNumber() == row.record->GetSerialNumber())
      currentRow = static_cast<int>(m_records.size());
    m_records.push_back(std::move(row.record));
    m_rows->appendRow({name, ReadOnlyItem(Text16(row.network)), address});
  }
  // From here on a row's number and its record's index may differ. Records B (0) and A (1) sort to
  // A, B, so row 0 carries index 1; the loop below therefore compares the stored index. Without a
  // current reader it looks for -1, which no row carries.
  m_rows->sort(0);
  for (int row = 0; row < m_rows->rowCount(); ++row) {
    if (m_rows->item(row, 0)->data(Qt::UserRole).toInt() != currentRow)
      continue;
    const QModelIndex index = m_rows->index(row, 0);
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(index);
  }
  // A single reader cannot serve as both source and target, so the list is taken away and only a
  // file remains. UpdateButtons follows the same rule by asking for two rows or more.
  if (m_rows->rowCount() == 1) {
    m_readersLabel->hide();
    m_list->hide();
  }
  // The buttons belong to the whole sheet. If the operator has gone to another page while the list
  // was read, changing them here would overwrite that page's buttons; OnSetActive sets them when
  // this page returns.
  if (GetSheet() && GetSheet()->GetActivePage() == this)
    UpdateButtons();
}

IProximityReader* CPageTransferSettingsSource::SelectedReader() const
{
  if (!m_list)
    return nullptr;
  // Column 0 is asked for because only the name cell carries the record index.
  const QModelIndexList rows = m_list->selectionModel()->selectedRows(0);
  if (rows.isEmpty())
    return nullptr;
  // A cell without the index would give 0 here, so the name cell must get its index before the row
  // is appended.
  const int record = rows.first().data(Qt::UserRole).toInt();
  return record >= 0 && record < static_cast<int>(m_records.size()) ? m_records[static_cast<size_t>(record)]->GetReader()
                                                                    : nullptr;
}

void CPageTransferSettingsSource::UpdateButtons()
{
  // Not while the readers are read.
  const bool chosen = !IsFilling() && (!m_file->text().isEmpty() || (m_rows->rowCount() >= 2 && SelectedReader()));
  PostWizardButtons(chosen ? kBack | kNext : kBack);
}

int CPageTransferSettingsSource::OnSetActive()
{
  UpdateButtons();
  return 0;
}

// Setting the text fires textChanged, which disables the list and updates the buttons, so nothing
// more is needed here. When the dialog is cancelled the field keeps its text.
void CPageTransferSettingsSource::Browse()
{
  if (!m_info.context.fileDialog)
    return;
  quarn::shell::FileDialogRequest request;
  request.kind = quarn::shell::FileDialogRequest::Kind::Open;
  request.filters = quarn::shell::FilterListFromText(ResourceString(kTextUserFiles));
  request.defaultSuffix = QStringLiteral("xml");
  const auto chosen = m_info.context.fileDialog->Run(this, request);
  if (chosen && !chosen->path.isEmpty())
    m_file->setText(chosen->path);
}

// Keeps the two kinds of source exclusive: storing one clears the other. The options page takes a
// non-empty file name as the sign of a file source, so a name left over would win over a reader
// chosen later. With neither a file nor a row the record stays as it was.
void CPageTransferSettingsSource::TakeSource()
{
  if (!m_file->text().isEmpty()) {
    m_info.fileName = m_file->text().left(CTransferSettingsInfo::kMaxPath).toStdU16String();
    m_info.sourceReader.Release();
  } else if (IProximityReader* reader = SelectedReader()) {
    m_info.sourceReader = reader;
    m_info.fileName.clear();
  }
}

int CPageTransferSettingsSource::OnWizardNext()
{
  // Drops the source bits and the transfer bits of an earlier pass or of the caller. The options
  // page sets tfFromFile again from the file name, and for a reader the cleared bits make its
  // boxes start unticked.
  m_info.flags = 0;
  if (m_file->text().isEmpty()) {
    IProximityReader* reader = SelectedReader();
    if (!reader) {
      if (m_info.context.messageBox)
        quarn::shell::ShowResourceMessage(*m_info.context.messageBox, this, kTextSelectReader,
                                          quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
      return -1;
    }
    // The log-on state is asked again here, since the icon in the list shows only what held when
    // the list was read. A reader that is not logged on, or does not answer, keeps the page open.
    VARIANT_BOOL loggedOn = VARIANT_FALSE;
    if (FAILED(reader->get_IsLoggedOn(&loggedOn)) || loggedOn != VARIANT_TRUE)
      return -1;
  }
  TakeSource();
  return 0;
}

int CPageTransferSettingsSource::OnApply()
{
  TakeSource();
  return 0;
}

// ---- options -------------------------------------------------------------------------------------------

CPageTransferSettingsOptions::CPageTransferSettingsOptions(CTransferSettingsInfo& info)
  : CWizPageBase(kDialogId), m_info(info)
{
  SetHeaderTitle(ResourceString(kTextOptionsTitle));
  SetHeaderSubTitle(ResourceString(kTextOptionsSubtitle));
  setWindowTitle(ResourceString(kTextCaption));
}

CPageTransferSettingsOptions::~CPageTransferSettingsOptions() = default;

void CPageTransferSettingsOptions::OnInitPage()
{
  auto box = [this](UINT id, const char* name) {
    auto* check = new QCheckBox(DialogText(kDialogId, id), this);
    check->setObjectName(QString::fromLatin1(name));
    return check;
  };
  m_users = box(kTransferUsers, "transferUsers");
  m_clearUsers = box(kDeleteUsers, "deleteUsers");
  m_parameters = box(kTransferParameters, "transferParameters");
  m_holidays = box(kTransferHolidays, "transferHolidays");
  // The clicked signal comes from the operator only, not from setChecked, so code that sets the
  // boxes calls UpdateButtons itself or relies on its caller to do so. The delete box is left out
  // because it has no influence on Next.
  for (QCheckBox* check : {m_users, m_parameters, m_holidays})
    connect(check, &QCheckBox::clicked, this, &CPageTransferSettingsOptions::UpdateButtons);

  m_note = new CNoteCtrl(this);
  m_note->setObjectName(QStringLiteral("note"));
  m_note->SetBorder(true);
  const QPixmap noteImages = LoadBitmapResource(kNoteBitmap);
  if (!noteImages.isNull()) {
    m_note->SetImageList(noteImages);
    m_note->SetImage(niWarning);
  }
  m_note->SetText(DialogText(kDialogId, kNote));

  LoadImageListBitmap(&m_levelImages, kUserBitmap, 16);
  m_rows = new QStandardItemModel(0, pcColumns, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(7032), ResourceString(7033), ResourceString(7030),
                                     ResourceString(7034), ResourceString(7042)});
  m_preview = userwizard::MakeList("previewList", m_rows, this);
  const int em = fontMetrics().averageCharWidth();
  m_preview->setColumnWidth(pcCardNumber, em * 17);
  m_preview->setColumnWidth(pcFacilityCode, em * 13);
  m_preview->setColumnWidth(pcName, em * 18);
  m_preview->setColumnWidth(pcCardType, em * 24);
  FitListColumns(m_preview);
  // Columns not wanted are hidden, not left out, so each row can be filled with the same five
  // cells whatever the settings are.
  m_preview->setColumnHidden(pcFacilityCode, !(m_info.context.options && m_info.context.options->ShowFacilityCodes));
  m_preview->setColumnHidden(pcTimeScheme, !m_info.context.useTimeSchemes);
  m_preview->hide();
  m_count = new QLabel(this);
  m_count->setObjectName(QStringLiteral("userCount"));
  m_count->hide();

  auto* indent = new QHBoxLayout;
  indent->addSpacing(em * 3);
  indent->addWidget(m_clearUsers);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_users);
  layout->addLayout(indent);
  layout->addWidget(m_parameters);
  layout->addWidget(m_holidays);
  layout->addSpacing(em);
  layout->addWidget(m_note);
  layout->addWidget(m_preview, 1);
  layout->addWidget(m_count);
  layout->addStretch();
  UpdateButtons();
}

// Starts from an empty preview on each entry, because the source may have changed and rows are
// only ever appended. A file is tried first, then a document, and a reader is the case left over.
// Returning a dialog id sends the wizard to that page instead.
int CPageTransferSettingsOptions::OnSetActive()
{
  if (!m_info.fileName.empty())
    m_info.flags |= tfFromFile;
  m_preview->hide();
  m_rows->removeRows(0, m_rows->rowCount());
  m_note->show();
  for (QCheckBox* check : {m_users, m_parameters, m_holidays})
    check->setEnabled(true);
  m_count->hide();

  if (m_info.FromFile()) {
    // The name alone decides the format: whatever is not taken for CSV is read as XML and must
    // carry the expected version.
    const bool read = transfer::IsCsvFileName(m_info.fileName) ? ReadCsvFile(m_info.fileName)
                                                 : ReadXmlFile(m_info.fileName, kFileVersion);
    if (!read) {
      if (m_info.context.messageBox)
        quarn::shell::ShowResourceMessage(*m_info.context.messageBox, this, kTextInvalidFile,
                                          quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
      // Met on the way from another page: back to the source page, where the operator can
      // pick another file. A file the caller gave to the first page shown ends the wizard.
      if (GetSheet() && GetSheet()->GetActivePage())
        return CPageTransferSettingsSource::kDialogId;
      if (GetSheet())
        GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_CANCEL);
      return 0;
    }
  } else if (m_info.FromDocument()) {
    ReadSettingsDocument(m_info.document, kFileVersion);
  } else {
    // Returns without setting the buttons for a ticked box, as the boxes are not known yet; the
    // function that ends the read does it.
    ReadSourceReader();
    return 0;
  }
  UpdateButtons();
  return 0;
}

void CPageTransferSettingsOptions::ReadSourceReader()
{
  // Whether the source reader holds users and holidays are reader commands: asked on the
  // worker, the boxes and Next wait for them.
  if (!m_read.Begin())
    return;  // the running read's result is read again
  for (QCheckBox* check : {m_users, m_parameters, m_holidays})
    check->setEnabled(false);
  setCursor(Qt::BusyCursor);
  PostWizardButtons(m_info.FromDocument() ? 0 : kBack);
  // A reference of its own keeps the reader alive for the worker, even if the source page stores
  // another one in the shared record.
  const CComPtr<IProximityReader> source = m_info.sourceReader;
  const auto read = [source] {
    CComPtr<IUserDatabase> users;
    LONG size = 0;
    CComPtr<ICollection> holidays;
    // Users count only if the database can be had, its size can be read and it is not 0. For
    // holidays it is enough that the reader hands over the collection, even an empty one. Without
    // a source reader both are false, and only the parameters can be ticked.
    const bool withUsers = source && SUCCEEDED(source->get_UserDatabase(&users)) && users &&
                           SUCCEEDED(users->get_Size(&size)) && size != 0;
    return std::make_pair(withUsers, source && SUCCEEDED(source->get_Holidays(&holidays)));
  };
  m_read.Run(
    [this, read]() -> quarn::shell::CBackgroundCall::Done {
      const auto [withUsers, withHolidays] = read();
      return [this, withUsers, withHolidays] {
        unsetCursor();
        m_users->setEnabled(withUsers);
        m_parameters->setEnabled(true);
        m_holidays->setEnabled(withHolidays);
        // The boxes are set from the shared flags, so what Next committed shows again when the
        // operator comes back from a later page. Users is never ticked for a reader that holds
        // none.
        m_users->setChecked(withUsers && (m_info.flags & tfUsers));
        m_parameters->setChecked(m_info.flags & tfParameters);
        m_holidays->setChecked(m_info.flags & tfHolidays);
        UpdateButtons();
      };
    },
    [this] { ReadSourceReader(); });
}

// Next needs at least one thing to transfer, and deleting users does not count as one. With a
// caller's document there is no Back, since the source page offers only files and readers.
void CPageTransferSettingsOptions::UpdateButtons()
{
  m_clearUsers->setEnabled(m_users->isChecked());
  const bool any = m_users->isChecked() || m_parameters->isChecked() || m_holidays->isChecked();
  const int back = m_info.FromDocument() ? 0 : kBack;
  PostWizardButtons(any ? back | kNext : back);
}

// For a reader the flags are built anew from the boxes: users and holidays give 0x01 | 0x08 =
// 0x09. With a file or a document the source bit must survive, so the boxes add to what is there:
// a file with users gives 0x40 | 0x01 = 0x41.
int CPageTransferSettingsOptions::OnApply()
{
  if (!(m_info.flags & (tfFromFile | tfFromDocument)))
    m_info.flags = 0;
  if (m_parameters->isChecked())
    m_info.flags |= tfParameters;
  if (m_users->isChecked())
    m_info.flags |= tfUsers;
  if (m_holidays->isChecked())
    m_info.flags |= tfHolidays;
  // UpdateButtons disables the delete box without unticking it, so its tick counts only when users
  // are transferred too.
  if (m_clearUsers->isChecked() && (m_info.flags & tfUsers))
    m_info.flags |= tfClearUsers;
  return 0;
}

int CPageTransferSettingsOptions::OnWizardNext()
{
  // Until the read has ended the boxes do not yet tell what the reader holds, and committing them
  // would store the wrong flags.
  if (IsReading())
    return -1;
  return OnApply();
}

bool CPageTransferSettingsOptions::ReadCsvFile(const std::u16string& fileName)
{
  transfer::SettingsContents contents;
  // ShowContents takes the contents by reference and runs only after the read has filled them, so
  // the order in which the two arguments are evaluated does not matter.
  return ShowContents(transfer::ReadCsvFile(fileName, contents), contents);
}

bool CPageTransferSettingsOptions::ReadXmlFile(const std::u16string& fileName, std::u16string_view expectedVersion)
{
  transfer::SettingsContents contents;
  return ShowContents(transfer::ReadXmlFile(fileName, expectedVersion, contents), contents);
}

bool CPageTransferSettingsOptions::ReadSettingsDocument(IXMLDOMDocument* document, std::u16string_view expectedVersion)
{
  transfer::SettingsContents contents;
  // A null document stops at the first test and counts as a failed read.
  return ShowContents(document && transfer::ReadSettingsDocument(document, expectedVersion, contents), contents);
}

// The common end of the three reads. A failed one leaves the boxes and the preview untouched.
// Otherwise the boxes are ticked to match the source and locked, so only the deletion of users is
// left to choose. The count is taken from the model, which OnSetActive must have emptied before.
bool CPageTransferSettingsOptions::ShowContents(bool read, const transfer::SettingsContents& contents)
{
  if (!read)
    return false;
  // A file or a document brings what it holds; holidays never come from one.
  m_users->setChecked(contents.holdsUsers);
  m_users->setEnabled(false);
  m_parameters->setChecked(contents.holdsParameters);
  m_parameters->setEnabled(false);
  m_holidays->setChecked(false);
  m_holidays->setEnabled(false);
  m_clearUsers->setEnabled(contents.holdsUsers);
  if (contents.holdsUsers) {
    // The names are kept for one filling of the preview only, so a time scheme renamed since then
    // is read afresh.
    m_schemeNames.clear();
    for (auto user = contents.users.rbegin(); user != contents.users.rend(); ++user)
      AddPreviewRow(*user);
    m_note->hide();
    m_preview->show();
    m_count->setText(quarn::shell::CountText(kTextNumberOfUsers, kTextOneUser, static_cast<LONG>(m_rows->rowCount())));
    m_count->show();
  }
  return true;
}

bool CPageTransferSettingsOptions::AddPreviewRow(const transfer::PreviewUser& user)
{
  // Missing fields do not drop the user: absent texts become empty cells. The card type has to be
  // known first, because the padding of both card fields depends on it.
  const LONG level = transfer::FieldNumber(user.level);
  const LONG cardType = transfer::FieldNumber(user.cardType);
  std::u16string facility = user.facilityCode.value_or(std::u16string());
  std::u16string number = user.cardNumber.value_or(std::u16string());
  PadCardField(cardType, facility, true);
  PadCardField(cardType, number, false);
  // Only the card types' own texts (3000 to 3015) name a card type.
  const QString typeText = cardType >= 0 && cardType <= 15 ? ResourceString(kTextCardTypeBase + cardType) : QString();

  auto* numberItem = ReadOnlyItem(Text16(number));
  const int image = userwizard::LevelImage(level);
  // If the bitmap gave fewer images than the level asks for, the row simply has no icon.
  if (image < m_levelImages.size())
    numberItem->setIcon(QIcon(m_levelImages[image]));
  QString schemeName;
  if (m_info.context.useTimeSchemes && user.userGroup && !user.userGroup->empty()) {
    const LONG group = transfer::FieldNumber(user.userGroup);
    const auto known = m_schemeNames.find(group);
    if (known != m_schemeNames.end()) {
      schemeName = known->second;
    } else {
      CTimeSchemeInfo scheme;
      scheme.Clear();
      if (group >= 0 && group < CTimeSchemeInfo::kMaxSchemes && scheme.Load(static_cast<SHORT>(group)))
        schemeName = Text16(scheme.GetName());
      // A failed or out-of-range lookup is stored too, as an empty name. A hundred users of group
      // 2 thus cause one Load, whether or not it succeeds. The range test above also makes the
      // cast to SHORT apply only to valid scheme numbers.
      m_schemeNames.emplace(group, schemeName);
    }
  }
  m_rows->appendRow({numberItem, ReadOnlyItem(Text16(facility)), ReadOnlyItem(Text16(user.name.value_or(u""))),
                        ReadOnlyItem(typeText), ReadOnlyItem(schemeName)});
  return true;
}

// ---- target readers ------------------------------------------------------------------------------------

CPageTransferSettingsSelectReaders::CPageTransferSettingsSelectReaders(CTransferSettingsInfo& info)
  : CPageSelectReaders(info.context, nullptr, kTextCaption, kTextReadersTitle, kTextReadersSubtitle, 0, &info.selected),
    m_info(info)
{
}

int CPageTransferSettingsSelectReaders::OnSetActive()
{
  // The source reader is never a target (its serial number is read with the list).
  SetExcludedReader(m_info.sourceReader);
  // The source may have changed since the last visit: the list is made again, the readers
  // ticked before staying ticked.
  const CPageSelectReaders::ReaderList ticked = m_info.selected;
  FillReaders(ticked.get(), true, false);
  return CPageSelectReaders::OnSetActive();
}

// With one possible target there is nothing to choose, so it comes ticked.
void CPageTransferSettingsSelectReaders::OnReadersFilled()
{
  if (RowCount() == 1)
    SetChecked(0, true);
}

// Both this and OnWizardNext commit the ticks, so the selection is taken whichever of the two the
// sheet calls.
int CPageTransferSettingsSelectReaders::OnApply()
{
  BuildSelection();
  return 0;
}

int CPageTransferSettingsSelectReaders::OnWizardNext()
{
  BuildSelection();
  return 0;
}

// ---- finish --------------------------------------------------------------------------------------------

CPageTransferSettingsFinish::CPageTransferSettingsFinish(CTransferSettingsInfo& info)
  : CWizPageBase(kDialogId), m_info(info)
{
  SetExterior(true);
  setWindowTitle(ResourceString(kTextCaption));
}

void CPageTransferSettingsFinish::OnInitPage()
{
  QLabel* heading = userwizard::MakeHeading(DialogText(kDialogId, kTitle), this);
  m_summary = new QLabel(DialogText(kDialogId, kSettingsTransferred), this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setWordWrap(true);
  m_rows = new QStandardItemModel(0, 2, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(kTextReader), ResourceString(kTextComment)});
  m_list = userwizard::MakeList("resultList", m_rows, this);
  m_list->setColumnWidth(0, fontMetrics().averageCharWidth() * 22);
  FitListColumns(m_list);
  m_list->hide();
  auto* clickFinish = new QLabel(DialogText(kDialogId, kClickFinish), this);
  clickFinish->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(m_summary);
  layout->addWidget(m_list, 1);
  layout->addWidget(clickFinish);
}

// Walks the chain of result records, whose tags hold the result codes. One code other than
// trTransferred is enough to change the summary, and the list tells which reader it was. The rows
// are removed first so that a second visit does not show them twice.
int CPageTransferSettingsFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  m_rows->removeRows(0, m_rows->rowCount());
  bool allTransferred = true;
  for (const CReaderInfo* result = m_info.results.get(); result; result = result->GetNext()) {
    const bool transferred = result->GetTag() == trTransferred;
    allTransferred = allTransferred && transferred;
    m_rows->appendRow({new QStandardItem(userwizard::ResultIcon(transferred), Text16(result->GetName())),
                       ReadOnlyItem(ResourceString(CPageTransferSettingsProgress::GetTransferResultText(result->GetTag())))});
  }
  m_rows->sort(0);
  m_summary->setText(allTransferred ? DialogText(kDialogId, kSettingsTransferred) : ResourceString(kTextNotAllChanged));
  m_list->show();
  return 0;
}

int CPageTransferSettingsFinish::OnWizardFinish()
{
  // The rows hold copies of the texts, so the records can go before the page does.
  m_info.results.reset();
  if (m_info.context.frame)
    m_info.context.frame->RefreshReaderView(false);
  return 0;
}

// ---- the wizard ----------------------------------------------------------------------------------------

CTransferSettingsWizard::CTransferSettingsWizard(quarn::shell::AppContext& context, DWORD flags,
                                                 const std::u16string& file, IUnknown* document, int startPage,
                                                 QWidget* parent)
  : CPropertySheetEx(parent), m_info(context)
{
  // Must come before the pages are shown: the source page looks at the file name when it builds
  // its controls, and the options page at the flags.
  m_info.Init(flags, file, document);
  userwizard::SetWizardBitmaps(*this, kHeaderBitmap, kWatermarkBitmap);
  // Wider than the user wizards: the preview shows five columns of a user.
  const QFontMetrics metrics(font());
  resize(metrics.averageCharWidth() * 112, metrics.lineSpacing() * 28);
  AddPage(new CPageTransferSettingsStart);
  AddPage(new CPageTransferSettingsSource(m_info));
  AddPage(new CPageTransferSettingsOptions(m_info));
  AddPage(new CPageTransferSettingsSelectReaders(m_info));
  AddPage(new CPageTransferSettingsProgress(m_info));
  AddPage(new CPageTransferSettingsFinish(m_info));
  // The number is an index in the order of the AddPage calls above, so a page inserted among the
  // first three shifts its meaning. Anything outside 0 to 2, such as 3 or -1, starts at the
  // welcome page, as the later pages need a source chosen before them.
  SetStartPage(startPage >= 0 && startPage <= 2 ? startPage : 0);
}

// m_info is destroyed before the base class part of the sheet. A page that lives until then must
// not use its reference to the record in its destructor; the source page's destructor touches only
// its own background call.
CTransferSettingsWizard::~CTransferSettingsWizard() = default;

// The wizard and its shared record live on the stack, so nothing of Info() can be used after the
// return; the caller learns only whether the wizard was finished.
int RunTransferSettingsWizard(quarn::shell::AppContext& context, QWidget* owner, DWORD flags,
                              const std::u16string& file, IUnknown* document, int startPage)
{
  CTransferSettingsWizard wizard(context, flags, file, document, startPage, owner);
  return wizard.exec() == QDialog::Accepted ? 1 : 2;
}
