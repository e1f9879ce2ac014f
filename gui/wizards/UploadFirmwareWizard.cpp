/*
 * Builds a modal wizard that collects firmware file names and readers, hands them to the upload
 * page and lists each reader's result. The pages share one value store: the options page writes
 * UploadOSQAP and UploadFRM, the file page reads them and writes the file names, the reader page
 * writes SelectedReaders, and the last page reads that list's tags together with UploadTime and
 * FinalError. A page therefore relies on the ones added before it. Remembered choices are read
 * from the per-user registry key when a page is built or shown and written on Next, so they
 * survive a later Cancel.
 */
#include "UploadFirmwareWizard.h"

#include "DialogText.h"
#include "FirmwareFile.h"
#include "PageUploadProgress.h"
#include "ReaderOpSupport.h"

#include "gui/controls/ListColumns.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "platform/registry/Registry.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

constexpr const char16_t* kUserKey = u"Software\\Tarvelo\\Quarn";
constexpr UINT kTextCaption = 8700;
constexpr UINT kHeaderBitmap = 221;
constexpr UINT kWatermarkBitmap = 228;
// One limit for the edit fields, the registry buffer and the paths put in the store, so a path
// accepted in one place fits in the others.
constexpr int kMaxPathChars = 260;
constexpr int kBackNext = CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT;

// A missing key and a missing value look the same to the caller: both give the fallback, so a
// first run needs no stored settings.
DWORD UserDword(const char16_t* name, DWORD fallback)
{
  CRegistry key;
  DWORD value = fallback;
  if (key.Open(HKEY_CURRENT_USER, kUserKey) != ERROR_SUCCESS || key.QueryDWORD(name, value) != ERROR_SUCCESS)
    return fallback;
  return value;
}

// Any failure gives an empty string, which the file page takes as "no earlier choice".
QString UserString(const char16_t* name)
{
  CRegistry key;
  // One element more than the longest path, for the terminator; the size passed to the query
  // counts it too.
  char16_t buffer[kMaxPathChars + 1] = {};
  if (key.Open(HKEY_CURRENT_USER, kUserKey) != ERROR_SUCCESS ||
      key.QueryString(name, buffer, kMaxPathChars + 1) != ERROR_SUCCESS)
    return {};
  return QString::fromUtf16(buffer);
}

// Opens the per-user key for writing, creating it when missing; a failure stores nothing.
bool OpenUserKey(CRegistry& key)
{
  return key.Open(HKEY_CURRENT_USER, kUserKey, CRegistry::OpenCreate) == ERROR_SUCCESS;
}

std::u16string Utf16(const QString& text)
{
  return text.toStdU16String();
}

}  // namespace

// ---- welcome -------------------------------------------------------------------------------------------

CPageUploadFirmwareStart::CPageUploadFirmwareStart()
  : CPageUserStart(kDialogId, 1800, DialogText(kDialogId, 0))
{
}

void CPageUploadFirmwareStart::OnInitPage()
{
  // Has to run first: the base page sets up the layout that the next line casts and that the rest
  // of this method inserts into.
  CPageUserStart::OnInitPage();
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  auto* note = new CNoteCtrl(this);
  note->setObjectName(QStringLiteral("note"));
  note->SetBorder(true);
  // Without the bitmap the note still appears, just with no warning image.
  if (QPixmap strip = LoadBitmapResource(kNoteBitmap); !strip.isNull()) {
    note->SetImageList(strip);
    note->SetImage(niWarning);
  }
  QFont bold = note->font();
  bold.setBold(true);
  note->setFont(bold);
  note->SetText(DialogText(kDialogId, 104));
  auto* clickNext = new QLabel(DialogText(kDialogId, 65534), this);
  clickNext->setWordWrap(true);
  // Before the closing stretch: the note, then the line that asks for Next.
  const int end = layout->count() - 1;
  // The closing stretch sits at index end, and each insertion pushes it one further down. With 3
  // items, end is 2: the new items take 2, 3, 4 and 5, and the stretch finishes at 6.
  layout->insertSpacing(end, fontMetrics().height());
  layout->insertWidget(end + 1, note);
  layout->insertSpacing(end + 2, fontMetrics().height());
  layout->insertWidget(end + 3, clickNext);
}

// ---- the firmware form -----------------------------------------------------------------------------------

CPageUploadFirmwareOptions::CPageUploadFirmwareOptions(CWizardValueStore* store) : CWizPageBase(kDialogId, store)
{
  SetHeaderTitle(ResourceString(8702));
  SetHeaderSubTitle(ResourceString(8706));
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageUploadFirmwareOptions::OnInitPage()
{
  // Both radio buttons have the same parent, so Qt makes them exclusive: checking one at the end
  // of this method is enough to clear the other.
  m_package = new QRadioButton(DialogText(kDialogId, 1808), this);
  m_package->setObjectName(QStringLiteral("packageForm"));
  m_separate = new QRadioButton(DialogText(kDialogId, 1807), this);
  m_separate->setObjectName(QStringLiteral("separateForm"));
  m_turbo = new QCheckBox(DialogText(kDialogId, 1809), this);
  m_turbo->setObjectName(QStringLiteral("turboMode"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_package);
  layout->addWidget(m_separate);
  layout->addSpacing(fontMetrics().height());
  layout->addWidget(m_turbo);
  layout->addStretch();
  (UserDword(u"LastUploadedFRM", 1) == 1 ? m_package : m_separate)->setChecked(true);
  m_turbo->setVisible(UserDword(u"TurboModeAllowedForUpload", 0) != 0);
}

int CPageUploadFirmwareOptions::OnSetActive()
{
  PostWizardButtons(kBackNext);
  return 0;
}

int CPageUploadFirmwareOptions::OnWizardNext()
{
  const bool package = m_package->isChecked();
  // The two flags are written as opposites, so exactly one is true and later pages may test
  // whichever suits them.
  SetBool(u"UploadOSQAP", !package);
  SetBool(u"UploadFRM", package);
  if (m_turbo->isVisible() && m_turbo->isChecked())
    SetBool(u"TurboMode", true);
  // Remembered for the next run. OnInitPage compares the number with 1, so any other stored number
  // selects the separate files. If the key cannot be opened, the wizard goes on without
  // remembering.
  CRegistry key;
  if (OpenUserKey(key))
    key.SetDWORD(u"LastUploadedFRM", package ? 1 : 0);
  return 0;
}

// ---- the files -------------------------------------------------------------------------------------------

CPageUploadFirmwareFiles::CPageUploadFirmwareFiles(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CWizPageBase(kDialogId, store), m_context(context)
{
  SetHeaderTitle(ResourceString(8701));
  SetHeaderSubTitle(ResourceString(8705));
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageUploadFirmwareFiles::OnInitPage()
{
  // Kept as members because OnSetActive picks the first row's label from these two texts on each
  // visit.
  m_osLabelText = DialogText(kDialogId, 3069).left(kMaxPathChars);
  m_qapLabelText = DialogText(kDialogId, 3070).left(kMaxPathChars);
  // Takes the member pointers by reference, so one lambda creates both rows and fills in the
  // page's fields.
  auto makeRow = [this](const char* name, QLabel*& label, QLineEdit*& edit, QPushButton*& browse, UINT buttonId) {
    label = new QLabel(this);
    edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(kMaxPathChars);
    label->setBuddy(edit);
    browse = new QPushButton(DialogText(kDialogId, buttonId), this);
    browse->setObjectName(QString::fromLatin1(name) + QStringLiteral("Browse"));
    // UpdateButtons may read both edits, and the second does not exist while the first row is
    // built. No text may be set before both rows are there, or the signal would reach a null
    // pointer.
    connect(edit, &QLineEdit::textChanged, this, &CPageUploadFirmwareFiles::UpdateButtons);
  };
  makeRow("osFile", m_osLabel, m_os, m_osBrowse, 1802);
  makeRow("qapFile", m_qapLabel, m_qap, m_qapBrowse, 1804);
  m_qapLabel->setText(m_qapLabelText);
  connect(m_osBrowse, &QPushButton::clicked, this, [this] { Browse(m_os, false); });
  connect(m_qapBrowse, &QPushButton::clicked, this, [this] { Browse(m_qap, true); });

  auto* grid = new QGridLayout;
  grid->addWidget(m_osLabel, 0, 0, 1, 2);
  grid->addWidget(m_os, 1, 0);
  grid->addWidget(m_osBrowse, 1, 1);
  // Row 2 holds no widget; it only keeps a gap of one text line between the two file rows.
  grid->setRowMinimumHeight(2, fontMetrics().height());
  grid->addWidget(m_qapLabel, 3, 0, 1, 2);
  grid->addWidget(m_qap, 4, 0);
  grid->addWidget(m_qapBrowse, 4, 1);
  grid->setColumnStretch(0, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch();
}

// Runs on every visit and reloads the fields from the registry, so text typed here but not
// confirmed with Next is replaced when the user comes back.
int CPageUploadFirmwareFiles::OnSetActive()
{
  const bool osAndQap = GetBool(u"UploadOSQAP");
  const QString package = UserString(u"LastUploadedFRMFilename");
  if (GetBool(u"UploadFRM") && !package.isEmpty()) {
    m_os->setText(package);
    m_qap->clear();
  } else {
    m_os->setText(UserString(u"LastUploadedOSFilename"));
    m_qap->setText(UserString(u"LastUploadedQAPFilename"));
  }
  m_qapLabel->setVisible(osAndQap);
  m_qap->setVisible(osAndQap);
  m_qapBrowse->setVisible(osAndQap);
  // The first row's label gets its text only here. In package form it borrows the second row's
  // text, whose own row has just been hidden.
  m_osLabel->setText(GetBool(u"UploadFRM") ? m_qapLabelText : m_osLabelText);
  // Called explicitly because setText emits textChanged only when the text really changes; with
  // the same names as before, the buttons would otherwise not be posted for this visit.
  UpdateButtons();
  return 0;
}

void CPageUploadFirmwareFiles::UpdateButtons()
{
  // The second field counts only in the separate form, as it is hidden in package form. This tests
  // for empty text alone; whether the files exist and can be read is checked on Next.
  const bool ready = GetBool(u"UploadOSQAP") ? !m_os->text().isEmpty() && !m_qap->text().isEmpty()
                                             : !m_os->text().isEmpty();
  PostWizardButtons(ready ? kBackNext : CPropertySheetEx::PSWIZB_BACK);
}

void CPageUploadFirmwareFiles::Browse(QLineEdit* edit, bool second)
{
  if (!m_context.fileDialog)
    return;
  // Three cases follow from the two flags: the second field asks for a qap file, the first field
  // in package form for an frm file, and the first field in separate form for an os file.
  const bool package = !second && !GetBool(u"UploadOSQAP");
  quarn::shell::FileDialogRequest request;
  request.kind = quarn::shell::FileDialogRequest::Kind::Open;
  request.defaultSuffix = second ? QStringLiteral("qap") : package ? QStringLiteral("frm") : QStringLiteral("os");
  request.filters = quarn::shell::FilterListFromText(ResourceString(second ? 7002 : package ? 7028 : 7008));
  request.fileName = edit->text();
  request.confirmOverwrite = false;
  // A cancelled dialog leaves the field as it was. A chosen path goes through textChanged and so
  // updates the buttons.
  if (auto chosen = m_context.fileDialog->Run(this, request))
    edit->setText(chosen->path);
}

void CPageUploadFirmwareFiles::Refuse(QLineEdit* edit, UINT textId, const QString& text)
{
  if (m_context.messageBox)
    m_context.messageBox->Show(this, textId, text, MessageIcon::Warning, MessageButtons::Ok);
  // Done after the message box has closed, so the focus lands in the refused field and typing
  // replaces the whole path.
  edit->selectAll();
  edit->setFocus();
}

// Checks existence first, with the message the caller picked, and then the contents. Either
// failure shows one message and returns false, which OnWizardNext turns into staying on the page.
bool CPageUploadFirmwareFiles::CheckFile(QLineEdit* edit, UINT missingText)
{
  // Cut to the same length as in OnWizardNext, so the path checked is the path stored.
  const QString path = edit->text().left(kMaxPathChars);
  if (path.isEmpty() || !FileExists(Utf16(path))) {
    Refuse(edit, missingText, ResourceString(missingText));
    return false;
  }
  // Read as the upload will read it: a broken file never reaches a reader.
  if (const QString error = CheckFirmwareFile(path); !error.isEmpty()) {
    Refuse(edit, 8736, ResourceString(8736, Utf16(path), Utf16(error)));
    return false;
  }
  return true;
}

int CPageUploadFirmwareFiles::OnWizardNext()
{
  const bool osAndQap = GetBool(u"UploadOSQAP");
  // The first file is checked before the second and a failure returns at once, so the user sees
  // one message at a time. Nothing is stored until the needed files have passed.
  if ((GetBool(u"UploadFRM") || osAndQap) && !CheckFile(m_os, osAndQap ? 8713 : 8712))
    return -1;
  if (osAndQap && !CheckFile(m_qap, 8712))
    return -1;
  const QString os = m_os->text().left(kMaxPathChars);
  const QString qap = m_qap->text().left(kMaxPathChars);
  // In package form OSFilename carries the path of the package, since that form uses the first
  // field.
  SetString(u"OSFilename", os);
  SetString(u"QAPFilename", qap);
  CRegistry key;
  if (OpenUserKey(key)) {
    // Only the names of the form in use are written, so the names remembered for the other form
    // stay available.
    if (GetBool(u"UploadFRM")) {
      key.SetString(u"LastUploadedFRMFilename", Utf16(os).c_str());
    } else {
      key.SetString(u"LastUploadedOSFilename", Utf16(os).c_str());
      key.SetString(u"LastUploadedQAPFilename", Utf16(qap).c_str());
    }
  }
  return 0;
}

// ---- the readers -----------------------------------------------------------------------------------------

CPageUploadFirmwareSelectReaders::CPageUploadFirmwareSelectReaders(quarn::shell::AppContext& context,
                                                                   CWizardValueStore* store)
  : CPageSelectReaders(context, store, kTextCaption, 8704, 8708, 0)
{
}

int CPageUploadFirmwareSelectReaders::OnSetActive()
{
  // Back from a later page: every reader again, the earlier choice ticked.
  if (CWizardValueStore::ReaderList chosen = GetReaderList(u"SelectedReaders"))
    FillReaders(chosen.get(), true, false);
  return CPageSelectReaders::OnSetActive();
}

void CPageUploadFirmwareSelectReaders::OnReadersFilled()
{
  // With a single row there is nothing to choose between, so it comes already ticked.
  if (RowCount() == 1)
    CheckAll(true);
}

int CPageUploadFirmwareSelectReaders::OnWizardNext()
{
  // OnSetActive reads the list back under this name to restore the ticks, and the finish page
  // reads it for the results.
  SetReaderList(u"SelectedReaders", BuildSelection());
  return 0;
}

// ---- finish ----------------------------------------------------------------------------------------------

CPageUploadFirmwareFinish::CPageUploadFirmwareFinish(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CWizPageBase(kDialogId, store), m_context(context)
{
  SetExterior(true);
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageUploadFirmwareFinish::OnInitPage()
{
  QLabel* heading = userwizard::MakeHeading(DialogText(kDialogId, 1800), this);
  m_finalError = new QLabel(this);
  m_finalError->setObjectName(QStringLiteral("finalError"));
  m_finalError->setWordWrap(true);
  m_rows = new QStandardItemModel(0, 3, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(7010), ResourceString(7001), ResourceString(8709)});
  m_list = userwizard::MakeList("resultList", m_rows, this);
  const int em = fontMetrics().averageCharWidth();
  m_list->setColumnWidth(0, em * 16);
  m_list->setColumnWidth(1, em * 10);
  FitListColumns(m_list);
  m_list->header()->setStretchLastSection(true);
  m_list->setSortingEnabled(true);
  m_list->sortByColumn(0, Qt::AscendingOrder);
  // Stays hidden until OnSetActive has put the results in.
  m_list->hide();
  m_summary = new QLabel(this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setWordWrap(true);
  auto* clickFinish = new QLabel(DialogText(kDialogId, 65535), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(m_finalError);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_summary);
  layout->addWidget(clickFinish);
}

int CPageUploadFirmwareFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  m_finalError->setText(GetString(u"FinalError"));
  m_finalError->setVisible(!m_finalError->text().isEmpty());
  // The page object is built once but can be shown more than once; without this, the rows of an
  // earlier visit would stay above the new ones.
  m_rows->removeRows(0, m_rows->rowCount());
  bool allUploaded = true;
  for (const CReaderInfo* record = GetReaderList(u"SelectedReaders").get(); record; record = record->GetNext()) {
    const LONG tag = record->GetTag();
    // A tag of 0 means the upload succeeded. One non-zero tag makes this false for good, and that
    // reader's row shows the text for its own tag.
    allUploaded = allUploaded && tag == 0;
    auto* address = new QStandardItem;
    // Stored as a number rather than text, so sorting by this column puts address 2 before 10; as
    // text, 10 would come first.
    address->setData(static_cast<int>(record->GetNetworkAddress()), Qt::DisplayRole);
    m_rows->appendRow({new QStandardItem(userwizard::ResultIcon(tag == 0), QString::fromStdU16String(record->GetName())),
                       address, new QStandardItem(GetUploadResultText(tag))});
  }
  CComVariant time = GetValue(u"UploadTime");
  CComVariant milliseconds;
  // Whole seconds, rounded down: 61999 milliseconds give 61. A value that cannot be changed to an
  // unsigned number counts as 0.
  const ULONG seconds =
    SUCCEEDED(VariantChangeType(&milliseconds, &time, 0, VT_UI4)) ? milliseconds.ulVal / 1000 : 0;
  // The time is shown only when no listed reader failed; otherwise a text without it is used.
  m_summary->setText(allUploaded ? ResourceString(8710, seconds) : ResourceString(8719));
  m_list->show();
  return 0;
}

// Can run twice for one Finish. The first call starts the logon and returns -1 to keep the sheet
// open; when the logon is over, its handler sets m_loggedOn and presses Finish again, and that
// second call returns 0.
int CPageUploadFirmwareFinish::OnWizardFinish()
{
  if (m_loggedOn)
    return 0;  // the logon below is over: the sheet closes
  // A further press while the worker is busy is ignored, so a second logon is never started on the
  // same call object.
  if (m_logonCall && m_logonCall->IsRunning())
    return -1;
  quarn::shell::IFrameServices* frame = m_context.frame;
  if (frame)
    frame->RefreshReaderView(false);
  // Captures frame by value: the logon handler keeps a copy and runs it after this method has
  // returned, when the local variable no longer exists.
  const auto refreshInformation = [frame] {
    // The reader information page shows the versions just changed.
    if (frame && frame->SelectedFolderId() == 4098)
      frame->RefreshActivePane();
  };
  // With no current reader, or one without a reader object, there is nothing to log on to, so the
  // pane is refreshed at once and the sheet closes.
  CReaderInfo* record = m_context.currentReader;
  if (!record || !record->GetReader()) {
    refreshInformation();
    return 0;
  }
  // The logon waits on the line on a worker; the sheet stays, its buttons off, until it is over.
  CPropertySheetEx* sheet = GetSheet();
  if (!m_logonCall)
    m_logonCall = std::make_unique<quarn::shell::CBackgroundCall>(this);
  // The handler ignores the logon's result, so the sheet also closes after a failed logon.
  const bool started = EnsureReaderLoggedOnLater(*m_logonCall, record, true,
                                                 userwizard::LogonContext(m_context, sheet),
                                                 [this, sheet, refreshInformation](bool) {
                                                   refreshInformation();
                                                   // Must be set before the posted press arrives;
                                                   // otherwise that press would start another logon
                                                   // instead of closing the sheet.
                                                   m_loggedOn = true;
                                                   sheet->EnableClose(true);
                                                   sheet->SetWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
                                                   sheet->PostPressButton(CPropertySheetEx::PSBTN_FINISH);
                                                 });
  if (!started) {
    // No logon was started, so the refresh the handler would have made is done here and the sheet
    // may close now.
    refreshInformation();
    return 0;
  }
  // Both locks are lifted by the handler above, which allows closing again and restores the Finish
  // button.
  sheet->SetWizardButtons(0);
  sheet->EnableClose(false);
  return -1;
}

// ---- the wizard ------------------------------------------------------------------------------------------

CUploadFirmwareWizard::CUploadFirmwareWizard(quarn::shell::AppContext& context, QWidget* parent)
  : CPropertySheetEx(parent)
{
  setObjectName(QStringLiteral("uploadFirmwareWizard"));
  setWindowTitle(ResourceString(kTextCaption));
  userwizard::SetWizardBitmaps(*this, kHeaderBitmap, kWatermarkBitmap);
  userwizard::SetWizardSize(*this);
  // The order of these calls is the order in which Next and Back walk through the pages.
  AddPage(new CPageUploadFirmwareStart);
  AddPage(new CPageUploadFirmwareOptions(&m_store));
  AddPage(new CPageUploadFirmwareFiles(context, &m_store));
  AddPage(new CPageUploadFirmwareSelectReaders(context, &m_store));
  // Gets the finish page's dialog id, and is also kept in a member so that ProgressPage can return
  // it.
  m_progress = new CPageUploadProgress(context, &m_store, CPageUploadFirmwareFinish::kDialogId, -1, true, kTextCaption);
  AddPage(m_progress);
  AddPage(new CPageUploadFirmwareFinish(context, &m_store));
}

CUploadFirmwareWizard::~CUploadFirmwareWizard() = default;

int RunUploadFirmwareWizard(quarn::shell::AppContext& context, QWidget* owner)
{
  CUploadFirmwareWizard wizard(context, owner);
  return wizard.exec() == QDialog::Accepted ? 1 : 2;
}
