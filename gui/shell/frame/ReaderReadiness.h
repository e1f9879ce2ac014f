// CReaderReadiness: which readers of the reader view can be shown without a reader command
// on the GUI thread. A worker logs a reader on and reads the facts its views ask next (its
// configuration and databases); what it found is kept here per record until the records go.
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"

#include <optional>
#include <set>

class CReaderInfo;
struct ReaderLogonReadout;

namespace quarn::shell {

class CReaderReadiness {
public:
  // What a logon on a worker ended with: the reader can be shown; it could not be logged on
  // (or the logon dialog was cancelled); or it was logged on but its facts could not be read
  // (the line dropped, say), so its views would have to ask it on the GUI thread.
  enum class Outcome { Ready, NotLoggedOn, Unreadable };

  // The facts the views read next (reader commands), kept by the reader object once read:
  // its configuration and, when it keeps databases, its file system. read is false when one
  // of them could not be read: the views are then not built, as they would ask again.
  struct Facts {
    bool read = false;
    std::optional<LONG> configuration;
  };
  // Reads them (reader commands: on a worker).
  static Facts ReadFacts(IProximityReader* reader);

  // The outcome once the logon finished on the GUI thread (loggedOn: what finishing it said;
  // readout: what the worker's logon told; facts: what it read after it). None when the
  // reader was logged on through the dialog only: its facts are still to be read.
  static std::optional<Outcome> AfterLogon(const CReaderInfo& record, bool loggedOn,
                                           const ReaderLogonReadout& readout, const Facts& facts);
  // The outcome of facts read after a logon through the dialog.
  static Outcome AfterFacts(const Facts& facts);

  // Keeps what a worker found for the record: the configuration it read goes into the record.
  void Keep(CReaderInfo& record, Outcome outcome, const Facts& facts);
  // Whether the record's reader can be shown to an account of the level without a reader
  // command: a worker read its facts and its session still serves the level (or it was in
  // its boot loader).
  bool IsReady(const CReaderInfo& record, LONG level) const;
  // Whether a worker read the record's facts: its reader object answers what the views ask
  // of its databases without a reader command.
  bool FactsRead(const CReaderInfo& record) const;
  // The records went: nothing is known any more.
  void Clear();

private:
  std::set<const CReaderInfo*> m_ready;      // records a worker made ready to be shown
  std::set<const CReaderInfo*> m_factsRead;  // records whose facts a worker read
};

}  // namespace quarn::shell
