/*
 * Writes the shared record to the selected readers, one after the other. DoWork resets the results
 * and starts the chain: NextReader picks a reader, WriteUser logs it on and runs WriteToReader on
 * a worker, and ReaderDone files the code and calls NextReader again until EndJob leads to the
 * finish page. Each path through WriteUser must end in exactly one ReaderDone, or the job would
 * stall or skip ahead. The worker gets copies and an interface pointer, while the reader records
 * and widgets are touched by the completion callbacks.
 */
#include "PageAddUserProgress.h"

#include "gui/wizards/WizardTextIds.h"

#include "PageAddUserFinish.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"

#include "api/link/CardFields.h"
#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/PaneBase.h"
#include "gui/shell/base/ResourceText.h"
#include "platform/base/Time.h"
#include "gui/shell/base/UserInfo.h"
#include "platform/com/ComBSTR.h"
#include "platform/com/ComPtr.h"

#include <QLabel>
#include <QProgressBar>
#include <QVariant>

#include <optional>
#include <string>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using userwizard::IsMasterLevel;

namespace {

constexpr int kPaneHoldUpdates = 18;
constexpr int kPaneResumeUpdates = 19;
constexpr DWORD kFailureWaitMs = 700;

void TellActivePane(quarn::shell::AppContext& context, int command)
{
  if (!context.frame)
    return;
  if (quarn::shell::CPaneBase* pane = context.frame->GetActivePane())
    pane->DoCommand(command, QVariant(), 0);
}

// A card's texts as the readers compare them: zero-padded to the card type's widths.
std::u16string Padded(ECardType type, std::u16string text, bool facility)
{
  // The text arrives by value, so padding it for the comparison leaves the record's own text
  // alone.
  PadCardField(type, text, facility);
  return text;
}

}  // namespace

CPageAddUserProgress::CPageAddUserProgress(AddUserData& data)
  : CPageProgress(data.edit ? kEditUserCaption : kAddUserCaption, kAddUserTitleProgress,
                  data.edit ? kEditUserSubTitleProgress : kAddUserSubTitleProgress, false),
    m_data(data)
{
}

int CPageAddUserProgress::OnSetActive()
{
  // Activating the page during a job must not replace m_selection, since m_position points into
  // it.
  if (IsRunning())
    return 0;
  CPageProgress::OnSetActive();
  StatusText()->setText(ResourceString(m_data.edit ? kEditUserPressNext : kAddUserPressNext));
  // The record's list serves first for the selection and then for the results, so the selection is
  // moved out here. Without a list in the record, the earlier selection stays.
  if (m_data.record.Readers())
    m_selection = std::move(m_data.record.Readers());
  return 0;
}

void CPageAddUserProgress::DoWork()
{
  GetSheet()->Apply();
  int count = 0;
  // ReaderDone advances the bar by one per reader, so three readers give the range 0 to 3 and the
  // bar ends at 3.
  for (const CReaderInfo* reader = m_selection.get(); reader; reader = reader->GetNext())
    ++count;
  ProgressBar()->setRange(0, count);
  ProgressBar()->setValue(0);
  // Cleared so that the finish page shows the results of this run only.
  m_data.record.Readers().reset();
  // EndJob sends the matching resume command, also when readers failed.
  TellActivePane(m_data.context, kPaneHoldUpdates);
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>(this);
  m_refused = false;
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
  // Advanced before the write, because WriteUser can reach ReaderDone, and through it NextReader,
  // before it returns.
  m_position = m_position->GetNext();
  StatusText()->setText(ResourceString(m_data.edit ? kEditUserChanging : kAddUserAdding, reader.GetName()));
  WriteUser(reader);
}

void CPageAddUserProgress::ReaderDone(CReaderInfo& reader, LONG code)
{
  // Only these two codes cause the pause in EndJob; a job whose failures are all auNotLoggedOn or
  // auNoUserDatabase goes straight to the finish page.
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
  FreeText()->setText(ResourceString(m_data.edit ? kEditUserNotAllChanged : kAddUserNotAllAdded));
  const bool started = m_call->Start([this]() -> quarn::shell::CBackgroundCall::Done {
    Sleep(kFailureWaitMs);
    return [this] { EndWork(CPageAddUserFinish::kDialogId); };
  });
  // Without a worker there is no pause, but the page must still move on.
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
  // The original card is looked at in edit mode only.
  ECardType originalType;
  std::u16string originalNumber;
  std::u16string originalFacility;
};

struct WriteOutcome {
  // Starts as a failure, so the early returns below need to set a code only when they know a
  // better one.
  LONG code = auFailed;
  std::optional<ESoftwareConfiguration> configuration;  // read from the reader
};

// Writes the user to the reader (any thread).
WriteOutcome WriteToReader(IProximityReader* api, const UserToWrite& record, ESoftwareConfiguration knownConfiguration)
{
  WriteOutcome outcome;
  if (userwizard::IsMasterLevel(record.level)) {
    // The reader is asked only when its configuration is not yet known. If the question fails, the
    // value stays scUnknown, which does not count as scAdvanced, and the write goes on.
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
  // A reader that could not be asked for its database is told by its cause, never as one
  // without a database.
  CComPtr<IUserDatabase> database;
  // A failed call is reported by its cause, with auNotLoggedOn as the fallback; a call that
  // succeeds but yields no database means auNoUserDatabase.
  if (const HRESULT hr = api->get_UserDatabase(&database); FAILED(hr) || !database) {
    outcome.code = FAILED(hr) ? userwizard::LogonResult(ReaderFailureOf(hr), auNotLoggedOn) : auNoUserDatabase;
    return outcome;
  }

  const CComBSTR number(record.number.c_str());
  const CComBSTR facility(record.facility.c_str());
  CComPtr<IUser> user;
  CComPtr<IUser> previous;  // the holder's old card, replaced by the changed one
  if (record.edit) {
    // Looks up the card as it is now. Anything but S_OK counts as not found and leaves user null,
    // so that one is created below.
    if (database->FindUser(record.type, number, facility, &user) != S_OK)
      user.Release();
    // With only the name edited, all three comparisons are equal, previous stays null and no card
    // is removed. Padding both sides keeps a mere difference in leading zeros from counting as a
    // change.
    const bool cardChanged = record.type != record.originalType ||
                             Padded(record.type, record.facility, true) !=
                                 Padded(record.originalType, record.originalFacility, true) ||
                             Padded(record.type, record.number, false) !=
                                 Padded(record.originalType, record.originalNumber, false);
    if (cardChanged && database->FindUser(record.originalType, CComBSTR(record.originalNumber.c_str()),
                                          CComBSTR(record.originalFacility.c_str()), &previous) != S_OK)
      previous.Release();
  }
  // Always taken in add mode, and in edit mode when the reader does not hold the current card.
  if (!user && FAILED(database->CreateUser(&user)))
    user.Release();
  if (!user)
    return outcome;
  if (previous && user != previous) {
    // The new card takes over the old one's PIN code.
    LONG pin = -1;
    previous->get__PinCode(&pin);
    if (FAILED(user->_Init(record.type, number, facility, record.level, CComBSTR(record.name.c_str()), pin)))
      return outcome;
  }

  // The first setter that fails skips the rest, and the function returns with auFailed before RFID
  // is switched off.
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

  // From here on there is no early return: whatever fails, the code must reach the line that
  // switches RFID on again.
  api->put_EnableRFID(VARIANT_FALSE);
  hr = user->SetValidPeriod(record.validFrom, record.validTo);
  VARIANT_BOOL saved = VARIANT_FALSE;
  if (SUCCEEDED(hr))
    hr = user->Save(VARIANT_FALSE, &saved);  // RFID is off already, until the old card is gone too
  // The old card goes only after the new one is saved, so a failed save leaves the holder with the
  // old card.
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
  // A copy by value, so the worker never reads the record that the pages share.
  const UserToWrite user{record.cardType, record.cardNumber,   record.facilityCode,   record.level,
                         record.name,     record.userGroup,    record.validFrom,      record.validTo,
                         m_data.edit,     m_data.originalType, m_data.originalNumber, m_data.originalFacility};
  // The keypad and installer programmers are the installer's to write, whatever the route.
  const bool installerOnly = userwizard::IsInstallerOnlyLevel(record.level) && userwizard::AtUserLevel(m_data.context);
  CReaderInfo* target = &reader;
  // Runs once the logon has ended, possibly after WriteUser has returned, hence the captures by
  // value. The target belongs to m_selection, which outlives the job.
  auto write = [this, target, user, installerOnly](ReaderFailure why) {
    CComPtr<IProximityReader> api = target->GetReader();
    // The reader's row tells the true cause: silent, the code refused, or not logged on.
    if (why != ReaderFailure::None || !api) {
      ReaderDone(*target, userwizard::LogonResult(why, auNotLoggedOn));
      return;
    }
    // Checked after the logon result, so a reader that did not answer shows that cause rather than
    // auFailed.
    if (installerOnly) {
      ReaderDone(*target, auFailed);
      return;
    }
    // Read before the worker starts, because the reader records stay on the GUI thread.
    const auto known = static_cast<ESoftwareConfiguration>(target->GetSoftwareConfiguration());
    const bool started = m_call->Start([this, target, user, api, known]() -> quarn::shell::CBackgroundCall::Done {
      const WriteOutcome outcome = WriteToReader(api, user, known);
      return [this, target, outcome] {
        // Remembers what the worker learned, so a later master for this reader needs no further
        // question.
        if (outcome.configuration)
          target->SetSoftwareConfiguration(*outcome.configuration);
        if (outcome.code == auSuccess)
          FreeText()->clear();
        ReaderDone(*target, outcome.code);
      };
    });
    // The completion callback will not come if the call did not start, so the reader is finished
    // here to keep the job moving.
    if (!started)
      ReaderDone(*target, auFailed);
  };
  if (!LogOnReaderLater(*m_call, &reader, true, userwizard::LogonContext(m_data.context, GetSheet()), write))
    ReaderDone(reader, auNotLoggedOn);
}
