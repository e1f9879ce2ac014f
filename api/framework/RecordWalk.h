// One walk through the records behind one of a reader's cursors: the event log read record by
// record, an event search, the users of a level range, a user search. The reader moves its
// cursor one record per request, so a request goes out once (a second copy would move the
// cursor again) and its result is fetched by polls. What the line does to the answers is the
// walk's to survive, the same way for every cursor:
//
// - A lost answer (gone or corrupted, so the request's fate is unknown): the walk goes on the
//   cursor's way (below) so that every record of the list is delivered once. The fifth loss in
//   a row without progress (a record delivered, or one passed before answered where the walk
//   expected it) fails the walk with the exchange's failure; from the second one on the walk
//   pauses a second first (a restarting reader is silent, then in its boot loader, for a few
//   seconds). A checksum error is a lost answer: its contents are not believed.
// - Silence (nothing heard to a request and its polls): before the first record the reader is
//   gone and the walk fails; later it may be restarting and it counts as a lost answer, but a
//   second silence in a row fails the walk.
// - A restart: the reader answers from its boot loader (wrong mode) for a while and forgets
//   its cursors: once the walk has begun, such an answer counts as a lost answer. Any loss may
//   hide a restart, so after every loss a cursor may also stand anywhere (at the oldest record).
// - A refusal (not authorised): the reader did not take the request. The transaction helper
//   renews the logon when the reader's owner asked for that, but it does not repeat a request
//   whose refusal a poll fetched, so the walk sends a refused request once more; a second
//   refusal of it fails the walk.
// - An answer that holds no record of the list counts as a lost answer.
//
// How a cursor goes on after a loss: by position. The reader's search cursor can be set behind
// a record passed, its anchor, by a search run that finds it again: for the event log and its
// searches the list's criteria from the anchor's time, for the users the list's own run from its
// start. Every request of that run carries the same criteria, so the run is the same whether the
// reader takes a "find next"'s criteria from the run's first request or from the request. A
// narrowed resume (Cursor::SetNarrow: for the events the anchor's event ID too, for the users the
// search for the anchor's card) finds fewer records again but reads on with the list's criteria
// only on a reader that takes them from the request: it is used once the reader showed that (an
// answer behind a narrowed place that NarrowFinds does not find); the first answer behind a
// narrowed place that does not tell is followed by a resume from an anchor whose next record
// passed tells. A resume whose search finds more records passed again than a few (a clock set
// back: the records passed before it are later than the anchor) goes in two steps where the
// reader allows (PlanJump): a run from the pivot's time (the latest record before the anchor,
// whose search finds few records passed) puts the search cursor behind the pivot, and its next
// request carries the anchor's criteria. A reader that takes a "find next"'s criteria from the
// request and reads the log's order answers with E's records behind the pivot, which no other
// reader answers (the pivot's criteria do not find them; a run in time order stands behind the
// pivot's time); any other answer shows that the reader does not, and the walk resumes in one step
// from then on. Where that step finds more records passed again than a loss allows (a reader that
// keeps a run's first criteria and reads the log's order, behind a clock set back), a walk over
// its allowance says so (kCostlyText). The resume's search (the cursor's FoundAgain tells which
// records passed it finds again up to the anchor: E) asks for E again, each record where the walk
// expects it; then the search cursor stands right behind the anchor and reads on, first the
// records passed after the anchor (each must be the one passed there), then the new ones. The
// anchor is
//   the last record passed whose E holds no two records that are the same (and, where the list
//   may lose its oldest records, none the same behind it), so that the answers tell its places
//   apart; identical neighbours make it one of the records before them.
//   The places a cursor may stand at are kept as a set: after a loss, where it stood or one
//   record on, and the oldest record (a reader that restarted); each answer keeps the places
//   whose record it is. A loss on the way back goes on from the places left; the resume starts
//   again where they cannot be told apart (a loss at the anchor's own request) or the answer is
//   none of them (the list changed). Records of E missing from the search's first answers left a
//   full log at its old end and are not looked for again, but for those later than the first
//   answer (a clock set back), which a reader that orders a run by time answers after it; a log
//   that no longer holds any of E is read on from its oldest record, each record passed must be
//   the one expected there. The cost of a loss is bounded by the size of E (the records passed at
//   or after the anchor's time: its second on a clock that goes forward, more after a clock set
//   back; narrowed, of its ID alone; one user, or every user passed where the user search cannot
//   be narrowed) and the records passed after the anchor.
//   A cursor with a plain request of its own (reading the log) goes back to it once its place is
//   proved: after a lost plain request it stands at k or k + 1 (k records passed), or at the
//   oldest record after a restart (a reader reads its log from the oldest record again, or from
//   where it stood). The walk delivers the records behind the loss by the search, and asks the
//   plain cursor once the places it may stand at hold known records, but for at most the next,
//   unknown one: an answer that none of the places passed holds is that next record (delivered,
//   and the plain request walks on); one place left, behind the last record delivered: the plain
//   request walks on; no place left, or none near: the search walks on to the end. A record
//   passed before that the plain request answers, but for the identical neighbours it follows,
//   is the sign of a cursor that went back unseen: it is treated as after a loss. It may as well
//   be the next record (a clock set back logs a record like one passed): where the plain cursor's
//   other places hold known records, one more plain request tells (NextProbeDue), an answer that
//   none of them gives proving the record the next one, delivered with that answer behind it. The
//   plain cursor that answered the oldest record the log holds stands behind it.
//   A cursor without a plain request (a search; the users, whose list by level cannot be set
//   behind a user) walks the search cursor alone: its first and next requests are the list's
//   own, and after a resume the search with the list's criteria reads on (for the users by
//   level, the advanced search by that level range). An end is believed only from a search
//   cursor whose place was proved (a restarted reader's user cursors stand at the end of their
//   lists): every loss, a restart included, is followed by a resume.
// - A search that reads on out of the list's order. Behind a resume's place the search cursor
//   answers the list's next record only on a reader whose run reads on in the list's order: one
//   that orders a run's matches by time does not read the log's order where its clock was set
//   back, and one that keeps a run's first criteria and orders by the log skips the records
//   behind the place older than the anchor. Where the walk sees it, it stops with its own text
//   (kUnorderedText) rather than deliver a record at a place it cannot prove: a search (without a
//   plain request) whose answer behind the place is earlier than the record passed before it but
//   not earlier than the anchor, on a reader not shown to take a "find next"'s criteria from the
//   request (one earlier than the anchor shows that it does); a search answer behind the place
//   that is a record passed before the anchor and later than it (a reader ordering by time
//   answers those there, m_maybeHeld); a collection whose plain cursor answers a record that a
//   search delivered at one of its places and the plain cursor never answered, which then
//   stands at the wrong place. A resume whose first answer is a later record of E proves the
//   records of E before it gone only up to the first that is later than the answer.
// - The requests of a walk are bounded (Allowance): one per record passed, a few more and a
//   fixed number per fault; a walk that reaches the bound, or meets 40 faults without a record
//   delivered or the end reached, fails (OverAllowance).
// - A list that the owner knows fell short of what it holds (the reader's count of its users)
//   may have been ended by a reader that restarted without a word: ReadOn proves the place as
//   after a loss and reads on, once without a record since.
#pragma once

#include "NetworkPtr.h"
#include "QR9Message.h"

#include "platform/base/Types.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class CRecordWalk {
public:
  enum class ERequest {
    First,        // the list's first record
    Next,         // the next record (the plain request of a cursor that has one)
    ResumeFirst,  // the first record of the search that finds a passed one again (its anchor)
    ResumeNext,   // the next record of that search
    SearchNext,   // with a plain request: the next record of the list by the search cursor (the
                  // list's own criteria, none for the whole log)
    SearchFirst,  // with a plain request: the list's first record by the search cursor
    Oldest,       // where the list may lose its oldest records (LosesOldest): the oldest record
                  // it holds now, by the plain cursor (which then stands behind it)
  };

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
    using Exchange = CRecordWalk::Exchange;

    // True when Next walks a cursor of its own, apart from the search cursor.
    virtual bool HasPlainRequest() const { return false; }
    // Sends a request and fills the exchange. from: for ResumeFirst and ResumeNext, the key of
    // the anchor, the record passed that the resume's search finds again.
    virtual void Send(ERequest request, const std::string* from, Exchange& exchange) = 0;
    // The record's key in an answer (no exchange): equal keys are equal records. A failure
    // when the answer holds no record of the list.
    virtual HRESULT Identify(const BYTE* reply, LONG length, std::string& key) = 0;
    // Takes a record the walk delivers; it may exchange (it runs before the next request). A
    // failure leaves the record undelivered.
    virtual HRESULT Take(const BYTE* reply, LONG length) = 0;
    // Whether the last Take exchanged with the reader: a reader that restarted and was back
    // within that exchange's tries is unseen by the walk (its cursors may stand anywhere).
    virtual bool TakeExchanged() const { return false; }
    // Whether the resume from the record `from` finds the record `record` passed before it
    // again.
    virtual bool FoundAgain(const std::string& record, const std::string& from) const = 0;
    // A narrowed resume: one that finds fewer records passed again, but reads on with the
    // list's own criteria behind its place only on a reader that takes the criteria of a "find
    // next" from the request rather than from the run's first one. SetNarrow asks for it (or
    // for the plain resume again); false when the cursor has none.
    virtual bool SetNarrow(bool) { return false; }
    // Whether the narrowed resume from `from` finds `record`: an answer behind the resume's
    // place that it does not find proves that the reader read on with the list's criteria.
    virtual bool NarrowFinds(const std::string&, const std::string&) const { return true; }
    // Whether the list may lose records at its old end while it is walked (a full
    // log drops its oldest record for each new one). Asked only where the walk's reading of an
    // answer depends on it.
    virtual bool LosesOldest() { return false; }

  protected:
    ~Cursor() = default;
  };

  // A request sent once without the reply bit, its result fetched by polls (the transaction
  // helper's step).
  static void Step(CNetworkPtr& link, CQR9Message& message, Exchange& exchange);

  // cancelled: asked before each request; true stops the walk.
  explicit CRecordWalk(Cursor& cursor, std::function<bool()> cancelled = {});

  // A walk that goes on behind records passed before (a collection continued), their keys in
  // the list's order. Where the plain cursor stands is not known: the walk asks it first. Where
  // the list is full (it may have dropped every record passed since, and records behind them),
  // a first answer that none passed is is checked against the list's oldest record
  // (MayHaveMissed).
  void Continue(std::vector<std::string> passed, bool full);

  // The next record, taken by the cursor: S_OK; E_GENERALERROR at the end of the list (a later
  // call reads on: records added meanwhile); S_FALSE when cancelled; otherwise the walk failed
  // with that result.
  HRESULT Next();

  // After the end of the list: the owner knows the list fell short (a reader that restarted
  // without a word ends its lists early). The walk proves its place as after a loss and reads
  // on with the next call of Next; false when it did so already without a record since.
  bool ReadOn();

  // The text an owner reports when the walk stopped at its allowance.
  static constexpr const char16_t* kOverAllowanceText =
      u"Error, the reader's answers did not show where the read stood within the requests its "
      u"losses allow; the read was stopped.";

  // The text an owner reports when the walk stopped where the log could not tell its place.
  static constexpr const char16_t* kUntellableText =
      u"Error, the event log holds identical events where the read lost its place, and drops its "
      u"oldest events while it is read: the place could not be told; the read was stopped.";
  // The text an owner reports when the walk stopped where the reader's search, behind a clock set
  // back, did not read on in the list's order (below, "A search that reads on out of order").
  static constexpr const char16_t* kUnorderedText =
      u"Error, the reader's search did not read on in the log's order where the clock was set back, "
      u"and the read could not tell its place after a loss; the read was stopped.";
  // The text an owner reports when the walk stopped at its allowance where a resume's search
  // finds more records passed again than a loss allows and the reader showed that it does not
  // take a two-step resume (PlanJump): behind a clock set back, on a reader whose search keeps
  // its first request's criteria and reads the log's order, every event logged before the
  // set-back is found again.
  static constexpr const char16_t* kCostlyText =
      u"Error, the reader's clock was set back, and its search finds the read's place again only "
      u"behind every event logged before that: the losses on the line cost more requests than the "
      u"read allows; the read was stopped.";
  // The text of the walk's own failure (at its allowance, an untellable place, or a search out of
  // order); null when it failed with the reader's or the cursor's failure.
  const char16_t* FailureText() const
  {
    return m_fUntellable      ? kUntellableText
           : m_fUnordered     ? kUnorderedText
           : m_fOverAllowance ? (m_fCostly ? kCostlyText : kOverAllowanceText)
                              : nullptr;
  }

  // With a plain request: whether records a search cursor delivered after a loss were never
  // answered by the plain cursor (their places rest on the search reading on in the log's order).
  bool SearchUnchecked() const { return !m_bySearch.empty(); }

  // Whether the walk found every record passed gone from the list: it read on from an oldest
  // record none passed, or a continued walk's first new record was the oldest one (or that check
  // was lost). A log that drops its oldest records (or was erased) may have dropped records not
  // yet read with them, and no answer tells how many. A log overtaken between two plain answers
  // is not seen: the read cursor moves to the oldest record without a word.
  bool MayHaveMissed() const { return m_fMayHaveMissed; }

  // The request of the last exchange, and whether its result came from a poll.
  ERequest LastRequest() const { return m_last; }
  bool Polled() const { return m_exchange.polled; }
  // Requests sent so far (refusals sent again included).
  std::size_t Requests() const { return m_nRequests; }
  // Whether the walk failed because it had sent every request its records and faults allow
  // (Allowance), or met too many faults without a record: it could not find its place in the
  // list at the cost a loss may have.
  bool OverAllowance() const { return m_fOverAllowance; }
  // The requests the walk may send so far: one per record passed, a few more, and a fixed
  // number per fault (a lost answer, or an answer not where it was expected).
  std::size_t Allowance() const;

private:
  // The plain request walks the list; the search walks it (from the places
  // m_search holds); the resume puts the search cursor behind a record passed.
  enum class EMode { Plain, Search, Resume };
  // The places a cursor may stand at, in the list's order: p, it answers the p-th record passed
  // next (the number of records passed: the next record, not yet known); `ifNext`: with the
  // place behind the next record, which holds only if that record proves to be this one;
  // `anywhere`: any place of the records passed too (a reader that restarted); `unseen`: any
  // place, the end included (a reader that restarted within an exchange of Take's, unseen by the
  // walk: its user cursors may stand at the end), so that an end answered does not tell.
  struct Places {
    std::set<std::size_t> at;
    std::optional<std::string> ifNext;
    bool anywhere = false;
    bool unseen = false;
    bool Only(std::size_t place) const
    {
      return at.size() == 1 && *at.begin() == place && !ifNext && !anywhere && !unseen;
    }
  };
  enum class EAnswered { Next, Narrowed, None };

  // The request that goes out next.
  ERequest Request() const;
  // A lost answer: false when the walk gives up.
  bool OnLost(const Exchange& exchange);
  // Takes a record and passes it: S_OK. One not taken: the cursor's failure, m_fNotTaken set
  // (it counts as lost).
  HRESULT Deliver(const std::string& key, const BYTE* reply, LONG length);

  // A record or the end (no key) answered to `request`. S_OK when a record was delivered,
  // E_GENERALERROR at the end of the list, S_FALSE to go on, otherwise the walk's failure.
  HRESULT OnPosition(ERequest request, const std::optional<std::string>& key);
  HRESULT OnResumeAnswer(const std::optional<std::string>& key);
  // The places in E the resume's search may stand at after an answer.
  HRESULT OnResumePlaces(std::set<std::size_t> at);
  // The oldest record the list holds, asked to tell whether the resume's first answer was E's
  // first record.
  HRESULT OnOldestAnswer(const std::optional<std::string>& key);
  // The oldest record the list holds, asked by the search cursor behind the first record a walk
  // continued on a full list delivered: tells whether every record passed had left.
  HRESULT OnDroppedCheck(const std::optional<std::string>& key);
  HRESULT OnSearchAnswer(const std::optional<std::string>& key);
  // Delivers a record the search cursor answered as the next one: E_FAIL (m_fUnordered) where its
  // answer shows that it did not read on in the list's order.
  HRESULT DeliverSearched(const std::string& key);
  HRESULT OnProbeAnswer(const std::optional<std::string>& key);
  // The places a cursor stands at after it answered `key` (none: the end): Next when no place
  // passed holds it and it may be the next record (then it is, and the cursor stands behind it).
  EAnswered Answered(Places& places, const std::optional<std::string>& key) const;
  // A loss: where the cursors may stand now.
  void OnPositionLost(ERequest request);
  // Starts (again) the resume from a record passed (its anchor). again: the place was not
  // proved (counted; false when the walk gives up). narrow: whether it is narrowed (the check of
  // an end), else as the reader showed.
  bool StartResume(bool again = false, std::optional<bool> narrow = {});
  // An end answered by a search cursor whose place was proved: E_GENERALERROR once checked,
  // else the check started (S_FALSE).
  HRESULT OnSearchEnd();
  // The record passed: the walk's list and the conditional places of the cursors.
  void Pass(const std::string& key);
  // With a plain request: whether the next request asks the plain cursor.
  bool ProbeDue() const;
  // Whether it is asked where its last answer may have been the next record (m_plain.ifNext).
  bool NextProbeDue() const;
  // Delivers a record the plain cursor answered (OnProbeAnswer): one not taken is as a loss.
  HRESULT DeliverPlain(const std::string& key, const std::vector<BYTE>& reply);
  // The places the plain cursor may stand at after a loss of one of its requests.
  void PlainMayHaveMoved();
  // The places at which the records passed (and still held) hold `key`.
  std::vector<std::size_t> PlacesOf(const std::string& key) const;
  // Whether a place `key` was passed at holds a record a search delivered that the plain cursor
  // never answered (m_bySearch).
  bool PlacedBySearch(const std::string& key) const;
  // The cursor's LosesOldest, once a resume.
  bool LosesOldest();
  // The places in [from, to] of the records passed that the resume from the one at `at` finds
  // again, in found; false where two of them are the same (its answers would not tell them apart)
  // or there are more than `most`.
  bool FoundApart(std::size_t from, std::size_t to, std::size_t at, std::size_t most,
                  std::vector<std::size_t>& found) const;
  // E: the records passed at those places, with their keys.
  void SetExpected(std::vector<std::size_t> at);
  // A resume in two steps where the anchor's search finds more than `cost` records passed again:
  // to a pivot (the latest record before the anchor, whose search finds few) and from there with
  // the anchor's criteria. True when planned: the pivot's E in pivotE, m_anchor the pivot, the
  // anchor and its E behind the pivot in m_jumpTo and m_jumpAt.
  bool PlanJump(std::size_t cost, std::vector<std::size_t>& pivotE);

  Cursor& m_cursor;
  std::function<bool()> m_cancelled;
  Exchange m_exchange;
  ERequest m_last = ERequest::First;
  std::size_t m_nRequests = 0;
  std::size_t m_nFaults = 0;          // lost answers and unexpected answers, in all
  std::size_t m_nFaultsAtRecord = 0;  // m_nFaults when a record was delivered or the end reached
  bool m_fOverAllowance = false;      // the walk stopped at its allowance of requests
  bool m_fUntellable = false;         // the walk stopped where the log could not tell its place
  bool m_fUnordered = false;          // the walk stopped where a search read on out of the list's order
  bool m_fBegun = false;              // a record was answered (or passed before)
  int m_nLosses = 0;                  // losses in a row without progress
  int m_nSilences = 0;                // silences in a row
  bool m_fRefused = false;            // the request going out was refused once
  bool m_fNotTaken = false;           // the record answered last was not taken
  bool m_fReadOn = false;             // ReadOn was asked since the last record passed
  bool m_fEndCheck = false;           // an end answered since the last record passed is checked
  bool m_fNextProbed = false;         // the plain cursor was asked where its answer may be the next record

  EMode m_mode = EMode::Plain;
  bool m_fFirst = true;               // the list's first request goes out (at the start, or from the oldest)
  std::vector<std::string> m_passed;  // the records passed, in the list's order
  std::unordered_map<std::size_t, std::vector<std::size_t>> m_places;  // their places by key hash
  std::size_t m_gone = 0;         // the records passed before this place have left the log
  Places m_search;                // Search: the search cursor's places (none: not known)
  Places m_plain;                 // the plain cursor's places where it is not in step (none: lost)
  std::vector<BYTE> m_plainNext;  // with m_plain.ifNext: the answer that named that record
  // A plain answer held back behind the record delivered with it, delivered by the next call.
  std::optional<std::string> m_pendingKey;
  std::vector<BYTE> m_pendingReply;
  int m_nProbes = 0;  // plain requests asked since the plain cursor left its step
  // Resume: its anchor, E (the records passed up to the anchor that its search finds again, in
  // order, with their places) and the places the search cursor may stand at (the number of
  // records of E it stands behind); m_fAnyOfE: or behind any record of E (it searched from the
  // oldest record, or restarted).
  std::size_t m_anchor = 0;
  std::vector<std::string> m_expect;
  std::vector<std::size_t> m_expectAt;
  std::set<std::size_t> m_at;
  bool m_fAnyOfE = false;
  bool m_fResumeBegun = false;   // the resume's first request was answered
  bool m_fBehindResume = false;  // Search: the search cursor reads on behind a resume's place
  // With a plain request: the places whose records a search cursor delivered and the plain cursor
  // has not answered since (their place rests on the search reading on in the log's order).
  std::set<std::size_t> m_bySearch;
  bool m_fAskOldest = false;          // the oldest record is asked before the resume goes on
  std::set<std::size_t> m_heldAt;     // meanwhile, the places in E its first answer may stand at
  int m_nResumes = 0;                 // resumes started again without progress
  std::optional<bool> m_losesOldest;  // the cursor's LosesOldest, asked once a resume
  // Narrowed resumes: tried, proved (the reader reads on with the list's criteria), or given up.
  enum class ENarrowing { Tried, Proven, Off };
  ENarrowing m_narrowing = ENarrowing::Tried;
  int m_nNarrowTries = 0;       // narrowed resumes whose reading on did not tell
  bool m_fNarrowed = false;     // the resume going on is narrowed
  bool m_fCheckNarrow = false;  // the next search answer is the first behind a narrowed resume
  bool m_fTellNext = false;     // the next narrowed resume starts where its answers tell
  // A resume in two steps (PlanJump): the anchor and its E behind the pivot, until the search
  // stands behind the pivot; then whether the next answer is to show that the reader jumps, and
  // whether one showed that it does not.
  std::optional<std::size_t> m_jumpTo;
  std::vector<std::size_t> m_jumpAt;
  bool m_fJumpCheck = false;
  bool m_fJumpOff = false;
  // Behind a resume's place: the places of the records passed before the anchor that are later
  // than it, which a reader ordering a run's matches by time answers behind the anchor.
  std::set<std::size_t> m_maybeHeld;
  bool m_fCostly = false;          // the resume going on finds more than a loss allows, with no jump
  bool m_fResumeLossless = false;  // no loss since the resume going on started
  std::size_t m_resumedAt = 0;     // the records passed when it started
  bool m_fMayHaveMissed = false;   // read on from the oldest record behind records passed, all gone
  bool m_fAskDropped = false;      // a walk continued on a full list: its first new record is checked
  bool m_fCheckDropped = false;    // the oldest record is asked for that check (OnDroppedCheck)
};
