// CReaderAdmission: a reader is logged on, and the facts its views read next are read, on a
// worker before the reader view shows it; the logon dialog, when one is needed, shows on the
// GUI thread in between. What the workers found is kept (CReaderReadiness) until the
// records go: a logon still running then ends without a word.
#pragma once

#include "ReaderReadiness.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderLogon.h"

#include "platform/base/Types.h"

#include <functional>
#include <memory>

class CReaderInfo;

namespace quarn::shell {

class CReaderAdmission {
public:
  using Outcome = CReaderReadiness::Outcome;

  // logon gives the logon's context when asked (the account's level, the launcher over the
  // view's window); settled runs on the GUI thread once a logon's work is over, before its
  // outcome is handed on, and when its outcome is dropped.
  CReaderAdmission(std::function<ReaderLogonContext()> logon, std::function<void()> settled);
  CReaderAdmission(const CReaderAdmission&) = delete;
  CReaderAdmission& operator=(const CReaderAdmission&) = delete;

  // Whether the record can be shown to an account of the level without a reader command.
  bool IsReady(const CReaderInfo& record, LONG level) const { return m_readiness.IsReady(record, level); }
  // Whether a worker read the record's facts.
  bool FactsRead(const CReaderInfo& record) const { return m_readiness.FactsRead(record); }
  // The facts a worker read for the record when they told its databases (null: none).
  const CReaderReadiness::Facts* FactsOf(const CReaderInfo& record) const { return m_readiness.FactsOf(record); }
  // Facts of the record read again elsewhere (the frame's worker) replace those kept.
  void Update(const CReaderInfo& record, const CReaderReadiness::Facts& facts) { m_readiness.Update(record, facts); }
  // The command that failed when the record's facts were last read (S_OK: none).
  HRESULT FailureOf(const CReaderInfo& record) const { return m_readiness.FailureOf(record); }
  bool IsRunning() const { return m_call && m_call->IsRunning(); }

  // Logs the record's reader on and reads its facts on a worker, then runs then on the GUI
  // thread with the outcome, which is kept for the record. False (nothing started) while
  // another logon runs.
  bool Admit(CReaderInfo* record, std::function<void(Outcome)> then);
  // The records went: what was found of them is forgotten and a logon still running ends
  // without its then.
  void Forget();
  // A logon still running is left to end alone (the view never waits for a silent reader);
  // its outcome is dropped.
  void Leave();

private:
  void Admitted(CReaderInfo* record, Outcome outcome, const CReaderReadiness::Facts& facts,
                const std::function<void(Outcome)>& then);

  std::function<ReaderLogonContext()> m_logon;
  std::function<void()> m_settled;
  std::unique_ptr<CBackgroundCall> m_call;
  CReaderReadiness m_readiness;
  unsigned m_generation = 0;  // counts the records' going
};

}  // namespace quarn::shell
