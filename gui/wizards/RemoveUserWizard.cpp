/*
 * Removes cards from the user databases of the readers the operator ticks, in a wizard whose pages
 * work on one shared RemoveUserData. A typed card or a given chain of records names the cards, and
 * the readers page adds the selection. The progress page takes that selection over, switches RFID
 * off on those readers, works through the steps one by one and switches it on again. Results
 * collect in the Readers list of each record, which the finish page turns into rows and then
 * empties. The steps are chained callbacks: reader commands run on a worker, while the closures
 * they return touch the records and widgets.
 */
#include "RemoveUserWizard.h"

#include "DialogText.h"
#include "PageUserShared.h"
#include "ReaderOpSupport.h"

#include "api/link/CardFields.h"
#include "gui/controls/ListColumns.h"
#include "gui/controls/CardTypeBase.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/UserInfo.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

using quarn::shell::ResourceString;

namespace {

constexpr UINT kHeaderBitmap = 214;
constexpr UINT kWatermarkBitmap = 229;
constexpr UINT kUserBitmap = 224;
constexpr UINT kTextCaption = 8350;
constexpr int kFieldChars = 24;
constexpr int kBackNext = CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT;

// Name and level do not count: records of one card read from two readers are the same card even if
// these differ.
bool SameCard(const CUserInfo& a, const CUserInfo& b)
{
  return a.cardType == b.cardType && a.facilityCode == b.facilityCode && a.cardNumber == b.cardNumber;
}

// Codes without a case of their own, ruFailed among them, get text 8370.
UINT ResultText(LONG code)
{
  switch (code) {
    case ruRemoved: return 8366;
    case ruNoUserDatabase: return 8367;
    case ruNotLoggedOn: return 8368;
    case ruNotFound: return 8364;
    case ruInstallerOnly: return 8369;
    default: return 8370;
  }
}

}  // namespace

// single is settled here, from the first record's empty card number. It cannot be worked out
// later, because the typed card's page fills that same number in.
RemoveUserData::RemoveUserData(quarn::shell::AppContext& context, CUserInfo& records, bool allReaders)
  : context(context), records(records), allReaders(allReaders), single(records.cardNumber.empty())
{
}

// ---- start ---------------------------------------------------------------------------------------------

CPageRemoveUserStart::CPageRemoveUserStart() : CPageUserStart(kDialogId, 1450, DialogText(kDialogId, 0)) {}

// ---- the holders to remove -----------------------------------------------------------------------------

CPageRemoveUserMultiple::CPageRemoveUserMultiple(RemoveUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(8351));
  SetHeaderSubTitle(ResourceString(8355));
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageRemoveUserMultiple::OnInitPage()
{
  m_rows = new QStandardItemModel(0, 4, this);
  m_rows->setHorizontalHeaderLabels(
    {ResourceString(8359), ResourceString(8361), ResourceString(8362), ResourceString(8360)});
  QTreeView* list = userwizard::MakeList("userList", m_rows, this);
  const int em = fontMetrics().averageCharWidth();
  list->setColumnWidth(0, em * 17);
  list->setColumnWidth(1, em * 11);
  list->setColumnWidth(2, em * 18);
  FitListColumns(list);
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kUserBitmap, 16);
  std::vector<const CUserInfo*> listed;
  for (const CUserInfo* record = &m_data.records; record; record = record->GetNext()) {
    // A card held in several readers is listed once: card A from two readers and card B make two
    // rows. The chain itself is not shortened, so the progress page still works on all three
    // records.
    bool shown = false;
    for (const CUserInfo* other : listed)
      shown = shown || SameCard(*other, *record);
    if (shown)
      continue;
    listed.push_back(record);
    auto* number = new QStandardItem(QString::fromStdU16String(record->cardNumber));
    const int image = userwizard::LevelImage(record->level);
    // An image list that is too short, or empty, leaves the row without an icon.
    if (image < images.size())
      number->setIcon(QIcon(images[image]));
    m_rows->appendRow({number, new QStandardItem(QString::fromStdU16String(record->facilityCode)),
                       new QStandardItem(QString::fromStdU16String(record->name)),
                       new QStandardItem(QString::fromStdU16String(record->GetCardTypeText()))});
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list);
}

int CPageRemoveUserMultiple::OnSetActive()
{
  PostWizardButtons(kBackNext);
  return 0;
}

// ---- a typed card --------------------------------------------------------------------------------------

CPageRemoveUserSingle::CPageRemoveUserSingle(RemoveUserData& data) : CCardTypeBaseDlg(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(8354));
  SetHeaderSubTitle(ResourceString(8358));
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageRemoveUserSingle::OnInitPage()
{
  m_cardType = new QComboBox(this);
  m_cardType->setObjectName(QStringLiteral("cardType"));
  m_facility = new QLineEdit(this);
  m_facility->setObjectName(QStringLiteral("facilityCode"));
  m_number = new QLineEdit(this);
  m_number->setObjectName(QStringLiteral("cardNumber"));
  auto* form = new QFormLayout(this);
  form->addRow(DialogText(kDialogId, 1453), m_cardType);
  form->addRow(DialogText(kDialogId, 1451), m_facility);
  form->addRow(DialogText(kDialogId, 1452), m_number);
  InitCardType(m_cardType, m_facility, m_number);
  form->addRow(CardEntryNote());
  // Connected after InitCardType, so changes it makes to the fields do not reach Validate;
  // OnSetActive validates when the page comes up.
  connect(m_facility, &QLineEdit::textChanged, this, &CPageRemoveUserSingle::Validate);
  connect(m_number, &QLineEdit::textChanged, this, &CPageRemoveUserSingle::Validate);
  connect(m_cardType, &QComboBox::currentIndexChanged, this, &CPageRemoveUserSingle::Validate);
}

int CPageRemoveUserSingle::OnSetActive()
{
  // Another round after a finished job: only the number is cleared, so card type and facility code
  // stay for the next card.
  if (m_data.repeat) {
    m_data.repeat = false;
    m_number->clear();
  }
  // Each time the page comes up, also by Back, the shared record is emptied and the records
  // chained behind it are dropped, so OnApply has exactly one to fill.
  m_data.records.Clear();
  m_data.records.next.reset();
  Validate();
  CardType()->OnCardTypeChanged();
  return 0;
}

bool CPageRemoveUserSingle::IsValid()
{
  return CheckCardEntry();
}

void CPageRemoveUserSingle::Validate()
{
  if (m_cardType)
    PostWizardButtons(IsValid() ? kBackNext : CPropertySheetEx::PSWIZB_BACK);
}

int CPageRemoveUserSingle::OnApply()
{
  // The entry is checked here as well, so an invalid one keeps the page even if the buttons did
  // not prevent the step.
  if (!IsValid())
    return CPropertySheetEx::PSNRET_INVALID_NOCHANGEPAGE;
  CUserInfo& record = m_data.records;
  // A negative selection, meaning no type chosen, is stored as type 0.
  record.cardType = static_cast<ECardType>(std::max(0, CardType()->SelectedType()));
  // Spaces go before the cut to kFieldChars: 24 characters typed after two blanks are kept whole,
  // where cutting first would lose the last two.
  record.facilityCode = m_facility->text().trimmed().left(kFieldChars).toStdU16String();
  record.cardNumber = m_number->text().trimmed().left(kFieldChars).toStdU16String();
  // With an empty name the finish page shows the card number instead.
  record.name.clear();
  SaveLastFacility();
  return 0;
}

// ---- readers -------------------------------------------------------------------------------------------

// Every reader starts ticked, with or without the all-readers flag: a card chosen in one
// reader's list is removed from every reader the operator leaves ticked.
CPageRemoveUserReaders::CPageRemoveUserReaders(RemoveUserData& data)
  : CPageSelectReaders(data.context, nullptr, kTextCaption, 8353, 8357, kCheckAll, &data.records.Readers()), m_data(data)
{
}

int CPageRemoveUserReaders::OnApply()
{
  // A repeated pass: the job took the last selection, so the ticks of now are taken.
  if (!m_data.records.Readers())
    BuildSelection();
  return 0;
}

// ---- progress ------------------------------------------------------------------------------------------

CPageRemoveUserProgress::CPageRemoveUserProgress(RemoveUserData& data)
  : CPageProgress(kTextCaption, 8352, 8356, false), m_data(data)
{
}

CPageRemoveUserProgress::~CPageRemoveUserProgress() = default;

namespace {

// What the removal of a card needs of its holder, away from the record.
struct CardToRemove {
  ECardType type;
  std::u16string number;
  std::u16string facility;
  // Serves only the installer checks in RemoveCard; the database's Remove is not given it.
  LONG level;
};

// Removes the card through the database (any thread); the result code.
LONG RemoveCard(IUserDatabase* database, const CardToRemove& card, bool atUserLevel)
{
  // The keypad and installer programmers are the installer's to remove.
  if (atUserLevel && userwizard::IsInstallerOnlyLevel(card.level))
    return ruInstallerOnly;
  VARIANT_BOOL removed = VARIANT_FALSE;
  const HRESULT hr = database->Remove(card.type, CComBSTR(card.number.c_str()), CComBSTR(card.facility.c_str()),
                                      VARIANT_FALSE, &removed);
  // S_FALSE is a success code too, so SUCCEEDED could not tell a removed card from one that was
  // not found; both are compared exactly.
  if (hr == S_OK)
    return ruRemoved;
  if (hr == S_FALSE)
    return ruNotFound;
  // At user level a failure on an installer programmer is reported as the installer's to remove,
  // any other failure as ruFailed.
  return atUserLevel && card.level == ulInstallerProgrammer ? ruInstallerOnly : ruFailed;
}

}  // namespace

void CPageRemoveUserProgress::DoWork()
{
  // The pages' entries have to be in the shared data before the selection is moved out of it.
  GetSheet()->Apply();
  // The selection lies in the first record's Readers list, which the loop below resets. Moved out
  // later, it would already be destroyed.
  m_selection = std::move(m_data.records.Readers());
  m_records.clear();
  for (CUserInfo* record = &m_data.records; record; record = record->GetNext()) {
    // From here on this list holds the record's results, so it must start empty.
    record->Readers().reset();
    m_records.push_back(record);
  }
  // Set on every pass, so a true from an earlier one does not reach the finish page again.
  m_data.noReaders = !m_selection;
  if (!m_selection) {
    StatusText()->setText(ResourceString(8363));
    EndWork(CPageRemoveUserFinish::kDialogId);
    return;
  }
  int readers = 0;
  for (const CReaderInfo* reader = m_selection.get(); reader; reader = reader->GetNext())
    ++readers;
  // Three records and two ticked readers make 6 steps. With the all-readers flag each record is
  // tried on its own reader only, which makes 3.
  const int steps = static_cast<int>(m_records.size()) * (m_data.allReaders ? 1 : readers);
  ProgressBar()->setRange(0, steps);
  ProgressBar()->setValue(0);
  m_record = 0;
  m_reader = m_selection.get();
  m_anyRemoved = false;
  // One call serves the whole job and later passes; the RFID switches, logons and removals use it
  // in turn.
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>(this);
  SwitchRfid(false, [this] { NextStep(); });
}

// The readers' interfaces are collected before the worker starts, so it does not walk the list,
// and records without an interface are left out. then runs whatever the switches returned, and at
// once when the call does not start.
void CPageRemoveUserProgress::SwitchRfid(bool on, std::function<void()> then)
{
  std::vector<CComPtr<IProximityReader>> readers;
  for (const CReaderInfo* reader = m_selection.get(); reader; reader = reader->GetNext())
    if (reader->GetReader())
      readers.emplace_back(reader->GetReader());
  const bool started = m_call->Start([readers, on, then]() -> quarn::shell::CBackgroundCall::Done {
    for (const auto& reader : readers)
      reader->put_EnableRFID(on ? VARIANT_TRUE : VARIANT_FALSE);
    return then;
  });
  if (!started)
    then();
}

// Begins one step at most and returns; the step's end calls it again until the records are used
// up. Without the all-readers flag, records R1 and R2 with readers A and B run as R1/A, R1/B,
// R2/A, R2/B.
void CPageRemoveUserProgress::NextStep()
{
  if (m_record >= m_records.size()) {
    EndJob();
    return;
  }
  if (m_data.allReaders) {
    // Only from the reader that holds this record, when that reader is ticked.
    m_holder = m_records[m_record++];
    CComPtr<IUser> user = m_holder->user;
    const bool started = user && m_call->Start([this, user]() -> quarn::shell::CBackgroundCall::Done {
      // The serial number is a reader command and is read on the worker. The search for it in
      // m_selection waits for the closure, because that list belongs to the dialog's thread.
      const LONG serial = GetReaderSerialNumber(userwizard::ReaderOf(user));
      return [this, serial] {
        CReaderInfo* reader = m_selection.get();
        while (reader && reader->GetSerialNumber() != serial)
          reader = reader->GetNext();
        if (reader) {
          StatusText()->setText(ResourceString(8365, reader->GetName()));
          RemoveFrom(*reader);
          return;
        }
        // The holder's reader is not ticked: the bar moves on but no result is stored, so this
        // record gets no row on the finish page.
        ProgressBar()->setValue(ProgressBar()->value() + 1);
        NextStep();
      };
    });
    // A record without a user object, or a call that did not start, uses up its step as well;
    // otherwise the chain would end here.
    if (!started) {
      ProgressBar()->setValue(ProgressBar()->value() + 1);
      NextStep();
    }
    return;
  }
  // The readers are through for this record, so the next record starts again with the first
  // reader.
  if (!m_reader) {
    ++m_record;
    m_reader = m_selection.get();
    NextStep();
    return;
  }
  m_holder = m_records[m_record];
  CReaderInfo& reader = *m_reader;
  // Moved on before RemoveFrom, which can come back into NextStep before it returns; a later move
  // would repeat or skip a reader.
  m_reader = m_reader->GetNext();
  StatusText()->setText(ResourceString(8365, reader.GetName()));
  RemoveFrom(reader);
}

void CPageRemoveUserProgress::RemoveFrom(CReaderInfo& reader)
{
  const CUserInfo& holder = *m_holder;
  // A copy, so the worker does not touch the record.
  const CardToRemove card{holder.cardType, holder.cardNumber, holder.facilityCode, holder.level};
  // With the all-readers flag the holder's own user names the database.
  const CComPtr<IUser> user = m_data.allReaders ? holder.user : CComPtr<IUser>();
  const CComPtr<IProximityReader> api = reader.GetReader();
  const bool atUserLevel = userwizard::AtUserLevel(m_data.context);
  // Points into m_selection, which is kept until EndJob has finished.
  CReaderInfo* target = &reader;
  auto remove = [this, target, card, user, api, atUserLevel](bool loggedOn) {
    if (!loggedOn) {
      StepDone(*target, ruNotLoggedOn);
      return;
    }
    const bool started = m_call->Start([this, target, card, user, api, atUserLevel]() -> quarn::shell::CBackgroundCall::Done {
      CComPtr<IUserDatabase> database;
      // A getter that succeeds but yields no database counts as no database, the same as a failed
      // one.
      const bool found = user ? SUCCEEDED(user->get_UserDatabase(&database)) && database
                              : api && SUCCEEDED(api->get_UserDatabase(&database)) && database;
      const LONG code = found ? RemoveCard(database, card, atUserLevel) : ruNoUserDatabase;
      return [this, target, code] { StepDone(*target, code); };
    });
    if (!started)
      StepDone(*target, ruFailed);
  };
  // False means remove will not be called. The step is closed here, or the job would stand still.
  if (!EnsureReaderLoggedOnLater(*m_call, &reader, true, userwizard::LogonContext(m_data.context, GetSheet()), remove))
    StepDone(reader, ruNotLoggedOn);
}

// Each way through RemoveFrom has to end here exactly once: a way that missed it would stop the
// job, and a second call would start a second chain of steps.
void CPageRemoveUserProgress::StepDone(CReaderInfo& reader, LONG code)
{
  m_anyRemoved = m_anyRemoved || code == ruRemoved;
  userwizard::AppendResult(m_holder->Readers(), reader, code);
  ProgressBar()->setValue(ProgressBar()->value() + 1);
  NextStep();
}

void CPageRemoveUserProgress::EndJob()
{
  SwitchRfid(true, [this] {
    // SwitchRfid still walks m_selection, so it is released only in the callback.
    m_selection.reset();
    // A job without a single removal ends with the text that ruNotFound also uses, whatever the
    // separate results were.
    if (!m_anyRemoved)
      StatusText()->setText(ResourceString(8364));
    EndWork(CPageRemoveUserFinish::kDialogId);
  });
}

// ---- finish --------------------------------------------------------------------------------------------

CPageRemoveUserFinish::CPageRemoveUserFinish(RemoveUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetExterior(true);
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageRemoveUserFinish::OnInitPage()
{
  auto* heading = userwizard::MakeHeading(DialogText(kDialogId, 1450), this);
  m_rows = new QStandardItemModel(0, 3, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(7012), ResourceString(7010), ResourceString(7020)});
  QTreeView* list = userwizard::MakeList("resultList", m_rows, this);
  const int em = fontMetrics().averageCharWidth();
  list->setColumnWidth(0, em * 16);
  list->setColumnWidth(1, em * 16);
  FitListColumns(list);
  m_summary = new QLabel(this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setWordWrap(true);
  m_removeAnother = new QCheckBox(DialogText(kDialogId, 1454), this);
  m_removeAnother->setObjectName(QStringLiteral("removeAnother"));
  m_removeAnother->setVisible(m_data.single);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(list, 1);
  layout->addWidget(m_summary);
  layout->addWidget(m_removeAnother);
}

int CPageRemoveUserFinish::OnSetActive()
{
  m_summary->clear();
  m_rows->removeRows(0, m_rows->rowCount());
  // Only a job that removed something, and from every reader it worked on, succeeded.
  bool any = false;
  bool allRemoved = true;
  for (CUserInfo* record = &m_data.records; record; record = record->GetNext()) {
    const QString who = QString::fromStdU16String(record->name.empty() ? record->cardNumber : record->name);
    for (const CReaderInfo* result = record->Readers().get(); result; result = result->GetNext()) {
      // The tag of a result entry carries the code StepDone stored.
      const bool removed = result->GetTag() == ruRemoved;
      // allRemoved starts out true, so without this flag a job with no results at all would count
      // as a success. Results removed, not found, removed give text 8372.
      any = true;
      allRemoved = allRemoved && removed;
      m_rows->appendRow({new QStandardItem(userwizard::ResultIcon(removed), who),
                         new QStandardItem(QString::fromStdU16String(result->GetName())),
                         new QStandardItem(ResourceString(ResultText(result->GetTag())))});
    }
  }
  // The rows hold their own texts, so the results can go. The empty list also makes the readers
  // page build its selection afresh on another pass.
  for (CUserInfo* record = &m_data.records; record; record = record->GetNext())
    record->Readers().reset();
  m_summary->setText(ResourceString(m_data.noReaders ? 8363 : any && allRemoved ? 8371 : 8372));
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  return 0;
}

// Returning 1 keeps the wizard open, 0 lets it finish. repeat is set before SetCurSel because the
// page it activates reads the flag.
int CPageRemoveUserFinish::OnWizardFinish()
{
  if (m_removeAnother->isChecked()) {
    m_removeAnother->setChecked(false);
    m_data.repeat = true;
    GetSheet()->SetCurSel(1);
    return 1;
  }
  // The active pane is refreshed here for a typed card only, not for records handed in by the
  // caller.
  if (m_data.single && m_data.context.frame)
    m_data.context.frame->RefreshActivePane();
  return 0;
}

// ---- the wizard ----------------------------------------------------------------------------------------

CRemoveUserWizard::CRemoveUserWizard(quarn::shell::AppContext& context, CUserInfo& records, bool allReaders,
                                     QWidget* parent)
  : CPropertySheetEx(parent), m_data(context, records, allReaders)
{
  userwizard::SetWizardBitmaps(*this, kHeaderBitmap, kWatermarkBitmap);
  userwizard::SetWizardSize(*this);
  // The order of these calls is the order of the pages. The card page must stay second, since the
  // finish page goes back to index 1 for another card.
  AddPage(new CPageRemoveUserStart);
  if (m_data.single)
    AddPage(new CPageRemoveUserSingle(m_data));
  else
    AddPage(new CPageRemoveUserMultiple(m_data));
  AddPage(new CPageRemoveUserReaders(m_data));
  AddPage(new CPageRemoveUserProgress(m_data));
  AddPage(new CPageRemoveUserFinish(m_data));
}

CRemoveUserWizard::~CRemoveUserWizard() = default;

// Gives -1 without opening anything when there is no record, 1 when the wizard was finished and 2
// when it was left. A record with an empty card number asks for a typed card; any other is listed
// together with the records chained to it.
int RunRemoveUserWizard(quarn::shell::AppContext& context, QWidget* owner, CUserInfo* records, bool allReaders)
{
  if (!records)
    return -1;
  CRemoveUserWizard wizard(context, *records, allReaders, owner);
  return wizard.exec() == QDialog::Accepted ? 1 : 2;
}
