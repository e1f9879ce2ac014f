// CReaderReadiness: which readers of the reader view can be shown without a reader command
// on the GUI thread. A worker logs a reader on and reads the facts its views ask next (its
// configuration and databases); what it found is kept here per record until the records go.
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"

#include <map>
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

  // What is known of a reader before its facts are read (from its record and its reader
  // object, without a reader command): the facts known are not asked again.
  struct Known {
    ESoftwareMode mode = smUnknown;
    bool locateState = false;
    bool configuration = false;
    bool version = false;
    bool loggedOn = false;
  };
  static Known KnownOf(const CReaderInfo& record);

  // The current reader's facts, read once on a worker for both the reader view (which views
  // to offer) and the frame (which commands to enable): its mode, locate state, configuration
  // and version where they were not known, and, when it runs its application and is logged
  // on, whether it keeps an event and a user database (its file system read, so that a
  // failure is known rather than asked again by the views). read is true when the databases
  // could be told; failure is the first command that failed other than busy (S_OK: none),
  // so that a reader whose facts could not be read is told under that cause, never shown as
  // one without databases.
  struct Facts {
    bool read = false;
    std::optional<ESoftwareMode> mode;
    std::optional<LONG> locateState;
    std::optional<LONG> configuration;
    std::optional<LONG> version;
    bool eventDatabase = false;
    bool userDatabase = false;
    bool busy = false;  // the reader was busy with another command: nothing was sent
    HRESULT failure = S_OK;
  };
  // Reads them (reader commands: on a worker).
  static Facts ReadFacts(IProximityReader* reader, const Known& known);
  // Puts the facts read into the record (mode, locate state, configuration, version).
  static void Apply(CReaderInfo& record, const Facts& facts);

  // The outcome once the logon finished on the GUI thread (loggedOn: what finishing it said;
  // readout: what the worker's logon told; facts: what it read after it). None when the
  // reader was logged on through the dialog only: its facts are still to be read.
  static std::optional<Outcome> AfterLogon(const CReaderInfo& record, bool loggedOn, const ReaderLogonReadout& readout,
                                           const Facts& facts);
  // The outcome of facts read after a logon through the dialog.
  static Outcome AfterFacts(const Facts& facts);

  // Keeps what a worker found for the record: what it read goes into the record.
  void Keep(CReaderInfo& record, Outcome outcome, const Facts& facts);
  // The facts a worker read for the record when they told its databases (null: none).
  const Facts* FactsOf(const CReaderInfo& record) const;
  // Facts read again of a record kept here (by the frame, after a command changed the reader)
  // replace those kept when they told its databases.
  void Update(const CReaderInfo& record, const Facts& facts);
  // The command that failed when the record's facts were last read (S_OK: none failed).
  HRESULT FailureOf(const CReaderInfo& record) const;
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
  std::set<const CReaderInfo*> m_ready;         // records a worker made ready to be shown
  std::map<const CReaderInfo*, Facts> m_facts;  // the facts a worker last read per record
};

}  // namespace quarn::shell
