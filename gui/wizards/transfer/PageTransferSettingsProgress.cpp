/*
 * Runs the transfer step of a wizard: settings from a source reader, a settings file or a caller's
 * document are written to the selected target readers, with one list row per target. DoWork starts
 * a chain of background calls: ready the source, judge the users it would hand out, log on the
 * targets in turn, compare them with the source, then start the transfers. Progress and ends come
 * back as events, which are matched to rows by reader serial number. ReaderEnded closes one target
 * and EndIfDone closes the run; m_starting, m_outstanding, m_ended and m_endedReaders together
 * decide when that happens. The source taken for judging is the one imported, so it has to stay
 * alive until no target is outstanding.
 */
#include "PageTransferSettingsProgress.h"

#include "gui/wizards/WizardTextIds.h"

#include "TransferShared.h"
#include "gui/wizards/FileSystemSupport.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/SettingsFileReader.h"

#include "gui/controls/ListColumns.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "api/link/ReportError.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/base/FileRead.h"
#include "platform/base/Text.h"
#include "platform/com/ComBSTR.h"
#include "platform/com/ComVariant.h"

#include <QLabel>
#include <QStringList>
#include <QAbstractItemView>
#include <QLatin1Char>
#include <QList>
#include <QPixmap>
#include <QStandardItem>
#include <QVariant>

#include <mutex>
#include <string>
#include <vector>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kReaderBitmap = 207;

constexpr int kNameColumn = 0;
constexpr int kCommentColumn = 1;
constexpr int kColumnBar = 2;
// Both roles sit on the item in the name column: the serial number lets RowOf find a reader's row,
// and the step text lets a failure name the step it happened in.
constexpr int kSerialRole = Qt::UserRole + 1;
constexpr int kStepRole = Qt::UserRole + 2;  // the text of the last step the reader started

constexpr int kModeNone = 1;
constexpr int kModeProgress = 2;
constexpr int kModeBusy = 3;

// A report's sub type packs two values: 0x1234 splits into status 0x1000 and step 0x0230. The
// lowest four bits are ignored.
constexpr LONG kStatusMask = 0xF000;
constexpr LONG kSubProcessMask = 0x0FF0;

// The sink's key of a target reader: its serial number.
const void* SerialKey(LONG serialNumber)
{
  // The value is a key to compare and is not dereferenced here. Going through ULONG keeps a
  // negative serial from being sign-extended to 64 bits: -1 becomes 0xFFFFFFFF.
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(static_cast<ULONG>(serialNumber)));
}

LONG SerialOf(IProximityReader* reader)
{
  // -1 stands for "no serial" on a null reader or a failed call; FindReaderRow relies on it to
  // give up.
  LONG serial = -1;
  if (!reader || FAILED(reader->get_SerialNumber(&serial)))
    return -1;
  return serial;
}

LONG SoftwareConfiguration(IProximityReader* reader)
{
  // A null reader and a failed call both give scUnknown, which PrepareSourceReader takes as a
  // source that is not ready.
  ESoftwareConfiguration configuration = scUnknown;
  if (!reader || FAILED(reader->get_SoftwareConfiguration(&configuration)))
    return scUnknown;
  return configuration;
}

LONG FileSystem(IProximityReader* reader)
{
  // The property comes as a variant of whatever type the reader uses, so it is converted to a
  // 32-bit integer first. -1 means it could not be read.
  CComVariant value;
  if (!reader || FAILED(reader->GetProperty(CComBSTR(u"FileSystem"), &value)) || FAILED(value.ChangeType(VT_I4)))
    return -1;
  return value.lVal;
}

// The comment and bar of a row when the reader reports the start of a step.
struct StepLook {
  // Compared with the report's sub type after kSubProcessMask, so these values must have no bits
  // outside that mask.
  LONG subProcess;
  int mode;
  UINT text;
};
// A step with no entry here leaves the row's comment, bar mode and remembered step as they were.
constexpr StepLook kSteps[] = {
    {sptSettingFileSystem, kModeBusy, kTransferSubTitleProgress},
    {sptResetting, kModeBusy, kResetting},
    {sptAddingHolidays, kModeProgress, kTransferAddingHolidays},
    {sptRemovingHolidays, kModeProgress, kTransferRemovingHolidays},
    {sptCollectingUsers, kModeProgress, kTransferCollectingUsers},
    {sptClearingUsers, kModeBusy, kTransferClearingUsers},
    {sptSettingUsers, kModeProgress, kTransferCopyingUsers},
    {sptCollectingParameters, kModeProgress, kTransferCollectingParameters},
    {sptSettingParameters, kModeProgress, kTransferCopyingParameters},
};

// The interchange document's main element: "Quarn", else the old "qr9".
CComPtr<IXMLDOMNode> MainElement(IXMLDOMDocument* document)
{
  CComPtr<IXMLDOMNode> root;
  for (const char16_t* name : {u"Quarn", u"qr9"}) {
    // selectSingleNode answers S_FALSE when nothing matches, which SUCCEEDED would accept; hence
    // the test for S_OK and for a node.
    if (document->selectSingleNode(CComBSTR(name), &root) == S_OK && root)
      return root;
    root.Release();
  }
  return root;
}

// A settings file loaded into document, and the element its import is given; null when it
// cannot be loaded.
CComPtr<IXMLDOMNode> LoadSettingsFile(const std::u16string& fileName, CComPtr<IXMLDOMDocument>& document)
{
  document.Release();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // load reports a document it cannot parse with S_FALSE and a false flag, not with a failure
  // code, so both are tested.
  if (FAILED(quarn::xml::CreateDocument(&document)) || !document ||
      document->load(CComVariant(CComBSTR(fileName.c_str())), &loaded) != S_OK || loaded != VARIANT_TRUE)
    return nullptr;
  return MainElement(document);
}

// The element a caller's document gives the import: its document element.
CComPtr<IXMLDOMNode> DocumentRoot(IXMLDOMDocument* document)
{
  // Fetched as IXMLDOMElement and returned as its base interface IXMLDOMNode, the type the import
  // and the user checks share.
  CComPtr<IXMLDOMElement> root;
  if (!document || FAILED(document->get_documentElement(&root)) || !root)
    return nullptr;
  return CComPtr<IXMLDOMNode>(root);
}

// A copy of the caller's document as it is now, and its document element: the transfer judges
// and imports the copy, whatever becomes of the caller's own meanwhile.
CComPtr<IXMLDOMNode> CopyDocument(IXMLDOMDocument* source, CComPtr<IXMLDOMDocument>& copy)
{
  copy.Release();
  CComBSTR text;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // The copy goes through the document's text: it is written out as XML and parsed into a new
  // document, so no node is shared with the caller's.
  if (!source || FAILED(source->get_xml(&text)) || !text || FAILED(quarn::xml::CreateDocument(&copy)) || !copy ||
      copy->loadXML(text, &loaded) != S_OK || loaded != VARIANT_TRUE)
    return nullptr;
  return DocumentRoot(copy);
}

}  // namespace

CPageTransferSettingsProgress::CPageTransferSettingsProgress(CTransferSettingsInfo& info)
  : CPageProgressMultiple(nullptr, kTransferCaption, kProgress, kTransferSubTitleProgress), m_info(info)
{
}

CPageTransferSettingsProgress::~CPageTransferSettingsProgress()
{
  m_call.reset();  // a step's result still to come is dropped
  m_clockPauses.clear();
  UnadviseAll();
  // An import still running may not have opened the list yet: its path stays valid (closed,
  // its number could name another file) until the process ends.
  if (m_sourceList && (m_starting || m_outstanding > 0)) {
    // Static, so the files outlive the page that adds them; the lock covers additions made from
    // different threads.
    static std::mutex lock;
    static std::vector<std::unique_ptr<quarn::platform::CSealedFile>> kept;
    std::lock_guard<std::mutex> guard(lock);
    kept.push_back(std::move(m_sourceList));
  }
}

void CPageTransferSettingsProgress::OnInitPage()
{
  CPageProgressMultiple::OnInitPage();
  Rows()->setColumnCount(3);
  Rows()->setHorizontalHeaderLabels(
      {ResourceString(kColumnReader), ResourceString(kColumnComment), ResourceString(kProgress)});
  List()->SetProgressColumn(kColumnBar);
  // Widths follow the font: with an average character 7 pixels wide, the columns get 98 and 280
  // pixels.
  const int em = fontMetrics().averageCharWidth();
  List()->setColumnWidth(kNameColumn, em * 14);
  List()->setColumnWidth(kCommentColumn, em * 40);
  FitListColumns(List());
  List()->setRootIsDecorated(false);
  List()->setSelectionMode(QAbstractItemView::NoSelection);
  List()->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int CPageTransferSettingsProgress::OnSetActive()
{
  const int result = CPageProgressMultiple::OnSetActive();
  // While a run is going, the rows hold its progress and step texts, so they are not rebuilt.
  if (IsRunning())
    return result;
  StatusText()->setText(ResourceString(kTransferPressNext));
  if (m_info.sourceReader)
    Advise(m_info.sourceReader);
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kReaderBitmap, 16);
  // The icon is the third image of the strip; with fewer than three images the rows get an empty
  // icon instead of an index out of range.
  const QIcon readerIcon = images.size() > 2 ? QIcon(images[2]) : QIcon();
  Rows()->removeRows(0, Rows()->rowCount());
  for (const CReaderInfo* reader = m_info.selected.get(); reader; reader = reader->GetNext()) {
    auto* name = new QStandardItem(readerIcon, QString::fromStdU16String(reader->GetName()));
    // RowOf looks for this number, so it must be set before any result or event is to reach the
    // row.
    name->setData(static_cast<int>(reader->GetSerialNumber()), kSerialRole);
    Rows()->appendRow({name, new QStandardItem(ResourceString(kTransferReady)), new QStandardItem});
    const int row = Rows()->rowCount() - 1;
    // The range matches the 100 that OnProcessInfo sets when a step finishes.
    List()->SetItemRange(row, 0, 100);
    List()->SetItemMode(row, kModeNone);
  }
  return result;
}

int CPageTransferSettingsProgress::OnKillActive()
{
  // Undoes the Advise of OnSetActive for the source reader. The targets are left alone here;
  // ReaderEnded drops them one by one.
  if (m_info.sourceReader)
    Unadvise(m_info.sourceReader);
  return 0;
}

// Called for results other than S_OK, so a success code that gets here, such as S_FALSE, means a
// partial transfer. A stepText of 0 means that no known step had started.
QString CPageTransferSettingsProgress::FailureComment(HRESULT result, UINT stepText)
{
  if (SUCCEEDED(result))
    return ResourceString(kTransferIncomplete);  // every item was sent, not every one taken
  QString cause = QString::fromStdU16String(GetStandardErrorText(result)).trimmed();
  // Without a system text the code itself is shown in hexadecimal; the cast to ULONG keeps it
  // unsigned, so E_FAIL reads 0x80004005.
  if (cause.isEmpty())
    cause = QStringLiteral("0x%1").arg(static_cast<ULONG>(result), 8, 16, QLatin1Char('0'));
  return stepText
             ? ResourceString(kTransferFailedAtStep, ResourceString(stepText).toStdU16String(), cause.toStdU16String())
             : ResourceString(kTransferFailed, cause.toStdU16String());
}

UINT CPageTransferSettingsProgress::GetTransferResultText(LONG code)
{
  // Logon results have their own texts, shared with the user wizard; 0 means the code is not one
  // of them and the switch decides. trFailed and trNotStarted fall to the default.
  if (const UINT logon = userwizard::LogonResultText(code))
    return logon;
  switch (code) {
  case trTransferred:
    return kTransferTransferred;
  case trNotLoggedOn:
    return kTransferNotLoggedOn;
  case trIncompatibleConfiguration:
    return kTransferIncompatibleConfiguration;
  case trIncompatibleFileSystem:
    return kTransferIncompatibleFileSystem;
  default:
    return kTransferFailedOne;
  }
}

int CPageTransferSettingsProgress::FindReaderRow(IDispatch* object) const
{
  if (!object || !Rows())
    return -1;
  // An event may come from the reader or from its user or parameter database. A database is asked
  // for its reader, so all three lead to the same row. The result is -1 when no reader is found or
  // the reader is not in the list, as with a source that is not also a target.
  CComPtr<IProximityReader> reader;
  if (FAILED(object->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(&reader))) || !reader) {
    reader.Release();
    CComQIPtr<IUserDatabase> users(object);
    CComQIPtr<IParameterDatabase> parameters(object);
    if (users)
      users->get_Reader(&reader);
    else if (parameters)
      parameters->get_Reader(&reader);
  }
  const LONG serial = SerialOf(reader);
  return serial == -1 ? -1 : RowOf(serial);
}

void CPageTransferSettingsProgress::SetRowComment(int row, const QString& text)
{
  if (QStandardItem* item = Rows()->item(row, kCommentColumn))
    item->setText(text);
}

void CPageTransferSettingsProgress::SetRowIcon(int row, const QIcon& icon)
{
  if (QStandardItem* item = Rows()->item(row, kNameColumn))
    item->setIcon(icon);
}

int CPageTransferSettingsProgress::RowOf(LONG serialNumber) const
{
  for (int row = 0; Rows() && row < Rows()->rowCount(); ++row)
    if (Rows()->item(row, kNameColumn)->data(kSerialRole).toInt() == serialNumber)
      return row;
  return -1;
}

void CPageTransferSettingsProgress::RecordResult(LONG serialNumber, IProximityReader* reader, LONG code,
                                                 const QString& comment)
{
  // The job's own record of the reader (its name as the list shows it), else a new one.
  const CReaderInfo* selected = m_job.get();
  // The records form a linked list, and the loop ends on null if the serial is not in this job.
  while (selected && selected->GetSerialNumber() != serialNumber)
    selected = selected->GetNext();
  if (selected)
    userwizard::AppendResult(m_info.results, *selected, code);
  else if (reader)
    userwizard::AppendResult(m_info.results, CReaderInfo(reader, 0), code);

  // The result is already stored by now; without a row only the display is skipped.
  const int row = RowOf(serialNumber);
  if (row < 0)
    return;
  List()->SetItemMode(row, kModeProgress);
  SetRowComment(row, comment.isEmpty() ? ResourceString(GetTransferResultText(code)) : comment);
  // Only trTransferred gets the success icon; a logon or compatibility refusal looks like a
  // failure.
  SetRowIcon(row, userwizard::ResultIcon(code == trTransferred));
}

void CPageTransferSettingsProgress::ReaderEnded(LONG serialNumber, IProximityReader* reader, LONG code,
                                                const QString& comment)
{
  // A reader can be reported twice, for example by a finish event and by a failed start. The set
  // lets the first through, which also keeps m_outstanding from being lowered twice.
  if (!m_endedReaders.insert(serialNumber).second)
    return;  // a reader counts once: its first result stands
  if (reader)
    Unadvise(reader, SerialKey(serialNumber));
  // Must come before EndIfDone, which releases m_job: RecordResult still takes the reader's name
  // from there.
  RecordResult(serialNumber, reader, code, comment);
  const int row = RowOf(serialNumber);
  if (row >= 0)
    List()->SetItemMode(row, kModeNone);
  --m_outstanding;
  EndIfDone();
}

void CPageTransferSettingsProgress::EndIfDone()
{
  // m_starting covers the time in which targets are still being counted or started, when
  // m_outstanding may touch 0 too early. m_ended makes the end happen once per run.
  if (m_starting || m_ended || m_outstanding > 0)
    return;
  m_ended = true;
  // No import is outstanding at this point, so the sealed list and the document may go.
  DropSource();
  m_job.reset();
  PostWizardButtons(CPropertySheetEx::PSWIZB_NEXT);
  EndWork(kFinishPage);
}

bool CPageTransferSettingsProgress::IsWaiting() const
{
  // m_call is created by the first DoWork, so before that nothing can be waiting.
  return m_call && m_call->IsRunning();
}

void CPageTransferSettingsProgress::PrepareSourceReader(std::function<void(bool ready)> then)
{
  // The local pointer is captured by each function below, so the source reader stays referenced
  // until the last of them is gone, even if m_info changes.
  const CComPtr<IProximityReader> source = m_info.sourceReader;
  if (!source) {
    then(false);
    return;
  }
  // The source's record (its stored codes) comes from what the reader tells of itself.
  const bool started = m_call->Start([this, source, then]() -> quarn::shell::CBackgroundCall::Done {
    const CReaderInfo::Identity identity = CReaderInfo::ReadIdentity(source);
    return [this, source, identity, then] {
      m_sourceRecord = std::make_unique<CReaderInfo>();
      m_sourceRecord->SetReader(source, identity);
      const auto loggedOn = [this, source, then](bool ready) {
        if (!ready) {
          then(false);
          return;
        }
        const bool read = m_call->Start([this, source, then]() -> quarn::shell::CBackgroundCall::Done {
          const LONG configuration = SoftwareConfiguration(source);
          const LONG fileSystem = FileSystem(source);
          return [this, configuration, fileSystem, then] {
            m_sourceConfiguration = configuration;
            m_sourceFileSystem = fileSystem;
            // Both values must be known, because CheckReaders compares the targets with them: an
            // unknown source value would equal that of a target that cannot be read.
            then(configuration != scUnknown && fileSystem != -1);
          };
        });
        if (!read)
          then(false);
      };
      if (!EnsureReaderLoggedOnLater(*m_call, m_sourceRecord.get(), true,
                                     userwizard::LogonContext(m_info.context, GetSheet()), loggedOn))
        then(false);
    };
  });
  if (!started)
    then(false);
}

void CPageTransferSettingsProgress::SourceUsersMayBeHandedOut(std::function<void(bool allowed)> then)
{
  const LONG level = m_info.context.AccountLevel();
  if (m_info.FromReader()) {
    const CComPtr<IProximityReader> source = m_info.sourceReader;
    const ECopyFlags copyFlags = m_copyFlags;
    const bool started = m_call->Start([source, copyFlags, level, then]() -> quarn::shell::CBackgroundCall::Done {
      // The user list is brought up to date first, so that the levels judged are those of the
      // users to be copied.
      RefreshSource(source, copyFlags);
      CComPtr<IUserDatabase> users;
      CComPtr<ICollection> all;
      bool allowed = true;
      if (FAILED(source->get_UserDatabase(&users)) || !users || FAILED(users->get_Users(&all)) || !all) {
        allowed = transfer::MayHandOutUserLevel(level, 11);  // users that cannot be seen pass only where any may
      } else {
        CComVariant item;
        // The loop stops at the first user that may not be handed out. A user whose level cannot
        // be read is judged like users that cannot be seen, and an empty list is allowed.
        for (HRESULT hr = all->get_FirstItem(&item); hr == S_OK && allowed; hr = all->get_NextItem(&item)) {
          CComQIPtr<IUser> user(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
          EUserLevel userLevel = ulNormalUser;
          if (!user || FAILED(user->get_Level(&userLevel)) || !transfer::MayHandOutUserLevel(level, userLevel))
            allowed = transfer::MayHandOutUserLevel(level, 11);
          // Frees the item's reference before the variant is filled again; user holds its own.
          item.Clear();
        }
      }
      return [then, allowed] { then(allowed); };
    });
    // If the users could not be looked at, the answer is the same as for users that cannot be
    // seen.
    if (!started)
      then(transfer::MayHandOutUserLevel(level, 11));
    return;
  }
  // A file or document is read here directly, without a background call, so then runs before this
  // method returns.
  then(TakeSource(level));
}

bool CPageTransferSettingsProgress::TakeSource(LONG accountLevel)
{
  // Clears what an earlier attempt took, so that at most one kind of source is held.
  DropSource();
  // The users its import would store, found and read as the import reads them from what it
  // is given.
  if (m_info.FromFile() && transfer::IsCsvFileName(m_info.fileName)) {
    std::string bytes;
    // True here does not let the file through: m_sourceList stays empty, so csvPath is empty too
    // and StartTransfer refuses each target. The same holds when the sealed file cannot be
    // created.
    if (quarn::platform::ReadRegularFile(quarn::platform::Utf16ToUtf8(m_info.fileName),
                                         quarn::platform::kMaxImportFileSize,
                                         bytes) != quarn::platform::FileReadResult::Ok)
      return true;
    // The import reads the list from a file: one that holds these bytes and can never change.
    auto list = std::make_unique<quarn::platform::CSealedFile>();
    if (!list->Create(bytes))
      return true;
    m_sourceList = std::move(list);
    // Judges the very bytes put into the sealed file, so a later change to the user's file affects
    // neither the verdict nor the import.
    return transfer::MayHandOutCsvUsers(accountLevel, bytes);
  }
  if (m_info.FromFile())
    m_sourceRoot = LoadSettingsFile(m_info.fileName, m_sourceDocument);
  else if (m_info.FromDocument())
    m_sourceRoot = CopyDocument(m_info.document, m_sourceDocument);
  // Without a root there are no users to judge, and StartTransfer refuses a request without one.
  return !m_sourceRoot || transfer::MayHandOutImportedUsers(accountLevel, m_sourceRoot);
}

void CPageTransferSettingsProgress::DropSource()
{
  m_sourceList.reset();
  m_sourceRoot.Release();
  m_sourceDocument.Release();
}

bool CPageTransferSettingsProgress::MayRestoreWithoutPinCodes()
{
  // Only a settings file is asked about; readers, documents and CSV lists pass. It reads
  // m_sourceRoot, so TakeSource must have run before.
  if (!m_info.FromFile() || transfer::IsCsvFileName(m_info.fileName))
    return true;
  const QStringList users = UsersWithSealedPinsThatStayShut(m_sourceRoot);
  if (users.isEmpty())
    return true;
  // A backup made on another machine (or before its key was made anew): the import would
  // bring these users back without their PIN codes.
  return m_info.context.messageBox &&
         quarn::shell::ShowResourceMessage(*m_info.context.messageBox, this, kTransferPinCodesStayShut,
                                           quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::YesNo,
                                           users.join(QStringLiteral(", ")).toStdU16String()) ==
             quarn::shell::MessageAnswer::Yes;
}

void CPageTransferSettingsProgress::RefreshSource(IProximityReader* source, ECopyFlags copyFlags)
{
  // Users are collected only if the reader does not report them as collected. StartReaders calls
  // this again after the user check, and the second call then has nothing to fetch.
  if (copyFlags & cfUsers) {
    CComPtr<IUserDatabase> users;
    ECollectingStatus status = csUnknown;
    if (SUCCEEDED(source->get_UserDatabase(&users)) && users && SUCCEEDED(users->get_IsCollectingUsers(&status)) &&
        status != csCollected) {
      LONG count = 0;
      users->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_TRUE, &count);
    }
  }
  if (copyFlags & cfParameters) {
    CComPtr<IParameterDatabase> parameters;
    ECollectingStatus status = csUnknown;
    if (SUCCEEDED(source->get_ParameterDatabase(&parameters)) && parameters &&
        SUCCEEDED(parameters->get_IsCollectingParameters(&status)) && status != csCollected) {
      LONG count = 0;
      parameters->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(0), static_cast<ENVP>(60), &count);
    }
  }
  // A failed read is not reported: the copy takes what the source holds.
  SetErrorInfo(0, nullptr);
}

bool CPageTransferSettingsProgress::StartTransfer(const StartRequest& request, IProximityReader* reader)
{
  // Files and documents go through the target's IXMLBase, a reader source through CopyFrom. True
  // means the request was accepted; how the transfer went arrives later in OnProcessFinished.
  CComQIPtr<IXMLBase> xml(reader);
  // Every reader imports the source as it was read and judged.
  if (request.csv)
    return xml && !request.csvPath.empty() &&
           SUCCEEDED(xml->Upload(CComBSTR(request.csvPath.c_str()), ftCSV, request.options, VARIANT_TRUE));
  if (request.fromFile || request.fromDocument)
    return xml && request.documentRoot &&
           SUCCEEDED(xml->UploadXMLDomElement(request.documentRoot, request.options, VARIANT_TRUE));
  VARIANT_BOOL started = VARIANT_FALSE;
  return SUCCEEDED(reader->CopyFrom(request.source, request.copyFlags, VARIANT_TRUE, &started));
}

void CPageTransferSettingsProgress::StopBeforeWriting(UINT text)
{
  // Set before the rest, so that a late finish event is not taken for a target's end.
  m_ended = true;
  m_job.reset();
  DropSource();
  // Passing the page's own id keeps the wizard here, where a normal end names the finish page. The
  // status text is set afterwards so that it is the last one shown.
  EndWork(GetDialogId());
  StatusText()->setText(ResourceString(text));
}

void CPageTransferSettingsProgress::DoWork()
{
  m_ended = false;
  GetSheet()->Apply();
  m_info.results.reset();
  m_endedReaders.clear();
  DropSource();
  // The job keeps its own hold on the records, so they last through the background calls even if
  // the selection is replaced.
  m_job = m_info.selected;
  m_outstanding = 0;
  if (!m_job) {
    // With no targets, m_outstanding is 0 and the run ends at once with an empty result list.
    EndIfDone();
    return;
  }
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>(this);

  const auto checkUsers = [this] {
    // A file or a document brings every user it holds, whatever was ticked: its users are
    // judged always.
    if (m_info.FromReader() && !(m_info.flags & tfUsers)) {
      TestReaders();
      return;
    }
    SourceUsersMayBeHandedOut([this](bool allowed) {
      if (!allowed) {
        // An account at user level may not bring installer-only levels.
        StopBeforeWriting(kNotAuthorized);
        if (m_info.context.messageBox)
          quarn::shell::ShowResourceMessage(*m_info.context.messageBox, this, kNotAuthorized,
                                            quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
        return;
      }
      if (!MayRestoreWithoutPinCodes()) {
        StopBeforeWriting(kTransferPressNext);  // the operator keeps the page: Next asks again
        return;
      }
      // A backup's users bring their PIN codes, opened here in memory only.
      if (m_info.FromFile() && !transfer::IsCsvFileName(m_info.fileName))
        OpenSealedPinCodes(m_sourceRoot);
      TestReaders();
    });
  };
  // Copy flags matter for a reader source alone; a file or document is imported with the upload
  // options built in StartReaders.
  m_copyFlags = static_cast<ECopyFlags>(0);
  if (!m_info.FromReader()) {
    checkUsers();
    return;
  }
  // Clearing is tied to copying users: tfUsers with tfClearUsers gives cfUsers | cfClearUsers,
  // while tfClearUsers alone adds nothing.
  LONG flags = 0;
  if (m_info.flags & tfUsers)
    flags |= (m_info.flags & tfClearUsers) ? cfUsers | cfClearUsers : cfUsers;
  if (m_info.flags & tfParameters)
    flags |= cfParameters;
  if (m_info.flags & tfHolidays)
    flags |= cfHolidays;
  m_copyFlags = static_cast<ECopyFlags>(flags);
  PrepareSourceReader([this, checkUsers](bool ready) {
    if (ready)
      checkUsers();
    else
      StopBeforeWriting(kTransferSourceNotReady);
  });
}

void CPageTransferSettingsProgress::TestReaders()
{
  StatusText()->setText(ResourceString(kTransferSubTitleProgress));
  m_tests.clear();
  // Stays true until StartReaders has handed out all starts, which holds EndIfDone back until
  // then.
  m_starting = true;
  LogOnFrom(m_job.get());
}

void CPageTransferSettingsProgress::LogOnFrom(CReaderInfo* record)
{
  // The end of the list ends the chain. By then m_tests holds one code per record, in list order,
  // and the later steps pair them by index.
  if (!record) {
    CheckReaders();
    return;
  }
  // A reader not logged on keeps the true cause in its row (silent, the code refused, an error).
  const auto then = [this, record](ReaderFailure why) {
    // trTransferred serves as "passed so far" at this stage; StartReaders starts just the readers
    // that still carry it.
    m_tests.push_back(why == ReaderFailure::None ? trTransferred : userwizard::LogonResult(why, trNotLoggedOn));
    // Going on from the completion logs the readers on one at a time, so two logon prompts cannot
    // overlap.
    LogOnFrom(record->GetNext());
  };
  // If there is no reader or the logon cannot start, then is called directly, so the record still
  // gets its code and the chain goes on.
  if (!record->GetReader() ||
      !LogOnReaderLater(*m_call, record, true, userwizard::LogonContext(m_info.context, GetSheet()), then))
    then(ReaderFailure::NotLoggedOn);
}

void CPageTransferSettingsProgress::CheckReaders()
{
  if (!m_info.FromReader()) {
    StartReaders();
    return;
  }
  // The targets logged on must match the source's configuration, and for users its file
  // system.
  std::vector<std::pair<size_t, CComPtr<IProximityReader>>> targets;
  size_t index = 0;
  for (CReaderInfo* record = m_job.get(); record && index < m_tests.size(); record = record->GetNext(), ++index)
    if (m_tests[index] == trTransferred)
      targets.emplace_back(index, record->GetReader());
  // Copied to locals so that the background function does not read the page's members.
  const LONG configuration = m_sourceConfiguration;
  const LONG fileSystem = m_sourceFileSystem;
  const bool users = (m_copyFlags & cfUsers) != 0;
  const bool started = m_call->Start(
      [this, targets, configuration, fileSystem, users]() -> quarn::shell::CBackgroundCall::Done {
        std::vector<std::pair<size_t, LONG>> codes;
        for (const auto& [at, reader] : targets) {
          // The configuration is tested first and wins if both differ. With source file system 2
          // and target 3, the target is refused when users are copied and accepted otherwise. A
          // target that cannot be read differs from the source's known values and is refused too.
          if (SoftwareConfiguration(reader) != configuration)
            codes.emplace_back(at, trIncompatibleConfiguration);
          else if (users && FileSystem(reader) != fileSystem)
            codes.emplace_back(at, trIncompatibleFileSystem);
        }
        return [this, codes] {
          for (const auto& [at, code] : codes)
            m_tests[at] = code;
          StartReaders();
        };
      });
  if (!started) {
    // Targets that could not be compared are not written to.
    for (const auto& target : targets)
      m_tests[target.first] = trNotStarted;
    StartReaders();
  }
}

void CPageTransferSettingsProgress::StartReaders()
{
  std::vector<std::pair<LONG, CComPtr<IProximityReader>>> accepted;
  size_t index = 0;
  for (CReaderInfo* record = m_job.get(); record; record = record->GetNext(), ++index) {
    IProximityReader* reader = record->GetReader();
    const LONG code = index < m_tests.size() ? m_tests[index] : trNotLoggedOn;
    // Counted before ReaderEnded, which lowers the count again. If the first of three readers is
    // refused, the count goes from 1 to 0, and only m_starting keeps the run from ending there.
    ++m_outstanding;
    if (code != trTransferred) {
      ReaderEnded(record->GetSerialNumber(), reader, code);  // never written to
      continue;
    }
    accepted.emplace_back(record->GetSerialNumber(), reader);
    // Events are subscribed before the transfer starts, so that a quick finish is not lost.
    Advise(reader, SerialKey(record->GetSerialNumber()));
    const int row = RowOf(record->GetSerialNumber());
    if (row >= 0) {
      List()->SetItemMode(row, kModeProgress);
      // Forgets the step of an earlier run; an empty value reads as 0, so an early failure names
      // no step.
      Rows()->item(row, kNameColumn)->setData(QVariant(), kStepRole);
    }
  }
  if (accepted.empty()) {
    m_starting = false;
    EndIfDone();
    return;
  }

  // No wizard buttons while readers are being written; EndIfDone brings Next back.
  PostWizardButtons(0);
  StartRequest request;
  request.fromFile = m_info.FromFile();
  request.fromDocument = m_info.FromDocument();
  request.csv = request.fromFile && transfer::IsCsvFileName(m_info.fileName);
  // The targets read the sealed copy, not the file the user chose.
  if (m_sourceList)
    request.csvPath = quarn::platform::Utf8ToUtf16(m_sourceList->Path());
  request.source = m_info.sourceReader;
  request.options = static_cast<EUploadOptions>((m_info.flags & tfClearUsers) ? uoProximityReader | uoClearUserDatabase
                                                                              : uoProximityReader);
  request.copyFlags = m_copyFlags;
  if (m_sourceRoot)
    m_sourceRoot->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&request.documentRoot));
  const bool fromReader = m_info.FromReader();
  // The request and the targets are captured by value, so their references last as long as the
  // background call.
  const bool started = m_call->Start([this, request, accepted, fromReader]() -> quarn::shell::CBackgroundCall::Done {
    if (fromReader)
      RefreshSource(request.source, request.copyFlags);
    std::vector<std::pair<LONG, CComPtr<IProximityReader>>> failed;
    for (const auto& target : accepted)
      if (!StartTransfer(request, target.second))
        failed.push_back(target);
    return [this, failed] {
      for (const auto& [serial, reader] : failed)
        ReaderEnded(serial, reader, trNotStarted);
      // Finish events may arrive before this runs. If both of two targets have already ended,
      // m_outstanding is 0 but the run is still open, and the EndIfDone below closes it.
      m_starting = false;
      EndIfDone();
    };
  });
  if (!started) {
    for (const auto& [serial, reader] : accepted)
      ReaderEnded(serial, reader, trNotStarted);
    m_starting = false;
    EndIfDone();
  }
}

HRESULT CPageTransferSettingsProgress::OnProcessStarted(EProcessType, IDispatch*)
{
  return S_OK;
}

HRESULT CPageTransferSettingsProgress::OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType,
                                                     const VARIANT& info)
{
  if (type != ptCopyFrom && type != ptUploading)
    return S_OK;
  const int row = FindReaderRow(source);
  // A report that comes after a reader's end is dropped, so it cannot overwrite the result shown
  // in the row.
  if (row < 0 || m_endedReaders.count(Rows()->item(row, kNameColumn)->data(kSerialRole).toInt()) != 0)
    return S_OK;
  const LONG status = static_cast<LONG>(subType) & kStatusMask;
  if (status == sptStarted) {
    const LONG step = static_cast<LONG>(subType) & kSubProcessMask;
    for (const StepLook& look : kSteps) {
      if (look.subProcess != step)
        continue;
      List()->SetItemMode(row, look.mode);
      SetRowComment(row, ResourceString(look.text));
      Rows()->item(row, kNameColumn)->setData(look.text, kStepRole);
    }
  }
  // A started step also sets the bar to its report's value, like any report but an end.
  if (status == sptFinished) {
    List()->SetItemPos(row, 100);
  } else {
    CComVariant value;
    // A value that is not a number leaves the bar where it is. The cast keeps the low 16 bits:
    // 0x00010032 sets the bar to 50.
    if (SUCCEEDED(VariantChangeType(&value, &info, 0, VT_I4)))
      List()->SetItemPos(row, static_cast<SHORT>(value.lVal));
  }
  return S_OK;
}

HRESULT CPageTransferSettingsProgress::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  if (type == ptCopyFrom || type == ptUploading) {
    CComQIPtr<IProximityReader> reader(source);
    // The source reader's own reports are no target's end.
    const int row = reader && !m_ended ? FindReaderRow(source) : -1;
    if (row >= 0) {
      // Only S_OK is a full transfer; S_FALSE ends as trFailed, with the comment for an incomplete
      // one.
      if (result == S_OK) {
        ReaderEnded(SerialOf(reader), reader, trTransferred);
      } else {
        const UINT step = Rows()->item(row, kNameColumn)->data(kStepRole).toUInt();
        ReaderEnded(SerialOf(reader), reader, trFailed, FailureComment(result, step));
      }
    }
  } else if (type == ptResetting) {
    CComQIPtr<IProximityReader> reader(source);
    const LONG serial = SerialOf(reader);
    if (reader && m_info.context.options && m_info.context.options->SynchronizeClockAfterReset) {
      // One timer per serial number, so resets of several readers do not disturb each other and a
      // repeated reset reuses its reader's timer.
      auto& pause = m_clockPauses[serial];
      if (!pause)
        pause = std::make_unique<CReaderOpTimer>();
      // Captured by the timer's function, so the reader is still referenced when the pause is
      // over.
      CComPtr<IProximityReader> held(reader);
      pause->Start(kClockPauseMs, [held] { SynchronizeReaderClock(held); });
    }
  }
  return S_OK;
}
