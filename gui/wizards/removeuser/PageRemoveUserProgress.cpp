/*
 * Removes the chosen cards from the readers and gathers the result codes. DoWork takes the reader
 * selection, lines up the holders and turns RFID off; NextStep then picks a holder and a reader,
 * RemoveFrom logs on and removes, and StepDone records the code and calls NextStep again. The
 * steps form a chain of callbacks, not a loop, so each path must lead to NextStep exactly once, or
 * the job would stall or run double. EndJob turns RFID on again and leads to the finish page.
 */
#include "PageRemoveUserProgress.h"

#include "gui/wizards/WizardTextIds.h"

#include "PageRemoveUserFinish.h"
#include "RemoveUserShared.h"
#include "gui/wizards/PageUserShared.h"

#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/UserInfo.h"
#include "platform/com/ComBSTR.h"
#include "platform/com/ComPtr.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

CPageRemoveUserProgress::CPageRemoveUserProgress(RemoveUserData& data)
  : CPageProgress(kRemoveUserCaption, kRemoveUserTitleProgress, kRemoveUserSubTitleProgress, false), m_data(data)
{
}

CPageRemoveUserProgress::~CPageRemoveUserProgress() = default;

namespace {

// What the removal of a card needs of its holder, away from the record.
struct CardToRemove {
  ECardType type;
  std::u16string number;
  std::u16string facility;
  LONG level;
};

// Removes the card through the database (any thread); the result code.
LONG RemoveCard(IUserDatabase* database, const CardToRemove& card, bool atUserLevel)
{
  // The keypad and installer programmers are the installer's to remove.
  if (!userwizard::MayRemoveCardOfLevel(atUserLevel, card.level))
    return ruInstallerOnly;
  VARIANT_BOOL removed = VARIANT_FALSE;
  const HRESULT hr = database->Remove(card.type, CComBSTR(card.number.c_str()), CComBSTR(card.facility.c_str()),
                                      VARIANT_FALSE, &removed);
  // The HRESULT decides: S_OK means removed, S_FALSE means the card was not there. Both are
  // success codes, so SUCCEEDED() could not tell them apart.
  if (hr == S_OK)
    return ruRemoved;
  if (hr == S_FALSE)
    return ruNotFound;
  // At user level a failed removal of an installer programmer is reported as a matter of rights,
  // every other failure as ruFailed.
  return atUserLevel && card.level == ulInstallerProgrammer ? ruInstallerOnly : ruFailed;
}

}  // namespace

void CPageRemoveUserProgress::DoWork()
{
  // Comes before the selection is taken, because the readers page's OnApply refills a list that an
  // earlier job emptied.
  GetSheet()->Apply();
  // The first record's list brings the selection in and later takes results, so the selection must
  // be moved out before the loop below resets the list of every record.
  m_selection = std::move(m_data.records.Readers());
  m_records.clear();
  for (CUserInfo* record = &m_data.records; record; record = record->GetNext()) {
    record->Readers().reset();
    m_records.push_back(record);
  }
  m_data.noReaders = !m_selection;
  // RFID has not been switched off yet, so this way out can skip EndJob.
  if (!m_selection) {
    StatusText()->setText(ResourceString(kRemoveUserNoReaders));
    EndWork(CPageRemoveUserFinish::kDialogId);
    return;
  }
  int readers = 0;
  for (const CReaderInfo* reader = m_selection.get(); reader; reader = reader->GetNext())
    ++readers;
  // One step per holder with the all-readers flag, otherwise one per holder and reader: 3 holders
  // and 2 readers give 3 or 6 steps.
  const int steps = static_cast<int>(m_records.size()) * (m_data.allReaders ? 1 : readers);
  ProgressBar()->setRange(0, steps);
  ProgressBar()->setValue(0);
  m_record = 0;
  m_reader = m_selection.get();
  m_anyRemoved = false;
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>(this);
  SwitchRfid(false, [this] { NextStep(); });
}

void CPageRemoveUserProgress::SwitchRfid(bool on, std::function<void()> then)
{
  // The worker gets its own references to the reader objects and so does not walk the selection
  // list.
  std::vector<CComPtr<IProximityReader>> readers;
  for (const CReaderInfo* reader = m_selection.get(); reader; reader = reader->GetNext())
    if (reader->GetReader())
      readers.emplace_back(reader->GetReader());
  const bool started = m_call->Start([readers, on, then]() -> quarn::shell::CBackgroundCall::Done {
    for (const auto& reader : readers)
      reader->put_EnableRFID(on ? VARIANT_TRUE : VARIANT_FALSE);
    return then;
  });
  // If the call cannot be started, RFID stays as it is and the job goes on.
  if (!started)
    then();
}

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
    // A holder without an API user names no reader, so its step is only counted on the bar.
    const bool started = user && m_call->Start([this, user]() -> quarn::shell::CBackgroundCall::Done {
      const LONG serial = GetReaderSerialNumber(userwizard::ReaderOf(user));
      return [this, serial] {
        CReaderInfo* reader = m_selection.get();
        // The serial number ties the holder's reader to its entry in the selection. No match means
        // that reader is not ticked: the bar moves on and the holder gets no result.
        while (reader && reader->GetSerialNumber() != serial)
          reader = reader->GetNext();
        if (reader) {
          StatusText()->setText(ResourceString(kRemoveUserRemoving, reader->GetName()));
          RemoveFrom(*reader);
          return;
        }
        ProgressBar()->setValue(ProgressBar()->value() + 1);
        NextStep();
      };
    });
    if (!started) {
      ProgressBar()->setValue(ProgressBar()->value() + 1);
      NextStep();
    }
    return;
  }
  // The current holder has been through all readers, so the next one starts again at the first.
  // Holders A and B with readers 1 and 2 run as A1, A2, B1, B2.
  if (!m_reader) {
    ++m_record;
    m_reader = m_selection.get();
    NextStep();
    return;
  }
  m_holder = m_records[m_record];
  CReaderInfo& reader = *m_reader;
  // Moved on before the removal starts, since StepDone can call NextStep before RemoveFrom
  // returns.
  m_reader = m_reader->GetNext();
  StatusText()->setText(ResourceString(kRemoveUserRemoving, reader.GetName()));
  RemoveFrom(reader);
}

void CPageRemoveUserProgress::RemoveFrom(CReaderInfo& reader)
{
  const CUserInfo& holder = *m_holder;
  // Copied, so that the worker needs nothing from the record itself.
  const CardToRemove card{holder.cardType, holder.cardNumber, holder.facilityCode, holder.level};
  // With the all-readers flag the holder's own user names the database.
  const CComPtr<IUser> user = m_data.allReaders ? holder.user : CComPtr<IUser>();
  const CComPtr<IProximityReader> api = reader.GetReader();
  const bool atUserLevel = userwizard::AtUserLevel(m_data.context);
  // Stays valid across the callbacks because m_selection keeps the list until EndJob.
  CReaderInfo* target = &reader;
  auto remove = [this, target, card, user, api, atUserLevel](ReaderFailure why) {
    // The reader's row tells the true cause: silent, the code refused, or not logged on.
    if (why != ReaderFailure::None) {
      StepDone(*target, userwizard::LogonResult(why, ruNotLoggedOn));
      return;
    }
    const bool started = m_call->Start([this, target, card, user, api,
                                        atUserLevel]() -> quarn::shell::CBackgroundCall::Done {
      // A reader that could not be asked for its database is told by its cause, never as one
      // without a database.
      CComPtr<IUserDatabase> database;
      // S_FALSE is not a failure, so with neither a user nor a reader object the code becomes
      // ruNoUserDatabase.
      const HRESULT hr = user ? user->get_UserDatabase(&database) : api ? api->get_UserDatabase(&database) : S_FALSE;
      const LONG code = FAILED(hr) ? userwizard::LogonResult(ReaderFailureOf(hr), ruNotLoggedOn)
                        : database ? RemoveCard(database, card, atUserLevel)
                                   : ruNoUserDatabase;
      return [this, target, code] { StepDone(*target, code); };
    });
    if (!started)
      StepDone(*target, ruFailed);
  };
  if (!LogOnReaderLater(*m_call, &reader, true, userwizard::LogonContext(m_data.context, GetSheet()), remove))
    StepDone(reader, ruNotLoggedOn);
}

void CPageRemoveUserProgress::StepDone(CReaderInfo& reader, LONG code)
{
  m_anyRemoved = m_anyRemoved || code == ruRemoved;
  // Must come before NextStep, which points m_holder at the holder of the following step.
  userwizard::AppendResult(m_holder->Readers(), reader, code);
  ProgressBar()->setValue(ProgressBar()->value() + 1);
  NextStep();
}

void CPageRemoveUserProgress::EndJob()
{
  SwitchRfid(true, [this] {
    m_selection.reset();
    if (!m_anyRemoved)
      StatusText()->setText(ResourceString(kRemoveUserNotFound));
    EndWork(CPageRemoveUserFinish::kDialogId);
  });
}
