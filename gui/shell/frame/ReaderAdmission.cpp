/*
 * Takes a reader through logon and fact reading, passing between a worker and the GUI thread.
 * Admit prepares the request on the caller's thread, the worker logs on and reads the facts, and
 * the function it returns finishes the logon there. If the worker itself did not get logged on but
 * finishing did, a second run reads the facts. Forget raises m_generation, which each returned
 * step compares with its captured value before touching the record.
 */
#include "ReaderAdmission.h"

#include "gui/shell/base/ReaderInfo.h"

#include <utility>

namespace quarn::shell {

using Facts = CReaderReadiness::Facts;

CReaderAdmission::CReaderAdmission(std::function<ReaderLogonContext()> logon, std::function<void()> settled)
  : m_logon(std::move(logon)), m_settled(std::move(settled)), m_call(std::make_unique<CBackgroundCall>())
{
}

bool CReaderAdmission::Admit(CReaderInfo* record, std::function<void(Outcome)> then)
{
  // Leave moves m_call away, so nothing can be started after it.
  if (!m_call)
    return false;
  const ReaderLogonRequest request = PrepareReaderLogon(*record, m_logon());
  const unsigned generation = m_generation;
  // The worker never touches the record, which may go meanwhile: it gets what is known.
  CReaderReadiness::Known known = CReaderReadiness::KnownOf(*record);
  known.loggedOn = true;  // read only once logged on
  return m_call->Start([this, request, record, generation, known, then]() -> CBackgroundCall::Done {
    const ReaderLogonReadout readout = RunReaderLogon(request);
    Facts facts;
    if (readout.loggedOn) {
      CReaderReadiness::Known now = known;
      // A mode the logon already told spares ReadFacts the command for it.
      if (readout.mode)
        now.mode = *readout.mode;
      facts = CReaderReadiness::ReadFacts(request.reader, now);
    }
    return [this, request, record, generation, readout, facts, then] {
      if (generation != m_generation) {
        m_settled();
        return;
      }
      const bool loggedOn = FinishReaderLogon(*record, readout, true, m_logon());
      if (const auto outcome = CReaderReadiness::AfterLogon(*record, loggedOn, readout, facts)) {
        Admitted(record, *outcome, facts, then);
        return;
      }
      // Logged on through the dialog: the facts are read now, on the worker too.
      CReaderReadiness::Known now = CReaderReadiness::KnownOf(*record);
      now.loggedOn = true;
      const bool again = m_call->Start([this, request, record, generation, now, then]() -> CBackgroundCall::Done {
        const Facts read = CReaderReadiness::ReadFacts(request.reader, now);
        return [this, record, generation, read, then] {
          if (generation != m_generation) {
            m_settled();
            return;
          }
          Admitted(record, CReaderReadiness::AfterFacts(read), read, then);
        };
      });
      // The caller still gets an outcome when the second run cannot start.
      if (!again)
        Admitted(record, Outcome::Unreadable, Facts{}, then);
    };
  });
}

void CReaderAdmission::Admitted(CReaderInfo* record, Outcome outcome, const Facts& facts,
                                const std::function<void(Outcome)>& then)
{
  // Keep comes first, so that then can already ask for the facts or the failure of this outcome.
  m_readiness.Keep(*record, outcome, facts);
  m_settled();
  then(outcome);
}

void CReaderAdmission::Forget()
{
  m_readiness.Clear();
  ++m_generation;
}

void CReaderAdmission::Leave()
{
  CBackgroundCall::Leave(std::move(m_call));
}

}  // namespace quarn::shell
