/*
 * Works out whether a reader's views can be shown without sending it commands, and keeps the cause
 * when they cannot. KnownOf sums up what the record holds, ReadFacts asks for what is missing and
 * for the databases, and AfterLogon or AfterFacts turns that into an outcome. Keep stores the
 * facts under the record's address for the later queries. Clear has to run when the records go, or
 * a new record at a reused address would inherit old facts.
 */
#include "ReaderReadiness.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"

#include "platform/com/Com.h"

namespace quarn::shell {

CReaderReadiness::Known CReaderReadiness::KnownOf(const CReaderInfo& record)
{
  Known known;
  known.mode = record.GetSoftwareMode();
  // Zero is a known state too (not locating); a negative value means it was not read yet.
  known.locateState = record.GetLocateState() >= 0;
  known.configuration = record.GetSoftwareConfiguration() != scUnknown;
  known.version = record.GetVersion(vtApplication) > 0;
  // The logon state is the reader object's own, not a reader command.
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  known.loggedOn = record.GetReader() && record.GetReader()->get_IsLoggedOn(&loggedOn) == S_OK &&
                   loggedOn == VARIANT_TRUE;
  return known;
}

CReaderReadiness::Facts CReaderReadiness::ReadFacts(IProximityReader* reader, const Known& known)
{
  Facts facts;
  // Command results pass through here unchanged. Busy sets its flag and is not taken as a failure,
  // and a later failure does not replace the first.
  const auto told = [&facts](HRESULT hr) {
    if (hr == S_INPROGRESS || hr == E_COMMANDINPROGRESS)
      facts.busy = true;
    else if (FAILED(hr) && facts.failure == S_OK)
      facts.failure = hr;
    return hr;
  };
  ESoftwareMode mode = known.mode;
  if (mode == smUnknown) {
    ESoftwareMode toldMode = smUnknown;
    INT version = 0;
    // Without S_OK here mode stays smUnknown, and the read ends after the locate state with read
    // still false.
    if (told(reader->_GetSoftwareMode(&toldMode, &version, VARIANT_FALSE)) == S_OK) {
      mode = toldMode;
      facts.mode = toldMode;
    }
  }
  if (!known.locateState) {
    VARIANT_BOOL locating = VARIANT_FALSE;
    if (SUCCEEDED(told(reader->get_Locate(&locating))))
      facts.locateState = locating == VARIANT_TRUE ? 1 : 0;
  }
  // A boot loader has no configuration or application version to tell.
  if (mode != smApplication)
    return facts;
  if (!known.configuration) {
    ESoftwareConfiguration configuration = scUnknown;
    if (SUCCEEDED(told(reader->get_SoftwareConfiguration(&configuration))) && configuration != scUnknown)
      facts.configuration = configuration;
  }
  if (!known.version) {
    SHORT version = 0;
    // The low byte alone counts: 0x0105 is kept as 5, while 0x0100 gives 0 and leaves the version
    // unset.
    if (told(reader->GetVersion(vtApplication, &version)) == S_OK && (version & 0xFF) > 0)
      facts.version = version & 0xFF;
  }
  if (!known.loggedOn)
    return facts;
  CComPtr<IUserDatabase> users;
  const HRESULT keepsDatabases = told(reader->get_UserDatabase(&users));
  // Returning here leaves read false, which AfterFacts reports as Unreadable. Another success code
  // than S_OK goes on instead, as a reader without a user database.
  if (FAILED(keepsDatabases) || keepsDatabases == S_INPROGRESS)
    return facts;
  facts.userDatabase = keepsDatabases == S_OK && users;
  if (keepsDatabases == S_OK) {
    // The event database takes a file system it cannot read as none: read it here, so
    // that a failure is known rather than asked again by the views.
    CComVariant fileSystem;
    if (FAILED(told(reader->GetProperty(CComBSTR(u"FileSystem"), &fileSystem))))
      return facts;
  }
  CComPtr<IEventDatabase> events;
  const HRESULT hr = told(reader->get_EventDatabase(&events));
  // read may be true with both database flags false: the reader answered, and has none.
  facts.read = SUCCEEDED(hr) && hr != S_INPROGRESS;
  facts.eventDatabase = hr == S_OK && events;
  return facts;
}

void CReaderReadiness::Apply(CReaderInfo& record, const Facts& facts)
{
  // Unset facts are skipped, so a value the record already had is not wiped by one that was not
  // read.
  if (facts.mode)
    record.SetSoftwareMode(*facts.mode);
  if (facts.locateState)
    record.SetLocateState(*facts.locateState);
  if (facts.configuration)
    record.SetSoftwareConfiguration(*facts.configuration);
  if (facts.version)
    record.SetVersion(vtApplication, *facts.version);
}

std::optional<CReaderReadiness::Outcome> CReaderReadiness::AfterLogon(const CReaderInfo& record, bool loggedOn,
                                                                      const ReaderLogonReadout& readout,
                                                                      const Facts& facts)
{
  // Not logged on, or in the boot loader (no facts to read).
  if (!loggedOn || record.GetSoftwareMode() != smApplication)
    return loggedOn ? Outcome::Ready : Outcome::NotLoggedOn;
  // The worker reads facts only after its own logon succeeded; otherwise the empty result below
  // makes Admit start a second run.
  if (readout.loggedOn)
    return AfterFacts(facts);
  return std::nullopt;
}

CReaderReadiness::Outcome CReaderReadiness::AfterFacts(const Facts& facts)
{
  return facts.read ? Outcome::Ready : Outcome::Unreadable;
}

void CReaderReadiness::Keep(CReaderInfo& record, Outcome outcome, const Facts& facts)
{
  Apply(record, facts);
  // Stored for every outcome, so that FailureOf can name the cause of an unreadable reader.
  m_facts[&record] = facts;
  if (outcome == Outcome::Ready)
    m_ready.insert(&record);
}

bool CReaderReadiness::IsReady(const CReaderInfo& record, LONG level) const
{
  // The session is checked against the level on each call, so a record kept as ready can fail for
  // another level. In the boot loader the mode is enough, as no databases are read there.
  return m_ready.count(&record) &&
         ((IsReaderKnownLoggedOn(record, level) && FactsRead(record)) || record.GetSoftwareMode() == smBootloader);
}

bool CReaderReadiness::FactsRead(const CReaderInfo& record) const
{
  return FactsOf(record) != nullptr;
}

const CReaderReadiness::Facts* CReaderReadiness::FactsOf(const CReaderInfo& record) const
{
  const auto found = m_facts.find(&record);
  // Facts with read false stay hidden here, though FailureOf still sees them.
  return found == m_facts.end() || !found->second.read ? nullptr : &found->second;
}

void CReaderReadiness::Update(const CReaderInfo& record, const Facts& facts)
{
  // Unknown records are not added, and facts that did not tell the databases leave the earlier
  // ones in place.
  const auto found = m_facts.find(&record);
  if (found != m_facts.end() && facts.read)
    found->second = facts;
}

HRESULT CReaderReadiness::FailureOf(const CReaderInfo& record) const
{
  const auto found = m_facts.find(&record);
  // S_OK is also the answer for a record that has no facts kept.
  return found == m_facts.end() ? S_OK : found->second.failure;
}

void CReaderReadiness::Clear()
{
  m_ready.clear();
  m_facts.clear();
}

}  // namespace quarn::shell
