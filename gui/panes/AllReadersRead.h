// CAllReadersRead: what the users and the events pane share in reading the databases of their
// readers. The facts a read needs of a reader (its name, whether its session serves the
// account, its database and that database's count) are asked on a worker; in the all-readers
// mode the readers not logged on for the account are logged on first, then every reader whose
// database can be read is handed to the pane to start its read, and each read is followed to
// its end. A reader that is not read - not logged on, its database or count not to be had, its
// read not started or ended with a failure - is named under its true cause in the pane's
// question and in the list's text; none is left out without a word. Readers not logged on at
// the account's level (no code, or a stored one refused) are never told to check their
// connection: the question offers to log on to them (the reader logon dialog on the next
// read), while readers that did not answer are asked about with 4025.
//
// A read is a run of the pane's own: only its start's S_OK makes a database's run this read's,
// and only that run's end counts. An API worker delivers its events before it ends, so once a
// start succeeded no end of an older run of that database can follow. A new read (Begin: a
// view changed, the pane left, the operator's Yes to read again) lets the reads still running
// go: each is cancelled on a worker, which waits there for its end; their databases are read
// again only then, and their events meanwhile belong to no read (IsStale). A start refused
// with E_UNEXPECTED (a run of the database still going, the pane's left one or another's) is
// handled the same way: that run is cancelled and waited for, and the start made again. A run
// of this read that ends cancelled (S_FALSE) without this read asking is started again: a
// cancelled list is never taken for the whole one.
//
// A run's end names its database only, and other clients collect the same database (a page
// script, the transfer wizard's source read, the clear dialog), each on a thread of its own:
// their runs start and end beside this read's. So the runs of each database are counted from
// their started and finished notices; an end while no other run of the database goes is the
// run's own. An end while another goes is checked before it counts: a worker cancels the database's run and waits
// for it to end, then looks whether it still goes. Still going: the end was another run's and
// this read's run goes on (it ends cancelled, and is read again). Over with no end seen since:
// the end was this read's. Over with another end seen since: which of the two was this read's
// is not known, so the database is read again.
#pragma once

#include "ReaderReadRule.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/base/ReaderSurvey.h"

#include "QuarnAPI.h"

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QWidget;

namespace quarn::shell {
class IMessageBoxService;
}

namespace quarn::panes {

class CAllReadersRead {
public:
  enum class Database { Users, Events };

  // What a read needs of a reader, asked on a worker: the line may be busy.
  struct Facts {
    Database kind = Database::Users;
    CComPtr<IProximityReader> reader;  // null: the item was no reader
    QString name;
    bool loggedOn = false;      // in a session that serves the account's level
    bool loggedOnHere = false;  // by this read, after the survey
    HRESULT databaseResult = S_OK;
    CComPtr<IDispatch> database;  // the reader's user or event database; null when it keeps none
    HRESULT countResult = S_OK;
    LONG count = 0;                                                         // the records its database holds
    EUserConfiguration configuration = static_cast<EUserConfiguration>(0);  // of a user database
    ReaderFailure logonFailure = ReaderFailure::None;                       // why a logon made by the read failed

    // Asks the logged-on reader for its database, and that for its count (and configuration).
    void AskDatabase();
    // After a logon made here: the database is known only now.
    void LoggedOnHere();
    ReaderReadFacts Rule() const;
    CComQIPtr<IUserDatabase> Users() const { return CComQIPtr<IUserDatabase>(database); }
    CComQIPtr<IEventDatabase> Events() const { return CComQIPtr<IEventDatabase>(database); }
  };
  using Survey = quarn::shell::CReaderSurvey<Facts>;
  // The pane's part of a reader's read before its start (its counts, users it holds already):
  // S_OK when the database is to be read (Launch), S_FALSE when there is nothing to read, a
  // failure when it cannot be read.
  using Prepare = std::function<HRESULT(Facts&)>;
  // Starts the read of a database, the first time or again: S_OK when its end will be reported
  // (Ended), S_FALSE when there is nothing to wait for, E_UNEXPECTED when another run of the
  // database still goes, another failure when it could not be started.
  using Launch = std::function<HRESULT(IDispatch* database)>;

  // logonDialog: the readers that the stored codes do not log on are logged on through the
  // reader logon dialog (else they stay as they are).
  CAllReadersRead(Database kind, bool logonDialog);
  // Lets the workers that wait for runs to end go on alone (their results dropped).
  ~CAllReadersRead();
  CAllReadersRead(const CAllReadersRead&) = delete;
  CAllReadersRead& operator=(const CAllReadersRead&) = delete;

  // Runs on the GUI thread whenever a read of this pass started or ended other than through
  // Ended (a start made once an older run ended, a read given up): the pane looks at Running.
  void OnChange(std::function<void()> changed) { m_changed = std::move(changed); }

  // The facts of every item of the API's readers (any thread), loggedOn after the level's rule.
  static std::vector<Facts> SurveyReaders(Database kind, IApplication* api, LONG level);
  // The one reader's facts: its name, its database (asked for when none is given) and count.
  static std::vector<Facts> SurveyDatabase(Database kind, IProximityReader* reader, IDispatch* database);

  // Asks every reader on the worker; with logOn the readers that are not logged on for the
  // account are logged on then (the dialog as constructed). Then runs done with the facts.
  void SurveyAll(IApplication* api, const ReaderLogonContext& logon, bool logOn, Survey::Done done);
  // The survey for the one-reader modes (their count is a reader command too).
  Survey& Surveys() { return m_survey; }
  bool IsSurveying() const { return m_survey.IsRunning(); }
  // Lets a running survey go (the pane left): its result is dropped.
  void Drop() { m_survey.Drop(); }

  // A new read: no read followed, no reader named. Reads of the last pass still running are
  // cancelled and waited for on workers; their databases' events are stale until they ended.
  void Begin();
  // Starts the read of every reader of the facts that can be read (prepare, then launch) and
  // names the others; then Running tells how many reads this pass waits for. launch is kept
  // for the starts made later.
  void Pass(std::vector<Facts>& facts, const Prepare& prepare, Launch launch);
  // Follows the read of one database (the one-reader modes), started through launch.
  void Follow(IDispatch* database, const QString& name, Launch launch);
  // The end of a run: true when it may be the run of a read this pass follows (counted once,
  // once known to be its own; a failure names its reader). The end of any other run is dropped.
  bool Ended(IDispatch* source, HRESULT result);
  // The panes' started notices: a run of a database starting on its own (OnProcessStarted) or
  // nested into a run going (OnProcessInfo with the run's type and sptStarted as sub-type).
  // An item that failed in a run of this read (sptItemFailed under the run's type) marks its
  // reader's list as lacking records: a full event log may have dropped events before they were read.
  void Started(EProcessType type, IDispatch* source);
  void Info(EProcessType type, IDispatch* source, ESubProcessType sub);
  // The text for the readers whose runs of this pass told of records they could not read (with
  // %s for the names); empty when none did.
  QString DroppedText(UINT id) const;
  // True while the database's events belong to no run of this pass: an older run, let go or
  // refusing this pass's start, is still ending, or the start is being made.
  bool IsStale(IDispatch* source) const;
  // The reads this pass still waits for (started, or to be started once an older run ended).
  int Running() const;
  // The databases whose reads ended well (S_OK, or nothing to read), in their order.
  std::vector<CComPtr<IDispatch>> ReadDatabases() const;
  // Whether any read of this pass was started and failed; the first such failure (S_OK: none).
  bool AnyReadFailed() const;
  HRESULT ReadFailure() const;
  size_t ReadCount() const { return m_reads.size(); }
  // The name the read took for the reader of a database it read; null when it read none such.
  const QString* ReadName(IUnknown* database) const;

  // Names a reader whose database could not be read, under its cause.
  void NoteNotRead(const QString& name, ReaderFailure cause);
  // The readers this read did not get, each named once under its cause.
  const CReaderFailures& Unread() const { return m_unread; }
  bool AnyUnread() const { return !m_unread.Empty(); }
  // The list's text for the readers not read: one sentence a cause, from the pane's texts for
  // readers that did not answer, that are not logged on, and whose stored code was refused
  // (each with %s for the names), and the database kind's own for readers that answered with
  // an error or were busy.
  QString UnreadText(UINT noAnswer, UINT notLoggedOn, UINT codeRefused) const;

  // What the operator chose when asked about the readers not read.
  enum class Again {
    No,
    Read,   // read again
    LogOn,  // read again, logging on the readers that are not, through the reader logon dialog
  };
  // Asks about the readers not read since the last question (or an item that was no reader):
  // those not logged on for the account are offered a logon (13119, every cause named);
  // otherwise 4025 asks whether to read again. Asks nothing when there are none.
  Again AskToReadAgain(quarn::shell::IMessageBoxService* messages, QWidget* owner);

private:
  struct Read {
    enum class State {
      Waiting,    // for an older run of its database to end
      Launching,  // its start is being made: an end seen meanwhile is an older run's
      Running,    // its run started: that run's end is this read's
      Ended,
    };
    CComPtr<IDispatch> database;
    QString name;
    State state = State::Waiting;
    HRESULT result = S_OK;
    int refusals = 0;        // starts refused while another run of the database went on
    int restarts = 0;        // its runs that ended cancelled by someone else
    bool checking = false;   // an end is being checked (CheckEnd)
    HRESULT checked = S_OK;  // the result of that end
    int endsSince = 0;       // ends of the database seen while it is checked
    int unknown = 0;         // ends that were not known to be its own: read again
    bool dropped = false;    // a run told of records the log dropped before they were read
  };
  // A run of the read's kind of process.
  bool IsReadProcess(EProcessType type) const;
  // The runs of the database that started and did not end yet, as the notices tell.
  int& OpenRuns(IDispatch* database);
  // The end of the read's own run.
  void RunDone(Read& read, HRESULT result);
  // The database's run is cancelled and waited for on a worker; then CheckedEnd.
  void CheckEnd(Read& read, HRESULT result);
  void CheckedEnd(const CComPtr<IDispatch>& database, bool stillGoing);
  // Starts the read again once the database's run ended.
  void ReadAgain(Read& read);
  quarn::shell::CBackgroundCall& FreeWait();
  void EndRead(Read& read, HRESULT result);
  // Starts the read (state Launching until the start returned).
  void LaunchRead(size_t at);
  // Cancels the database's running run on a worker and waits there for its end; then starts
  // every read of this pass waiting for it.
  void AwaitEnd(IDispatch* database);
  void RunEnded(const CComPtr<IDispatch>& database);
  bool IsEnding(IDispatch* database) const;
  void Changed();

  const Database m_kind;
  const bool m_logonDialog;
  Survey m_survey;
  std::vector<Read> m_reads;
  CReaderFailures m_unread;                  // every reader this read did not get
  CReaderFailures m_unasked;                 // of those, the ones not yet named in a question
  bool m_incomplete = false;                 // an item of the readers was no reader (it has no name)
  bool m_dialogNext = false;                 // the operator asked for the logon: the next logons show the dialog
  Launch m_launch;                           // the pass's
  std::vector<CComPtr<IDispatch>> m_ending;  // databases whose older run a worker waits for
  std::vector<std::pair<CComPtr<IDispatch>, int>> m_open;  // OpenRuns
  // The workers that wait for runs to end (one a database at a time), kept for the next ones.
  std::vector<std::unique_ptr<quarn::shell::CBackgroundCall>> m_waits;
  std::function<void()> m_changed;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // what a start queued without a worker checks
};

}  // namespace quarn::panes
