#include "ReaderReadiness.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"

#include "platform/com/Com.h"

namespace quarn::shell {

CReaderReadiness::Facts CReaderReadiness::ReadFacts(IProximityReader* reader)
{
  Facts facts;
  ESoftwareConfiguration value = scUnknown;
  if (FAILED(reader->get_SoftwareConfiguration(&value)))
    return facts;
  facts.configuration = value;
  CComPtr<IUserDatabase> users;
  const HRESULT keepsDatabases = reader->get_UserDatabase(&users);
  if (FAILED(keepsDatabases))
    return facts;
  if (keepsDatabases == S_OK) {
    // The event database takes a file system it cannot read as none: read it here, so
    // that a failure is known rather than asked again by the views.
    CComVariant fileSystem;
    if (FAILED(reader->GetProperty(CComBSTR(u"FileSystem"), &fileSystem)))
      return facts;
  }
  CComPtr<IEventDatabase> events;
  facts.read = SUCCEEDED(reader->get_EventDatabase(&events));
  return facts;
}

std::optional<CReaderReadiness::Outcome> CReaderReadiness::AfterLogon(const CReaderInfo& record, bool loggedOn,
                                                                      const ReaderLogonReadout& readout,
                                                                      const Facts& facts)
{
  // Not logged on, or in the boot loader (no facts to read).
  if (!loggedOn || record.GetSoftwareMode() != smApplication)
    return loggedOn ? Outcome::Ready : Outcome::NotLoggedOn;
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
  if (facts.configuration)
    record.SetSoftwareConfiguration(*facts.configuration);
  if (facts.read)
    m_factsRead.insert(&record);
  if (outcome == Outcome::Ready)
    m_ready.insert(&record);
}

bool CReaderReadiness::IsReady(const CReaderInfo& record, LONG level) const
{
  return m_ready.count(&record) &&
         ((IsReaderKnownLoggedOn(record, level) && m_factsRead.count(&record)) || record.GetSoftwareMode() == smBootloader);
}

bool CReaderReadiness::FactsRead(const CReaderInfo& record) const { return m_factsRead.count(&record) != 0; }

void CReaderReadiness::Clear()
{
  m_ready.clear();
  m_factsRead.clear();
}

}  // namespace quarn::shell
