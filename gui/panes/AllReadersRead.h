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
// A start refused with E_UNEXPECTED finds a read of the same database still running from a
// pass given up (the Yes of 4025): that read's end counts for this pass. Any other start that
// fails names its reader, whether or not the API reported the failed start as an end already.
#pragma once

#include "ReaderReadRule.h"

#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/base/ReaderSurvey.h"

#include "QuarnAPI.h"

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QString>

#include <cstddef>
#include <functional>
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
    LONG count = 0;  // the records its database holds
    EUserConfiguration configuration = static_cast<EUserConfiguration>(0);  // of a user database
    ReaderFailure logonFailure = ReaderFailure::None;  // why a logon made by the read failed

    // Asks the logged-on reader for its database, and that for its count (and configuration).
    void AskDatabase();
    // After a logon made here: the database is known only now.
    void LoggedOnHere();
    ReaderReadFacts Rule() const;
    CComQIPtr<IUserDatabase> Users() const { return CComQIPtr<IUserDatabase>(database); }
    CComQIPtr<IEventDatabase> Events() const { return CComQIPtr<IEventDatabase>(database); }
  };
  using Survey = quarn::shell::CReaderSurvey<Facts>;
  // Starts a reader's read: S_OK when its end will be reported (Ended), S_FALSE when there is
  // nothing to wait for, a failure when it could not be started.
  using Start = std::function<HRESULT(Facts&)>;

  // logonDialog: the readers that the stored codes do not log on are logged on through the
  // reader logon dialog (else they stay as they are).
  CAllReadersRead(Database kind, bool logonDialog);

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

  // A new read: no read followed, no reader named.
  void Begin();
  // Starts the read of every reader of the facts that can be read, through start, and names
  // the others; then Running tells how many reads this pass waits for.
  void Pass(std::vector<Facts>& facts, const Start& start);
  // Follows one read started by the pane itself (the one-reader modes): started is what its
  // start returned.
  void Follow(IDispatch* database, const QString& name, HRESULT started);
  // The end of a read: true when it is one this read waits for (counted once); a failure
  // names its reader.
  bool Ended(IDispatch* source, HRESULT result);
  // The reads this read still waits for.
  int Running() const;
  // The databases of those reads (to cancel them).
  std::vector<CComPtr<IDispatch>> RunningDatabases() const;
  // The databases whose reads ended well (S_OK or S_FALSE), in their order.
  std::vector<CComPtr<IDispatch>> ReadDatabases() const;
  // Whether any read of this pass was started and failed.
  bool AnyReadFailed() const;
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
    CComPtr<IDispatch> database;
    QString name;
    bool running = false;
    bool ended = false;
    HRESULT result = S_OK;
  };
  void EndRead(Read& read, HRESULT result);

  const Database m_kind;
  const bool m_logonDialog;
  Survey m_survey;
  std::vector<Read> m_reads;
  CReaderFailures m_unread;   // every reader this read did not get
  CReaderFailures m_unasked;  // of those, the ones not yet named in a question
  bool m_incomplete = false;  // an item of the readers was no reader (it has no name)
  bool m_dialogNext = false;  // the operator asked for the logon: the next logons show the dialog
};

}  // namespace quarn::panes
