// The add-user wizard's reader page, its job and its finish page.
#include "AddUserPages.h"

#include "DialogText.h"
#include "PageUserShared.h"
#include "PropertySheetEx.h"
#include "ReaderOpSupport.h"

#include "api/link/CardFields.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/PaneBase.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include "platform/base/Time.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <optional>

using quarn::shell::ResourceString;

namespace {

// DoWork sends the hold before the first reader and EndJob sends the resume after the last, so the
// pane gets the two as a pair.
constexpr int kPaneHoldUpdates = 18;
constexpr int kPaneResumeUpdates = 19;
constexpr DWORD kFailureWaitMs = 700;
constexpr UINT kTextCompletingEdit = 13050;  // "Completing the Edit User Wizard"
constexpr UINT kTextLookingForHolders = 13051;

// Texts of the result codes on the finish page.
UINT ResultText(LONG code)
{
  // auFailed has no case of its own; it shares the default text with whatever other code turns up.
  switch (code) {
    case auSuccess: return 8330;
    case auNoUserDatabase: return 8311;
    case auNotLoggedOn: return 8308;
    case auNoProgrammingCards: return 8312;
    default: return 8320;
  }
}

void TellActivePane(quarn::shell::AppContext& context, int command)
{
  // Without a frame or an active pane the command is dropped, and the job runs the same without
  // it.
  if (!context.frame)
    return;
  if (quarn::shell::CPaneBase* pane = context.frame->GetActivePane())
    pane->DoCommand(command, QVariant(), 0);
}

// A card's texts as the readers compare them: zero-padded to the card type's widths.
std::u16string Padded(ECardType type, std::u16string text, bool facility)
{
  // text is a by-value copy padded in place, so the caller's record keeps its own spelling of the
  // number.
  PadCardField(type, text, facility);
  return text;
}

}  // namespace

// ---- readers -------------------------------------------------------------------------------------------

CPageSelectReaders2::CPageSelectReaders2(AddUserData& data)
  : CPageSelectReaders(data.context, nullptr, data.edit ? 8307 : 8300, 8304, data.edit ? 8331 : 8318, 0),
    m_data(data)
{
}

// The flag goes up before the call is given away, so a search still running stops before its next
// reader. The worker holds its own share of the flag and can still read it once the page is gone.
CPageSelectReaders2::~CPageSelectReaders2()
{
  *m_stopLookup = true;
  quarn::shell::CBackgroundCall::Leave(std::move(m_lookup));
}

void CPageSelectReaders2::OnInitPage()
{
  CPageSelectReaders::OnInitPage();
  m_looking = new QLabel(ResourceString(kTextLookingForHolders), this);
  m_looking->setObjectName(QStringLiteral("lookingForHolders"));
  m_looking->hide();
  if (auto* box = qobject_cast<QVBoxLayout*>(layout()))
    box->insertWidget(0, m_looking);
}

int CPageSelectReaders2::OnSetActive()
{
  // The readers that hold the card start ticked (and, in edit mode, stay ticked).
  if (!IsFilled())
    FillReadersHolding(userwizard::UsersOf(m_data.record), !m_data.edit);
  return CPageSelectReaders::OnSetActive();
}

void CPageSelectReaders2::OnReadersFilled()
{
  // The record names the holders a list of every reader showed; the list of one reader
  // knows only that one.
  if (m_data.edit)
    LookForHolders();
}

bool CPageSelectReaders2::IsLookingForHolders() const
{
  // m_lookup stays null until a search first has a reader to ask, and null counts as not looking.
  return m_lookup && m_lookup->IsRunning();
}

// Asks the unticked readers, on the worker, whether they hold the card as it was before the edit.
// The worker only collects row numbers; the closure it returns does the widget work, ticking those
// rows and releasing Next.
void CPageSelectReaders2::LookForHolders()
{
  // What the worker needs of a row: its index for the later tick, and a counted reference that
  // keeps the reader's API object alive during the search.
  struct Candidate {
    int row;
    CComPtr<IProximityReader> reader;
  };
  std::vector<Candidate> candidates;
  for (int row = 0; row < RowCount(); ++row)
    if (!IsChecked(row) && RecordAt(row) && RecordAt(row)->GetReader())
      candidates.push_back({row, RecordAt(row)->GetReader()});
  if (candidates.empty())
    return;
  if (!m_lookup)
    m_lookup = std::make_unique<quarn::shell::CBackgroundCall>();
  // The card's original identity is used because the readers still hold it under that one,
  // whatever has been typed since. The copies keep the worker from reading m_data.
  const ECardType type = m_data.originalType;
  const std::u16string number = m_data.originalNumber;
  const std::u16string facility = m_data.originalFacility;
  const std::shared_ptr<std::atomic<bool>> stop = m_stopLookup;
  const bool started = m_lookup->Start([this, candidates, type, number, facility, stop]() -> quarn::shell::CBackgroundCall::Done {
    std::vector<int> holders;
    for (const Candidate& candidate : candidates) {
      // Checked between readers only: a call already under way finishes first, and the holders
      // found so far are still handed back.
      if (*stop)
        break;
      CComPtr<IUserDatabase> database;
      CComPtr<IUser> user;
      // S_OK is asked for exactly, since other success codes such as S_FALSE would pass SUCCEEDED.
      // A reader that cannot answer is left unticked.
      if (SUCCEEDED(candidate.reader->get_UserDatabase(&database)) && database &&
          database->FindUser(type, CComBSTR(number.c_str()), CComBSTR(facility.c_str()), &user) == S_OK && user)
        holders.push_back(candidate.row);
    }
    return [this, holders] {
      for (int row : holders)
        Preselect(row, false);
      if (m_looking)
        m_looking->hide();
      HoldNext(false);
    };
  });
  // Next is released only by the search's closure, so it is held only once the search has started.
  // Holding it after a failed start would leave the page stuck; this way the operator goes on with
  // the ticks already there.
  if (!started)
    return;
  if (m_looking)
    m_looking->show();
  HoldNext(true);
}

int CPageSelectReaders2::OnWizardNext()
{
  if (ReaderList selection = BuildSelection())
    m_data.record.Readers() = selection;
  return 0;
}

// Picks the page to return to from the user's level and the options. Card levels go back to the
// programming cards. Other levels go back to the valid period only if time schemes are in use and
// ShowValidPeriods is on, with missing options counting as on; otherwise they go back to the time
// zones.
int CPageSelectReaders2::OnWizardBack()
{
  if (userwizard::IsCardLevel(m_data.record.level))
    return CPageProgrammingCards::kDialogId;
  const bool showPeriods = m_data.context.options ? m_data.context.options->ShowValidPeriods : true;
  return UseTimeSchemes() && showPeriods ? CPageValidPeriod::kDialogId : CPageUserTimezones::kDialogId;
}

// ---- progress ------------------------------------------------------------------------------------------

CPageAddUserProgress::CPageAddUserProgress(AddUserData& data)
  : CPageProgress(data.edit ? 8307 : 8300, 8302, data.edit ? 8327 : 8315, false), m_data(data)
{
}

int CPageAddUserProgress::OnSetActive()
{
  // A job under way keeps its texts and its selection when the page is activated again.
  if (IsRunning())
    return 0;
  CPageProgress::OnSetActive();
  StatusText()->setText(ResourceString(m_data.edit ? 8326 : 8313));
  // The selection moves out of the record because DoWork empties the record's list and refills it
  // with results. A null list leaves the earlier selection in place.
  if (m_data.record.Readers())
    m_selection = std::move(m_data.record.Readers());
  return 0;
}

// Starts a chain that handles one reader at a time: NextReader picks the reader, WriteUser logs on
// and writes, and ReaderDone records the code and calls NextReader again. When no reader is left,
// EndJob opens the finish page. The chain moves on only through ReaderDone, so each path of
// WriteUser has to end in exactly one call of it.
void CPageAddUserProgress::DoWork()
{
  GetSheet()->Apply();
  int count = 0;
  for (const CReaderInfo* reader = m_selection.get(); reader; reader = reader->GetNext())
    ++count;
  // ReaderDone moves the bar by one for each reader, so three readers give a range of 0 to 3. With
  // no readers the range is 0 to 0, Qt's busy display, and NextReader ends the job at once.
  ProgressBar()->setRange(0, count);
  ProgressBar()->setValue(0);
  m_data.record.Readers().reset();
  TellActivePane(m_data.context, kPaneHoldUpdates);
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>(this);
  m_refused = false;
  // A borrowed pointer into m_selection, so that list must stay unchanged until the job ends.
  m_position = m_selection.get();
  NextReader();
}

void CPageAddUserProgress::NextReader()
{
  if (!m_position) {
    EndJob();
    return;
  }
  CReaderInfo& reader = *m_position;
  // The position moves on before the write, because WriteUser can fail on the spot and come back
  // here through ReaderDone. Moved afterwards, the same reader would be taken again.
  m_position = m_position->GetNext();
  StatusText()->setText(ResourceString(m_data.edit ? 8328 : 8306, reader.GetName()));
  WriteUser(reader);
}

void CPageAddUserProgress::ReaderDone(CReaderInfo& reader, LONG code)
{
  // One refusal marks the whole job. auNotLoggedOn and auNoUserDatabase do not set the mark, so
  // they cause no pause, but the finish page still lists them as failures.
  m_refused = m_refused || code == auNoProgrammingCards || code == auFailed;
  userwizard::AppendResult(m_data.record.Readers(), reader, code);
  ProgressBar()->setValue(ProgressBar()->value() + 1);
  NextReader();
}

void CPageAddUserProgress::EndJob()
{
  TellActivePane(m_data.context, kPaneResumeUpdates);
  if (!m_refused) {
    EndWork(CPageAddUserFinish::kDialogId);
    return;
  }
  // The failure stays in view a moment before the finish page; the pause runs on the worker.
  FreeText()->setText(ResourceString(m_data.edit ? 8329 : 8322));
  const bool started = m_call->Start([this]() -> quarn::shell::CBackgroundCall::Done {
    Sleep(kFailureWaitMs);
    return [this] { EndWork(CPageAddUserFinish::kDialogId); };
  });
  // Without the worker the pause is skipped rather than slept here, where it would freeze the
  // window.
  if (!started)
    EndWork(CPageAddUserFinish::kDialogId);
}

namespace {

// What a write needs of the record and the wizard, away from them.
struct UserToWrite {
  ECardType type;
  std::u16string number;
  std::u16string facility;
  EUserLevel level;
  std::u16string name;
  LONG userGroup;
  DATE validFrom;
  DATE validTo;
  bool edit;
  // The original fields are read only when edit is set; they identify the card to replace.
  ECardType originalType;
  std::u16string originalNumber;
  std::u16string originalFacility;
};

struct WriteOutcome {
  // Starts as a failure, so an early return that sets no code reports auFailed.
  LONG code = auFailed;
  // Stays empty when the configuration was already known or could not be read; the reader's stored
  // value is then left alone.
  std::optional<ESoftwareConfiguration> configuration;  // read from the reader
};

// Writes the user to the reader (any thread).
WriteOutcome WriteToReader(IProximityReader* api, const UserToWrite& record, ESoftwareConfiguration knownConfiguration)
{
  // A master-level user is refused on an scAdvanced reader before its database is opened.
  // Otherwise the user is found or created, filled and saved, and only then is a replaced card
  // removed. If the configuration cannot be read it stays scUnknown, and the write goes ahead.
  WriteOutcome outcome;
  if (userwizard::IsMasterLevel(record.level)) {
    if (knownConfiguration == scUnknown) {
      ESoftwareConfiguration configuration = scUnknown;
      if (SUCCEEDED(api->get_SoftwareConfiguration(&configuration))) {
        outcome.configuration = configuration;
        knownConfiguration = configuration;
      }
    }
    if (knownConfiguration == scAdvanced) {
      outcome.code = auNoProgrammingCards;
      return outcome;
    }
  }
  CComPtr<IUserDatabase> database;
  if (FAILED(api->get_UserDatabase(&database)) || !database) {
    outcome.code = auNoUserDatabase;
    return outcome;
  }

  const CComBSTR number(record.number.c_str());
  const CComBSTR facility(record.facility.c_str());
  CComPtr<IUser> user;
  CComPtr<IUser> previous;  // the holder's old card, replaced by the changed one
  if (record.edit) {
    // The new card may already be on this reader, and then that user is rewritten. Any answer but
    // S_OK counts as not found, and the pointer is emptied because the null tests below decide
    // what happens next.
    if (database->FindUser(record.type, number, facility, &user) != S_OK)
      user.Release();
    // Padding keeps a mere change of spelling from counting as a new card. At a width of three,
    // "7" and "007" both compare as "007", so no old card is looked up. Compared as typed, they
    // would make the card its own predecessor, to be removed after the save. A different card type
    // is a change even with the same digits.
    const bool cardChanged =
      record.type != record.originalType ||
      Padded(record.type, record.facility, true) != Padded(record.originalType, record.originalFacility, true) ||
      Padded(record.type, record.number, false) != Padded(record.originalType, record.originalNumber, false);
    if (cardChanged &&
        database->FindUser(record.originalType, CComBSTR(record.originalNumber.c_str()),
                           CComBSTR(record.originalFacility.c_str()), &previous) != S_OK)
      previous.Release();
  }
  // Reached when adding, and in an edit when the reader does not hold the new card. A reader that
  // holds neither the new card nor the old one simply gets a new user.
  if (!user && FAILED(database->CreateUser(&user)))
    user.Release();
  if (!user)
    return outcome;
  if (previous && user != previous) {
    // The new card takes over the old one's PIN code.
    LONG pin = -1;
    previous->get__PinCode(&pin);
    // None of the setters below carries a PIN code, so it has to go in here.
    if (FAILED(user->_Init(record.type, number, facility, record.level, CComBSTR(record.name.c_str()), pin)))
      return outcome;
  }

  HRESULT hr = user->put_CardType(record.type);
  if (SUCCEEDED(hr))
    hr = user->put_CardNumber(number);
  if (SUCCEEDED(hr))
    hr = user->put_FacilityCode(facility);
  if (SUCCEEDED(hr))
    hr = user->put_Level(record.level);
  if (SUCCEEDED(hr))
    hr = user->put_Name(CComBSTR(record.name.c_str()));
  // -1 is no group: the user keeps the reader's default.
  if (SUCCEEDED(hr) && record.userGroup != -1)
    hr = user->put_UserGroupID(record.userGroup);
  if (FAILED(hr))
    return outcome;

  // The early returns all lie above this line. From here on, a failed step still reaches the call
  // that switches RFID on again.
  api->put_EnableRFID(VARIANT_FALSE);
  hr = user->SetValidPeriod(record.validFrom, record.validTo);
  VARIANT_BOOL saved = VARIANT_FALSE;
  if (SUCCEEDED(hr))
    hr = user->Save(VARIANT_FALSE, &saved);  // RFID is off already, until the old card is gone too
  // The old card goes only after the new one is saved, so a failed save leaves the holder a card
  // that works. If the removal fails, the new card is already stored and the reader is still
  // reported as auFailed.
  if (SUCCEEDED(hr) && previous) {
    // The old card stops working: a refusal to remove it fails the change.
    VARIANT_BOOL removed = VARIANT_FALSE;
    hr = database->Remove(record.originalType, CComBSTR(record.originalNumber.c_str()),
                          CComBSTR(record.originalFacility.c_str()), VARIANT_FALSE, &removed);
  }
  api->put_EnableRFID(VARIANT_TRUE);
  outcome.code = FAILED(hr) ? auFailed : auSuccess;
  return outcome;
}

}  // namespace

void CPageAddUserProgress::WriteUser(CReaderInfo& reader)
{
  const CUserInfo& record = m_data.record;
  // A copy of all the write needs, so the worker never reads the wizard's record.
  const UserToWrite user{record.cardType,  record.cardNumber, record.facilityCode,   record.level,
                         record.name,      record.userGroup,  record.validFrom,      record.validTo,
                         m_data.edit,      m_data.originalType, m_data.originalNumber, m_data.originalFacility};
  // The keypad and installer programmers are the installer's to write, whatever the route.
  const bool installerOnly = userwizard::IsInstallerOnlyLevel(record.level) && userwizard::AtUserLevel(m_data.context);
  // The closures run after this method may have returned, so they keep a pointer to the list
  // entry, which m_selection keeps alive. Capturing the reference by value would copy the entry,
  // and the result would go to the copy.
  CReaderInfo* target = &reader;
  auto write = [this, target, user, installerOnly](bool loggedOn) {
    CComPtr<IProximityReader> api = target->GetReader();
    if (!loggedOn || !api) {
      ReaderDone(*target, auNotLoggedOn);
      return;
    }
    // The logon is tested first, so a reader that is not logged on reports auNotLoggedOn even for
    // an installer-only level.
    if (installerOnly) {
      ReaderDone(*target, auFailed);
      return;
    }
    const auto known = static_cast<ESoftwareConfiguration>(target->GetSoftwareConfiguration());
    const bool started = m_call->Start([this, target, user, api, known]() -> quarn::shell::CBackgroundCall::Done {
      const WriteOutcome outcome = WriteToReader(api, user, known);
      return [this, target, outcome] {
        // Stored here rather than on the worker, so a later write to this reader need not ask for
        // it again.
        if (outcome.configuration)
          target->SetSoftwareConfiguration(*outcome.configuration);
        if (outcome.code == auSuccess)
          FreeText()->clear();
        ReaderDone(*target, outcome.code);
      };
    });
    if (!started)
      ReaderDone(*target, auFailed);
  };
  // A false answer is reported as not logged on, which also moves the chain to the next reader.
  if (!EnsureReaderLoggedOnLater(*m_call, &reader, true, userwizard::LogonContext(m_data.context, GetSheet()), write))
    ReaderDone(reader, auNotLoggedOn);
}

// ---- finish --------------------------------------------------------------------------------------------

CPageAddUserFinish::CPageAddUserFinish(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetExterior(true);
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageAddUserFinish::OnInitPage()
{
  // The dialog's heading names the add wizard; an edit completes the edit wizard.
  auto* heading = userwizard::MakeHeading(m_data.edit ? ResourceString(kTextCompletingEdit) : DialogText(kDialogId, 1400),
                                          this);
  m_rows = new QStandardItemModel(0, 2, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(7010), ResourceString(7020)});
  m_list = userwizard::MakeList("resultList", m_rows, this);
  m_list->setColumnWidth(0, fontMetrics().averageCharWidth() * 18);
  FitListColumns(m_list);
  m_summary = new QLabel(this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setWordWrap(true);
  m_addAnother = new QCheckBox(DialogText(kDialogId, 1408), this);
  m_addAnother->setObjectName(QStringLiteral("addAnother"));
  // In an edit the hidden box stays unticked, so OnWizardFinish takes its plain return.
  m_addAnother->setVisible(!m_data.edit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_summary);
  layout->addWidget(m_addAnother);
}

int CPageAddUserFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  // The page can come up again after "add another", so the rows of the previous job are cleared
  // first.
  m_rows->removeRows(0, m_rows->rowCount());
  // Only a job that wrote to at least one reader, and to every one, succeeded.
  bool allSucceeded = m_data.record.Readers() != nullptr;
  for (const CReaderInfo* result = m_data.record.Readers().get(); result; result = result->GetNext()) {
    const bool success = result->GetTag() == auSuccess;
    allSucceeded = allSucceeded && success;
    auto* reader = new QStandardItem(userwizard::ResultIcon(success), QString::fromStdU16String(result->GetName()));
    m_rows->appendRow({reader, new QStandardItem(ResourceString(ResultText(result->GetTag())))});
  }
  // One failure decides the summary: with auSuccess on one reader and auNotLoggedOn on another, an
  // add shows 8322 and an edit 8329. A job without results starts out as failed and shows the same
  // texts.
  if (m_data.edit)
    m_summary->setText(ResourceString(allSucceeded ? 8325 : 8329));
  else
    m_summary->setText(ResourceString(allSucceeded ? 8321 : 8322));
  return 0;
}

// Returns 0 to let the wizard finish, or 1 after sending it back to enter another user.
int CPageAddUserFinish::OnWizardFinish()
{
  if (!m_addAnother->isChecked())
    return 0;
  // Unticked before going back, so the next Finish ends the wizard unless the operator ticks it
  // again.
  m_addAnother->setChecked(false);
  m_data.record.Clear();
  m_data.record.next.reset();
  GetSheet()->SetCurSel(1);
  return 1;
}
