// One walk through the records behind one of a reader's cursors: the event log read record by
// record, an event search, the users of a level range, a user search. The reader moves its
// cursor one record per request, so a request goes out once (a second copy would move the
// cursor again) and its result is fetched by polls. What the line does to the answers is the
// walk's to survive, the same way for every cursor:
//
// - A lost answer (gone or corrupted, so the request's fate is unknown): the walk goes on the
//   cursor's way (below) so that every record of the list is delivered once. The fifth loss in
//   a row without a new record fails the walk with the exchange's failure; from the second one
//   on the walk pauses a second first (a restarting reader is silent, then in its boot loader,
//   for a few seconds). A checksum error is a lost answer: its contents are not believed.
// - Silence (nothing heard to a request and its polls): before the first record the reader is
//   gone and the walk fails; later it may be restarting and it counts as a lost answer, but a
//   second silence in a row fails the walk.
// - A restart: the reader answers from its boot loader (wrong mode) for a while and forgets
//   its cursors: once the walk has begun, such an answer counts as a lost answer.
// - A refusal (not authorised): the reader did not take the request. The transaction helper
//   renews the logon when the reader's owner asked for that, but it does not repeat a request
//   whose refusal a poll fetched, so the walk sends a refused request once more; a second
//   refusal of it fails the walk.
// - An answer that holds no record of the list (a reader that restarted answers what it
//   holds then) counts as a lost answer.
//
// How a cursor goes on after a loss:
// - By position (the event log and its searches). The walk delivers a record only where it can
//   prove that it is the next one of the list; where it cannot, it starts again from the
//   list's first record and asks for the records it passed once more, each of which must be
//   the one it passed at that place (the records behind are then new), or it fails the walk:
//   it never guesses. A list that changed under the walk (a record passed is gone, another
//   stands in its place, the list ends before them) fails the walk.
//   A cursor with a plain request of its own (reading the log) takes a short way back after one
//   plain request was lost (the reader may or may not have moved its plain cursor): the reader
//   searches from the time of the last record passed, which finds again the records passed at that
//   time or later (each must be the one expected) and then the two records behind them, X1 and X2;
//   the plain request then answers the record behind the lost one (not taken), the one behind that
//   (taken), or the list's first record (a reader that restarted as the answer was lost). The place
//   is proved when it answers X2, X1 is not X2 and X2 is not the first record (then X1 and X2 are
//   the next two), or when it answers the end as the search does after X1 (X1 is the last record),
//   or when both answer the end and the reader counts as many records as were passed. Anything else
//   (X1 again: a record older than the last one passed may lie unseen before it; identical records;
//   a further loss; a reader that was silent or in its boot loader, which may have restarted)
//   starts again from the first record. A reader that restarted unseen between two requests answers
//   records passed again: a collection of the whole log then holds more records than the reader
//   counts.
// - By another pass (the user lists, which start again only at their first record): the walk
//   goes on with the next request; since the lost request may or may not have moved the
//   cursor, the records on either side of the loss are not known to be neighbours. At the end
//   of the list a further pass from the first record delivers the records it does not hold
//   yet, until a chain of known neighbours leads from the first record to the end (at most
//   four passes); a pass ends as soon as that chain is complete.
#pragma once

#include "NetworkPtr.h"
#include "QR9Message.h"

#include "platform/base/Types.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CRecordWalk {
public:
  enum class ERequest {
    First,        // the list's first record
    Next,         // the next record (the plain request)
    ResumeFirst,  // by position: the first record of a search from a passed one's time
    ResumeNext,   // by position: the next record of that search
  };
  enum class EResume { ByPosition, ByAnotherPass };

  // One request's exchange: its result, the answer, and what the link could tell of it.
  struct Exchange {
    HRESULT hr = S_OK;
    BYTE reply[QR9_FRAME_BUFFER_SIZE] = {};
    LONG length = 0;
    bool lost = false;    // the answer is gone: the request's fate is unknown
    bool polled = false;  // the result came from a poll
    bool silent = false;  // with lost: nothing at all was heard
  };

  // The cursor: the requests and records of one list, given by the object that reads it.
  class Cursor {
  public:
    using ERequest = CRecordWalk::ERequest;
    using EResume = CRecordWalk::EResume;
    using Exchange = CRecordWalk::Exchange;

    virtual EResume Resume() const = 0;
    // By position: true when Next walks a cursor of its own, apart from the resuming search.
    virtual bool HasPlainRequest() const { return false; }
    // Sends a request and fills the exchange. from: for ResumeFirst, the key of the record
    // whose time the search starts from.
    virtual void Send(ERequest request, const std::string* from, Exchange& exchange) = 0;
    // The record's key in an answer (no exchange): equal keys are equal records. A failure
    // when the answer holds no record of the list.
    virtual HRESULT Identify(const BYTE* reply, LONG length, std::string& key) = 0;
    // Takes a record the walk delivers; it may exchange (it runs before the next request). A
    // failure leaves the record undelivered.
    virtual HRESULT Take(const BYTE* reply, LONG length) = 0;
    // By position: whether a search from the time of the record `from` finds the record
    // `record`.
    virtual bool FoundAgain(const std::string& record, const std::string& from) const = 0;
    // By position, with a plain request: the number of records the list holds now, asked of
    // the reader; false when it cannot tell.
    virtual bool Count(std::size_t& count) { (void)count; return false; }

  protected:
    ~Cursor() = default;
  };

  // A request sent once without the reply bit, its result fetched by polls (the transaction
  // helper's step).
  static void Step(CNetworkPtr& link, CQR9Message& message, Exchange& exchange);

  // cancelled: asked before each request; true stops the walk.
  explicit CRecordWalk(Cursor& cursor, std::function<bool()> cancelled = {});

  // A walk that goes on behind records passed before (a collection continued), their keys in
  // the list's order: by the plain request, or from the first record when the plain cursor no
  // longer follows them.
  void Continue(std::vector<std::string> passed, bool plainLost);

  // The next record, taken by the cursor: S_OK; E_GENERALERROR at the end of the list; S_FALSE
  // when cancelled; otherwise the walk failed with that result.
  HRESULT Next();

  // By another pass: the owner knows the list fell short (a reader that restarted between two
  // requests without a word ends its list early): the walk forgets which records are
  // neighbours and makes another pass, unless it made its last. False then.
  bool AnotherPass();

  // The request of the last exchange, and whether its result came from a poll.
  ERequest LastRequest() const { return m_last; }
  bool Polled() const { return m_exchange.polled; }
  // By position: the plain cursor does not stand behind the last record delivered.
  bool PlainLost() const { return m_phase != EPhase::Walk || !m_ready.empty(); }

private:
  // By position: walking the list; asking again for the records passed from the first one on;
  // finding the place after a lost plain request.
  enum class EPhase { Walk, Reread, Find };
  // An answer held back until its place is proved; no key: the end of the list.
  struct Held {
    std::optional<std::string> key;
    std::vector<BYTE> reply;
  };

  // The request that goes out next.
  ERequest Request() const;
  // By position: a record or the end (no key) answered. S_OK when a record was delivered,
  // E_GENERALERROR at the end of the list, S_FALSE to go on, otherwise the walk's failure.
  HRESULT OnPosition(ERequest request, const std::optional<std::string>& key);
  // By position: the plain request's answer after the search found X1 and X2; proves the
  // place or starts again.
  void Decide(const std::optional<std::string>& key);
  // Takes a record and, when taken, passes it: S_OK. One not taken counts as lost (oneAhead as
  // for OnLost): S_FALSE to go on, else the walk's failure.
  HRESULT Deliver(const std::string& key, const BYTE* reply, LONG length, bool oneAhead);
  // By another pass: a record answered; true when it is new (to be taken and delivered).
  bool OnRecord(ERequest request, const std::string& key);
  // A new record taken: the walk passed it.
  void Commit(const std::string& key);
  // By another pass: the record follows the one answered before, unless an answer was lost
  // between them.
  void Link(const std::string& key);
  // By another pass: the end of the list answered: E_GENERALERROR when the walk is complete,
  // S_FALSE when it goes on with another pass, else the walk's failure.
  HRESULT OnEnd();
  // By another pass: the next pass starts from the first record; false after the last one.
  bool StartPass();
  // A lost answer: false when the walk gives up. oneAhead: by position, the plain cursor
  // stands behind the last record passed or one record further (one plain request lost).
  bool OnLost(const Exchange& exchange, bool oneAhead);
  // By another pass: a chain of known neighbours leads from the first record to the end.
  bool ChainComplete() const;
  // By position: starts again from the first record, asking for the records passed again.
  void StartAgain();

  Cursor& m_cursor;
  std::function<bool()> m_cancelled;
  Exchange m_exchange;
  ERequest m_last = ERequest::First;
  ERequest m_next = ERequest::First;
  bool m_fBegun = false;     // a record was answered (or passed before)
  int m_nLosses = 0;         // losses in a row without progress
  int m_nSilences = 0;       // silences in a row
  bool m_fRefused = false;   // the request going out was refused once
  HRESULT m_hrLost = S_OK;   // the failure that lost the last answer

  // By position.
  EPhase m_phase = EPhase::Walk;
  std::vector<std::string> m_passed;  // the records passed, in the list's order
  std::size_t m_reread = 0;           // Reread: the records passed answered again so far
  std::deque<std::string> m_expect;   // Find: passed records the search finds again, in order
  bool m_fSearching = false;          // Find: the search has begun
  std::vector<Held> m_found;          // Find: X1 and X2, the records behind them
  std::deque<Held> m_ready;           // records whose place is proved, not yet delivered

  // By another pass.
  int m_nPass = 0;
  bool m_fComplete = false;  // a chain of known neighbours leads to the end
  std::set<std::string> m_held;
  std::optional<std::string> m_prev;  // the record answered last in this pass; none: the start
  bool m_fGap = false;                // an answer was lost since m_prev
  std::optional<std::optional<std::string>> m_firstLink;           // the start's neighbour
  std::map<std::string, std::optional<std::string>> m_links;       // no key: the end
};
