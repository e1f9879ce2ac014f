// Why readers were not used, as the operator is told: each reader named under its cause, so
// that a reader that is not logged on is never taken for one that did not answer.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <utility>
#include <vector>

// The cause a reader was not used for; None: it was.
enum class ReaderFailure {
  None,
  NotLoggedOn,  // no session at the account's level: no code stored, or none entered
  CodeRefused,  // the reader refused the access code tried
  NoAnswer,     // the reader did not answer (time-out, no line, a broken answer)
  Failed,       // the reader answered with an error
  Busy,         // the reader is busy with another command: nothing was sent to it
  NoDatabase,   // the reader keeps no such database
};

// The cause a failed result of a reader command tells (None for a success): refused as not
// authorised, the reader is not logged on; held back while the reader finishes a command it
// answered busy (E_COMMANDINPROGRESS), busy.
ReaderFailure ReaderFailureOf(HRESULT result);

class CReaderFailures {
public:
  // Names the reader under the cause (None names nothing); a reader is named once a cause.
  void Add(ReaderFailure cause, const std::u16string& name);
  void Clear() { m_named.clear(); }
  bool Empty() const { return m_named.empty(); }
  bool Has(ReaderFailure cause) const;
  // The readers of the cause, or of every cause, joined with ", " in the order they were named.
  std::u16string Names(ReaderFailure cause) const;
  std::u16string Names() const;
  // One line a cause met ("Did not answer: Office"), joined with line breaks, the causes in a
  // fixed order. The names go in as arguments of the texts, never as their format.
  std::u16string Lines() const;

private:
  std::vector<std::pair<ReaderFailure, std::u16string>> m_named;
};
