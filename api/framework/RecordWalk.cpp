#include "RecordWalk.h"

#include "platform/base/Time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The loss in a row without progress that fails the walk, and the pause before going on after
// each loss from the second on (a restarting reader is silent, then in its boot loader, for a
// few seconds).
constexpr int kWalkLosses = 5;
constexpr DWORD kLossPauseMs = 1000;
// Resumes started again without a new record before the walk gives up (the list
// changed under it in a way it cannot follow).
constexpr int kResumes = 6;
// Plain requests asked to find the plain cursor's place after it was lost, and how
// far behind the last record passed it may stand to be caught up with.
constexpr int kProbes = 8;
constexpr std::size_t kCatchUp = 4;
// Records passed a resume may go back to for an anchor whose search tells its
// records apart.
constexpr std::size_t kAnchorBack = 8;
// The records passed a resume's search finds again above which it goes in two steps where the
// reader allows (PlanJump): fewer cost less than the try.
constexpr std::size_t kJumpFrom = 16;
// Narrowed resumes whose reading on did not tell whether the reader takes the list's criteria
// from a "find next" request before the walk narrows no more.
constexpr int kNarrowTries = 8;
// The requests a walk may send: one per record passed, a few more, and a number for each fault
// (a lost answer, or an answer that was not where the walk expected it). A walk beyond them
// fails: it cannot find its place at the cost a loss is meant to have.
constexpr std::size_t kBaseRequests = 16;
constexpr std::size_t kRequestsPerFault = 40;
// Faults since the last record delivered (or the end reached) past which the walk stops at its
// allowance: each may be followed by an answer that looks like progress (a record passed,
// found again), so that a line that loses every other answer would otherwise never end.
constexpr std::size_t kFaultsWithoutRecord = 40;

std::size_t KeyHash(const std::string& key)
{
  return std::hash<std::string>{}(key);
}

}  // namespace

void CRecordWalk::Step(CNetworkPtr& link, CQR9Message& message, Exchange& exchange)
{
  exchange.length = 0;
  exchange.hr = link.TransactStep(exchange.reply, message, &exchange.length, &exchange.lost, &exchange.polled,
                                  &exchange.silent);
}

CRecordWalk::CRecordWalk(Cursor& cursor, std::function<bool()> cancelled)
  : m_cursor(cursor), m_cancelled(std::move(cancelled))
{
  m_mode = m_cursor.HasPlainRequest() ? EMode::Plain : EMode::Search;
}

void CRecordWalk::Continue(std::vector<std::string> passed, bool full)
{
  m_passed = std::move(passed);
  m_places.clear();
  for (std::size_t p = 0; p < m_passed.size(); ++p)
    m_places[KeyHash(m_passed[p])].push_back(p);
  if (m_passed.empty())
    return;
  m_fBegun = true;
  m_fFirst = false;
  ++m_nFaults;  // the place is proved as after a loss
  if (!m_cursor.HasPlainRequest()) {
    StartResume();
    return;
  }
  // The plain cursor stands behind the records passed where the last walk left it, else
  // anywhere (a reader restarted since stands at its oldest record): its first answer tells.
  // Where the list is full, a record none passed may also be its oldest one after every record
  // passed left: the oldest record, asked then, tells (OnDroppedCheck).
  m_mode = EMode::Search;
  m_search = Places{};
  m_plain = Places{{m_passed.size()}, std::nullopt, true};
  m_nProbes = 0;
  m_fAskDropped = full;
}

CRecordWalk::ERequest CRecordWalk::Request() const
{
  if (m_fAskOldest)
    return ERequest::Oldest;
  if (m_fCheckDropped)
    return ERequest::SearchFirst;
  if (m_fFirst)
    return m_passed.empty() || !m_cursor.HasPlainRequest() ? ERequest::First : ERequest::SearchFirst;
  switch (m_mode) {
  case EMode::Plain:
    return ERequest::Next;
  case EMode::Resume:
    return m_fResumeBegun ? ERequest::ResumeNext : ERequest::ResumeFirst;
  case EMode::Search:
    break;
  }
  if (!m_cursor.HasPlainRequest())
    return ERequest::Next;
  return NextProbeDue() || ProbeDue() ? ERequest::Next : ERequest::SearchNext;
}

std::size_t CRecordWalk::Allowance() const
{
  return m_passed.size() + kBaseRequests + kRequestsPerFault * m_nFaults;
}

HRESULT CRecordWalk::Next()
{
  for (;;) {
    if (m_cancelled && m_cancelled())
      return S_FALSE;
    if (m_nRequests >= Allowance() || m_nFaults - m_nFaultsAtRecord > kFaultsWithoutRecord) {
      m_fOverAllowance = true;
      return E_FAIL;
    }
    if (m_pendingKey) {
      // An answer held back behind a record delivered with it (OnProbeAnswer).
      const std::string key = std::move(*m_pendingKey);
      m_pendingKey.reset();
      const HRESULT hr = DeliverPlain(key, m_pendingReply);
      if (hr == S_FALSE)
        continue;
      return hr;
    }
    if (!m_fFirst && m_mode == EMode::Search && m_search.at.empty() && !NextProbeDue() && !ProbeDue() && !StartResume())
      return E_FAIL;
    const ERequest request = Request();
    const bool resuming = request == ERequest::ResumeFirst || request == ERequest::ResumeNext;
    const std::string* from = resuming ? &m_passed[m_anchor] : nullptr;
    m_exchange = Exchange{};
    m_last = request;
    Exchange& e = m_exchange;
    ++m_nRequests;
    m_cursor.Send(request, from, e);

    if (e.hr == E_NOTCONNECTED)
      return e.hr;  // the port is gone: no reader can answer
    if (!e.lost && e.hr == E_NOTAUTHORIZED && !m_fRefused) {
      m_fRefused = true;  // the reader did not take it: it goes out once more
      ++m_nFaults;
      continue;
    }
    m_fRefused = false;
    if (!(e.lost && e.silent))
      m_nSilences = 0;
    // A reader back from a restart answers from its boot loader for a while.
    if (!e.lost && e.hr == E_WRONGHWMODE && (m_fBegun || m_nLosses > 0))
      e.lost = true;

    // The answer: a record, the end of the list, or lost.
    std::optional<std::string> key;
    if (!e.lost && e.hr == S_OK) {
      std::string identified;
      const HRESULT hr = m_cursor.Identify(e.reply, e.length, identified);
      if (SUCCEEDED(hr)) {
        m_fBegun = true;
        key = std::move(identified);
      } else {
        e.hr = hr;  // no record of the list: what the reader holds is not known
        e.lost = true;
      }
    } else if (!e.lost && e.hr != E_GENERALERROR) {
      return FAILED(e.hr) ? e.hr : E_FAIL;
    }

    m_fNotTaken = false;
    if (!e.lost) {
      const HRESULT hr = OnPosition(request, key);
      if (hr == E_GENERALERROR)
        m_nFaultsAtRecord = m_nFaults;  // the end reached
      if (!m_fNotTaken) {
        if (hr != S_FALSE)
          return hr;
        continue;
      }
      // The record was answered but not taken: it counts as lost.
      e.hr = hr;
      e.lost = true;
    }
    if (!OnLost(e))
      return FAILED(e.hr) ? e.hr : E_FAIL;
    OnPositionLost(request);
  }
}

HRESULT CRecordWalk::Deliver(const std::string& key, const BYTE* reply, LONG length)
{
  const HRESULT taken = m_cursor.Take(reply, length);
  if (SUCCEEDED(taken)) {
    // The tries of Take's own exchange may have met a reader that restarted and was back: where
    // the search cursor stands, its next answer tells.
    if (m_mode == EMode::Search && m_cursor.TakeExchanged())
      m_search.unseen = true;
    Pass(key);
    m_nLosses = 0;
    return S_OK;
  }
  if (taken != E_NOTCONNECTED)
    m_fNotTaken = true;  // not delivered: counted as lost
  return taken;
}

bool CRecordWalk::OnLost(const Exchange& exchange)
{
  // A reader that says nothing at all is gone, unless it answered before (it may be
  // restarting): then it is given one more try.
  ++m_nFaults;
  if (exchange.silent && (!m_fBegun || ++m_nSilences > 1))
    return false;
  if (++m_nLosses >= kWalkLosses)
    return false;
  if (m_nLosses > 1)
    Sleep(kLossPauseMs);
  return true;
}

void CRecordWalk::Pass(const std::string& key)
{
  const std::size_t m = m_passed.size();
  m_places[KeyHash(key)].push_back(m);
  m_passed.push_back(key);
  m_nResumes = 0;
  m_nFaultsAtRecord = m_nFaults;
  m_fReadOn = false;
  m_fEndCheck = false;
  m_fNextProbed = false;
  // A place behind this record that held on a condition holds only if it is the record named.
  for (Places* places : {&m_search, &m_plain}) {
    if (places->ifNext && key != *places->ifNext)
      places->at.erase(m + 1);
    places->ifNext.reset();
  }
}

std::vector<std::size_t> CRecordWalk::PlacesOf(const std::string& key) const
{
  std::vector<std::size_t> places;
  const auto found = m_places.find(KeyHash(key));
  if (found != m_places.end())
    for (std::size_t p : found->second)
      if (p >= m_gone && m_passed[p] == key)
        places.push_back(p);
  return places;
}

bool CRecordWalk::PlacedBySearch(const std::string& key) const
{
  const std::vector<std::size_t> places = PlacesOf(key);
  return !places.empty() &&
         std::any_of(places.begin(), places.end(), [&](std::size_t p) { return m_bySearch.count(p) != 0; });
}

bool CRecordWalk::LosesOldest()
{
  if (!m_losesOldest)
    m_losesOldest = m_cursor.LosesOldest();
  return *m_losesOldest;
}

CRecordWalk::EAnswered CRecordWalk::Answered(Places& places, const std::optional<std::string>& key) const
{
  const std::size_t m = m_passed.size();
  const bool next = places.at.count(m) != 0;
  std::set<std::size_t> at;
  if (key) {
    for (std::size_t p : PlacesOf(*key))
      if (places.anywhere || places.unseen || places.at.count(p) != 0)
        at.insert(p + 1);
  } else if (next && !places.unseen) {
    at.insert(m);  // at the end, behind the last record passed
  }
  places.anywhere = false;
  places.unseen = false;
  places.ifNext.reset();
  if (key && next && at.empty()) {
    places.at = {m + 1};
    return EAnswered::Next;
  }
  if (key && next) {
    at.insert(m + 1);  // the next record may be this one too
    places.ifNext = *key;
  }
  places.at = std::move(at);
  return places.at.empty() ? EAnswered::None : EAnswered::Narrowed;
}

bool CRecordWalk::ProbeDue() const
{
  if (!m_cursor.HasPlainRequest() || m_mode != EMode::Search || m_plain.at.empty() || m_plain.ifNext ||
      m_nProbes >= kProbes)
    return false;
  // Only while the search cursor stands behind the last record passed (or is not known), and
  // every place of the plain cursor holds a known record, but for at most the next one.
  const std::size_t m = m_passed.size();
  if (!m_search.at.empty() && !m_search.Only(m))
    return false;
  return *m_plain.at.rbegin() <= m && (m_plain.anywhere || *m_plain.at.begin() + kCatchUp >= m);
}

bool CRecordWalk::NextProbeDue() const
{
  // Where the plain cursor may stand behind the record it answered last, were that the next
  // record, and otherwise only at known records: one more plain request tells (OnProbeAnswer).
  const std::size_t m = m_passed.size();
  return m_cursor.HasPlainRequest() && m_mode == EMode::Search && m_plain.ifNext && !m_fNextProbed &&
         !m_plain.anywhere && !m_plain.unseen && m_plain.at.count(m + 1) != 0 && *m_plain.at.begin() < m &&
         m_plain.at.size() == 2;
}

void CRecordWalk::PlainMayHaveMoved()
{
  // It stayed or moved one record on, or went anywhere (a restart); a place that held only on a
  // condition now holds in any case.
  std::set<std::size_t> places = m_plain.at;
  for (std::size_t p : m_plain.at)
    places.insert(p + 1);
  m_plain.at = std::move(places);
  m_plain.ifNext.reset();
  m_plain.anywhere = true;
}

bool CRecordWalk::StartResume(bool again, std::optional<bool> narrow)
{
  if (again) {
    ++m_nFaults;  // an answer the walk did not expect
    if (++m_nResumes > kResumes)
      return false;
  }
  m_search = Places{};
  m_fBehindResume = false;
  m_fResumeLossless = true;
  m_resumedAt = m_passed.size();
  m_maybeHeld.clear();
  const std::size_t m = m_passed.size();
  if (m_gone >= m) {
    // Every record passed left the log: it is read on from its oldest record.
    m_fFirst = true;
    m_mode = EMode::Search;
    return true;
  }
  m_mode = EMode::Resume;
  m_fResumeBegun = false;
  m_fAnyOfE = true;
  m_at.clear();
  // Narrowed where the reader proved to read on with the list's criteria, or may (its first
  // answer behind the place tells, where it is not a record the narrowed search finds too).
  if (narrow) {
    m_fNarrowed = *narrow && m_cursor.SetNarrow(true);
    m_fTellNext = m_fNarrowed;
  } else {
    m_fNarrowed = m_narrowing != ENarrowing::Off && m_cursor.SetNarrow(true);
  }
  if (!m_fNarrowed)
    m_cursor.SetNarrow(false);
  m_fCheckNarrow = false;
  // The anchor: the last record passed whose resume finds no two records passed that are the
  // same up to it (so that its answers tell its places apart; where the log may lose its oldest
  // records, the oldest record tells whether the first answer is E's first). Else the last one.
  m_losesOldest.reset();
  std::vector<std::size_t> found;
  auto acceptable = [&](std::size_t p) { return FoundApart(m_gone, p, p, m, found); };
  // After a narrowed resume whose reading on did not tell how the reader reads on, the next one
  // starts from a record whose next one passed the narrowed search does not find: the answer
  // behind its place then tells. Where there is none, the resume is not narrowed.
  bool chosen = false;
  if (m_fNarrowed && m_narrowing == ENarrowing::Tried && m_fTellNext) {
    for (std::size_t back = 0; back < kAnchorBack && back + 1 < m - m_gone; ++back) {
      const std::size_t p = m - 2 - back;
      if (!m_cursor.NarrowFinds(m_passed[p + 1], m_passed[p]) && acceptable(p)) {
        m_anchor = p;
        chosen = true;
        break;
      }
    }
    if (!chosen) {
      m_fNarrowed = false;
      m_cursor.SetNarrow(false);
    }
  }
  m_fTellNext = false;
  for (std::size_t back = 0; !chosen; ++back) {
    const std::size_t p = m - 1 - back;
    m_anchor = p;
    if (acceptable(p))
      break;
    if (back + 1 == kAnchorBack || p == m_gone) {
      // None within reach: the last record passed, whose resume may not tell every place.
      m_anchor = m - 1;
      found.clear();
      for (std::size_t i = m_gone; i < m; ++i)
        if (m_cursor.FoundAgain(m_passed[i], m_passed[m_anchor]))
          found.push_back(i);
      break;
    }
  }
  m_jumpTo.reset();
  m_fJumpCheck = false;
  std::vector<std::size_t> pivot;
  if (found.size() > kJumpFrom && !m_fJumpOff && PlanJump(found.size(), pivot)) {
    m_fNarrowed = false;
    found = std::move(pivot);
  }
  m_fCostly = m_fJumpOff && found.size() > kRequestsPerFault;
  SetExpected(std::move(found));
  return true;
}

bool CRecordWalk::FoundApart(std::size_t from, std::size_t to, std::size_t at, std::size_t most,
                             std::vector<std::size_t>& found) const
{
  found.clear();
  std::set<std::string> keys;
  for (std::size_t i = from; i <= to; ++i) {
    if (!m_cursor.FoundAgain(m_passed[i], m_passed[at]))
      continue;
    if (!keys.insert(m_passed[i]).second || found.size() == most)
      return false;
    found.push_back(i);
  }
  return true;
}

void CRecordWalk::SetExpected(std::vector<std::size_t> at)
{
  m_expectAt = std::move(at);
  m_expect.clear();
  for (std::size_t i : m_expectAt)
    m_expect.push_back(m_passed[i]);
}

bool CRecordWalk::PlanJump(std::size_t cost, std::vector<std::size_t>& pivotE)
{
  const std::size_t m = m_passed.size();
  const std::size_t anchor = m_anchor;
  const bool narrowed = m_fNarrowed;
  m_cursor.SetNarrow(false);
  const auto found = [&](std::size_t p, std::size_t from) { return m_cursor.FoundAgain(m_passed[p], m_passed[from]); };
  // The pivot: the last record before the anchor that no record passed behind it is found by (the
  // latest record before a clock set back). Scanned back from the end, keeping the record the
  // criteria of none behind it find.
  std::optional<std::size_t> pivot;
  std::size_t latest = m - 1;
  for (std::size_t p = m - 1; p-- > m_gone;) {
    if (found(latest, p))
      continue;
    latest = p;
    if (p < anchor) {
      pivot = p;
      break;
    }
  }
  std::vector<std::size_t> onE;
  bool planned = pivot && FoundApart(m_gone, *pivot, *pivot, kAnchorBack, pivotE) &&
                 FoundApart(*pivot + 1, anchor, anchor, kAnchorBack, onE) && pivotE.size() + onE.size() < cost;
  for (std::size_t p = pivot.value_or(m) + 1; planned && p < m; ++p)
    planned = !found(p, *pivot);  // nothing behind the pivot found by its criteria
  // Nor like a record up to the pivot, where a run started again from the oldest record (a reader
  // that restarted unseen) answers first.
  for (std::size_t p = m_gone; planned && p <= *pivot; ++p)
    planned = m_passed[p] != m_passed[onE.front()];
  if (!planned) {
    m_cursor.SetNarrow(narrowed);
    return false;
  }
  m_anchor = *pivot;
  m_jumpTo = anchor;
  m_jumpAt = std::move(onE);
  return true;
}

void CRecordWalk::OnPositionLost(ERequest request)
{
  if (m_fFirst)
    return;  // the first request only sets the cursor to the oldest record: it goes out again
  if (m_fCheckDropped) {
    // The oldest record did not come: records may have been dropped, as far as the walk knows.
    // The loss is met as any other (it may hide a restart).
    m_fCheckDropped = false;
    m_fMayHaveMissed = true;
  }
  if (request == ERequest::Oldest) {
    // The search's answer it was to tell may have been undone by a restart: the resume starts
    // again (the plain cursor stands behind the oldest record, or anywhere).
    m_fAskOldest = false;
    m_plain = Places{};
    StartResume();
    return;
  }
  // Any loss may hide a restart: the plain cursor may then stand at the oldest record, and the
  // search cursor is no longer known to stand where it stood.
  m_fResumeLossless = false;
  if (!m_plain.at.empty())
    m_plain.anywhere = true;
  switch (m_mode) {
  case EMode::Plain:
    m_plain = Places{{m_passed.size()}, std::nullopt, true};
    m_nProbes = 0;
    PlainMayHaveMoved();
    StartResume();
    return;
  case EMode::Resume: {
    if (!m_fResumeBegun)
      return;              // the resume's first request goes out again as it is
    m_fJumpCheck = false;  // the next answer may come from a reader that restarted: it does not tell
    // The lost request may have moved the search cursor on by one, or back to the oldest record
    // (a restart): the next answer tells where, unless the request asked for the anchor (any
    // answer may then be the one behind it).
    if (*m_at.rbegin() + 1 >= m_expect.size()) {
      StartResume(true);
      return;
    }
    std::set<std::size_t> from = m_at;
    for (std::size_t j : m_at)
      from.insert(j + 1);
    m_at = std::move(from);
    m_fAnyOfE = true;
    return;
  }
  case EMode::Search:
    if (request == ERequest::Next && m_cursor.HasPlainRequest())
      PlainMayHaveMoved();  // a plain request asked while the search walks
    StartResume();
    return;
  }
}

HRESULT CRecordWalk::OnPosition(ERequest request, const std::optional<std::string>& key)
{
  if (request == ERequest::Oldest)
    return OnOldestAnswer(key);
  if (m_fCheckDropped)
    return OnDroppedCheck(key);
  const std::size_t m = m_passed.size();
  if (m_fFirst) {
    m_fFirst = false;
    if (m == 0) {
      // The list's first record: the cursor that asked stands behind it.
      if (m_cursor.HasPlainRequest()) {
        m_mode = EMode::Plain;
      } else {
        m_mode = EMode::Search;
        m_search = Places{{0}, std::nullopt, false};
      }
      if (!key)
        return E_GENERALERROR;  // the list is empty
      if (m_mode == EMode::Search)
        m_search.at = {1};
      return Deliver(*key, m_exchange.reply, m_exchange.length);
    }
    // The log's oldest record now: one of the records passed from the first not known to have
    // gone, or the next one.
    m_mode = EMode::Search;
    m_search = Places{};
    m_fBehindResume = false;
    for (std::size_t p = m_gone; p <= m; ++p)
      m_search.at.insert(p);
    const std::size_t gone = m_gone;
    const EAnswered answered = Answered(m_search, key);
    if (answered == EAnswered::Next) {
      // Every record passed left the log, and records behind the last one may have left with them.
      m_gone = m;
      m_fMayHaveMissed = true;
      return Deliver(*key, m_exchange.reply, m_exchange.length);
    }
    if (!key) {
      m_gone = m;
      m_search = Places{{m}, std::nullopt, false};
      return E_GENERALERROR;  // the log holds nothing behind the records passed
    }
    // The records passed before the oldest one now have left the log; the resume starts again
    // from there.
    if (answered == EAnswered::Narrowed)
      m_gone = std::max(m_gone, *m_search.at.begin() - 1);
    if (!StartResume(m_gone == gone))
      return E_FAIL;
    return S_FALSE;
  }
  switch (m_mode) {
  case EMode::Plain: {
    if (!key)
      return E_GENERALERROR;
    // A record passed before, but for the identical neighbours it follows, is the sign of a
    // plain cursor that went back (a reader that restarted unseen stands at its oldest record):
    // its place is asked as after a loss, and the record is delivered only where it proves to be
    // the next one.
    const std::vector<std::size_t> places = PlacesOf(*key);
    std::size_t run = m;  // the identical neighbours it follows start here
    while (run > m_gone && m_passed[run - 1] == *key)
      --run;
    if (!places.empty() && places.front() < run) {
      // One that a search cursor delivered and the plain cursor never answered: the search did not
      // read on in the log's order (one ordered by time, behind a clock set back), and the records
      // it delivered stand at the wrong places.
      if (PlacedBySearch(*key)) {
        m_fUnordered = true;
        return E_FAIL;
      }
      ++m_nFaults;  // an answer the walk did not expect
      m_mode = EMode::Search;
      m_search = Places{};
      m_plain = Places{{m}, std::nullopt, true};
      m_nProbes = 0;
      return OnProbeAnswer(key);
    }
    return Deliver(*key, m_exchange.reply, m_exchange.length);
  }
  case EMode::Resume:
    return OnResumeAnswer(key);
  case EMode::Search:
    break;
  }
  if (request == ERequest::Next && m_cursor.HasPlainRequest())
    return OnProbeAnswer(key);
  return OnSearchAnswer(key);
}

HRESULT CRecordWalk::OnResumeAnswer(const std::optional<std::string>& key)
{
  if (m_fJumpCheck) {
    // What the answer shows of the reader holds only where no loss since the resume's first
    // request may hide a restart: one that forgot a run's first criteria reads on with the
    // request's until a new run starts, whichever way it reads a run.
    m_fJumpCheck = false;
    const bool jumped = key && *key == m_expect.front();
    if (!jumped && m_fResumeLossless) {
      // The reader read on with the pivot's criteria, or in another order: it does not jump.
      m_fJumpOff = true;
      ++m_nFaults;  // its requests are allowed as for a fault
      return StartResume() ? S_FALSE : E_FAIL;
    }
    if (jumped && m_fResumeLossless)
      m_narrowing = ENarrowing::Proven;  // it reads on with the criteria of the request
  }
  const std::size_t r = m_expect.size();
  // The places the search cursor may stand at now: behind a record of E that is this one, from
  // where it may have stood (or anywhere: it searched from the oldest record).
  std::set<std::size_t> at;
  for (std::size_t j = 0; key && j < r; ++j)
    if (m_expect[j] == *key && (m_fAnyOfE || m_at.count(j) != 0))
      at.insert(j + 1);
  // The search from the anchor's time answers E's first record unless records of E left the
  // log. Where the list may lose its oldest records and a record like E's first is known behind
  // it (passed, or answered by a cursor and not yet placed), the answer may be that one, and the
  // oldest record the list holds now tells: one before E's first shows that none of E had left
  // when the search answered.
  if (!m_fResumeBegun && at.count(1) != 0) {
    if (LosesOldest() &&
        (PlacesOf(*key).back() > m_expectAt.front() || m_plain.ifNext == key || m_search.ifNext == key)) {
      m_heldAt = std::move(at);
      m_fAskOldest = true;
      return S_FALSE;
    }
    at = {1};
  }
  return OnResumePlaces(std::move(at));
}

HRESULT CRecordWalk::OnOldestAnswer(const std::optional<std::string>& key)
{
  m_fAskOldest = false;
  const std::size_t m = m_passed.size();
  const std::vector<std::size_t> places = key ? PlacesOf(*key) : std::vector<std::size_t>{};
  if (m_cursor.HasPlainRequest()) {
    // It stands behind the oldest record: behind a record passed there, where the plain cursor
    // checks the search's records later (ProbeDue); else not known.
    m_plain = Places{};
    for (std::size_t p : places)
      m_plain.at.insert(p + 1);
    m_nProbes = 0;
  }
  if (!places.empty() && places.back() < m_expectAt.front())
    return OnResumePlaces({1});  // E's first had not left: the search answered it
  if (places.empty() && key && !m_cursor.HasPlainRequest())
    return OnResumePlaces(std::move(m_heldAt));  // a record the search does not list: it does not tell
  // Records passed have left the log since the resume chose its anchor (all of them where the
  // oldest record is none passed); the resume starts again from the first that may be left.
  // Where the oldest record is like E's first and none before it left, the log cannot tell
  // whether E's first is still held.
  const std::size_t gone = m_gone;
  m_gone = places.empty() ? (key ? m : m_gone) : std::max(m_gone, places.front());
  if (m_gone == gone && key && *key == m_expect.front()) {
    if (m_fEndCheck && m_bySearch.empty()) {
      // The proof of an end answered: where the log cannot tell, the end is believed as it came
      // (OnSearchEnd), unless records a search delivered rest on its order; a later call proves
      // the place again.
      m_mode = EMode::Search;
      m_search = Places{};
      return E_GENERALERROR;
    }
    m_fUntellable = true;
    return E_FAIL;
  }
  return StartResume(m_gone == gone) ? S_FALSE : E_FAIL;
}

HRESULT CRecordWalk::OnResumePlaces(std::set<std::size_t> at)
{
  const std::size_t r = m_expect.size();
  if (at.empty()) {
    if (!m_fResumeBegun) {
      // None of E: it left the log (or the log changed). The log is read on from its oldest
      // record.
      m_fFirst = true;
      m_mode = EMode::Search;
      return S_FALSE;
    }
    // Not the search the records passed make: the place is not known.
    return StartResume(true) ? S_FALSE : E_FAIL;
  }
  m_nLosses = 0;  // a record passed, answered where it was expected
  if (!m_fResumeBegun && at.size() == 1 && *at.begin() > 1) {
    // The search from the anchor's time found E from a later record on: the records before it
    // have left the log, up to the first one later than the answer (behind a clock set back): a
    // reader that orders a run's matches by time answers that one after the answer, so it may
    // still be held.
    const std::size_t k = *at.begin() - 1;
    std::size_t held = 0;
    while (held < k && m_cursor.FoundAgain(m_expect[k], m_expect[held]))
      ++held;
    if (held > 0)
      m_gone = std::max(m_gone, m_expectAt[held - 1] + 1);
  }
  m_fResumeBegun = true;
  m_fAnyOfE = false;
  m_at = std::move(at);
  if (m_at.count(r) == 0)
    return S_FALSE;
  if (m_at.size() > 1)
    return StartResume(true) ? S_FALSE : E_FAIL;  // behind the anchor, or at another place like it
  if (m_jumpTo) {
    // Behind the pivot: the next request asks with the anchor's criteria, whose first answer on a
    // reader that takes them from the request and reads the log's order is the first record of
    // E behind the pivot; no other reader answers it (the pivot's criteria do not find it).
    m_anchor = *m_jumpTo;
    m_jumpTo.reset();
    SetExpected(std::move(m_jumpAt));
    m_at = {0};
    m_fJumpCheck = true;
    return S_FALSE;
  }
  // Behind the anchor: the search walks on from there. Behind a narrowed resume, only on a
  // reader that took the list's criteria from the request: its first answer is checked. A reader
  // that orders a run's matches by time answers there too the records passed before the anchor
  // that are later than it (a clock set back), which the walk cannot tell from new ones.
  m_maybeHeld.clear();
  m_cursor.SetNarrow(false);
  for (std::size_t p = m_gone; p < m_anchor; ++p)
    if (!m_cursor.FoundAgain(m_passed[m_anchor], m_passed[p]))
      m_maybeHeld.insert(p);
  m_cursor.SetNarrow(m_fNarrowed);
  m_mode = EMode::Search;
  m_search = Places{{m_anchor + 1}, std::nullopt, false};
  m_fBehindResume = true;
  m_fCheckNarrow = m_fNarrowed && m_narrowing != ENarrowing::Proven;
  return S_FALSE;
}

HRESULT CRecordWalk::OnSearchAnswer(const std::optional<std::string>& key)
{
  const std::size_t m = m_passed.size();
  if (m_fCheckNarrow) {
    // The first answer behind a narrowed resume: one that the narrowed search does not find
    // proves that the reader reads on with the list's criteria. Else (the end, or a record the
    // narrowed search finds too) the reader may read on with the narrowed criteria, skipping
    // records of the list: the place is proved again by a resume that is not narrowed.
    m_fCheckNarrow = false;
    const std::string& anchor = m_passed[m_anchor];
    const bool tells = m_anchor + 1 < m && !m_cursor.NarrowFinds(m_passed[m_anchor + 1], anchor);
    if (key && !m_cursor.NarrowFinds(*key, anchor)) {
      m_narrowing = ENarrowing::Proven;
    } else if (tells) {
      // The list's criteria would have answered the record passed behind the anchor, which the
      // narrowed search does not find: the reader reads on with the run's first criteria.
      m_narrowing = ENarrowing::Off;
      ++m_nFaults;
      return StartResume() ? S_FALSE : E_FAIL;
    } else {
      if (++m_nNarrowTries >= kNarrowTries)
        m_narrowing = ENarrowing::Off;
      m_fTellNext = true;
      ++m_nFaults;  // its requests are allowed as for a fault
      return StartResume() ? S_FALSE : E_FAIL;
    }
  }
  if (m_search.Only(m)) {
    if (!key)
      return OnSearchEnd();
    m_search.at = {m + 1};
    return DeliverSearched(*key);
  }
  switch (Answered(m_search, key)) {
  case EAnswered::Next:
    return DeliverSearched(*key);
  case EAnswered::None:
    // Not where it was expected. An end (a search cursor whose place a take's exchange left
    // unseen): a narrowed resume from the last record passed would answer the end again, which
    // does not tell how the reader reads on; it starts where the answer behind its place tells.
    m_fTellNext = m_fTellNext || !key;
    return StartResume(true) ? S_FALSE : E_FAIL;
  case EAnswered::Narrowed:
    break;
  }
  m_nLosses = 0;
  if (m_search.ifNext)
    return StartResume(true) ? S_FALSE : E_FAIL;  // the search cannot tell its own next record
  if (!key && m_search.Only(m))
    return OnSearchEnd();
  return S_FALSE;
}

HRESULT CRecordWalk::DeliverSearched(const std::string& key)
{
  // Behind a resume from the anchor's time, on a reader not known to take a "find next"'s criteria
  // from the request: a record earlier than the last one passed, but not earlier than the anchor,
  // shows a run in the log's order across a clock set back, and a run that kept its first
  // criteria skipped the records behind the set-back older than the anchor; nothing the walk
  // holds tells whether there were any. (One earlier than the anchor the resume's criteria do
  // not find: the reader read on with the list's own.)
  const std::size_t m = m_passed.size();
  // A record passed before the anchor and later than it, answered behind the anchor: the search
  // reads on in time order (or a clock set back and forward logged its twin): the walk cannot
  // tell a new record from it.
  const std::vector<std::size_t> places = PlacesOf(key);
  if (std::any_of(places.begin(), places.end(), [&](std::size_t p) { return m_maybeHeld.count(p) != 0; })) {
    m_fUnordered = true;
    return E_FAIL;
  }
  if (!m_cursor.HasPlainRequest() && m_fBehindResume && !m_fNarrowed && m_narrowing != ENarrowing::Proven && m > 0 &&
      !m_cursor.FoundAgain(key, m_passed.back()) && m_cursor.FoundAgain(key, m_passed[m_anchor])) {
    m_fUnordered = true;
    return E_FAIL;
  }
  const HRESULT hr = Deliver(key, m_exchange.reply, m_exchange.length);
  if (hr == S_OK && m_cursor.HasPlainRequest())
    m_bySearch.insert(m);  // its place rests on the search reading on in the log's order
  return hr;
}

HRESULT CRecordWalk::OnSearchEnd()
{
  // A reader that restarted unseen (back before the next request) answers a "find next" from a
  // run it no longer holds with the end: an end is believed once the place behind the last
  // record passed was proved again after it, by the plain resume where it finds few records
  // passed again, else by the narrowed one where that does (and the reader was not seen to keep
  // a run's first criteria). Where neither is cheap the end is believed as it came.
  if (m_fEndCheck || m_passed.empty())
    return E_GENERALERROR;
  // Where the search is the list's own cursor, a resume started since the last record passed
  // proved that place already, where no loss since its first request may hide a restart and the
  // search read on with the list's criteria. (A collection's end by its search waits for the
  // proof: the read cursor checks what a search read on in time order delivered.)
  if (!m_cursor.HasPlainRequest() && m_fBehindResume && m_fResumeLossless && m_resumedAt == m_passed.size() &&
      !m_fCheckNarrow && (!m_fNarrowed || m_narrowing == ENarrowing::Proven))
    return E_GENERALERROR;
  m_fEndCheck = true;
  const auto few = [&](bool narrow) {
    if (!m_cursor.SetNarrow(narrow) && narrow)
      return false;
    std::size_t again = 0;
    for (std::size_t i = m_gone; i < m_passed.size() && again <= kAnchorBack; ++i)
      again += m_cursor.FoundAgain(m_passed[i], m_passed.back()) ? 1 : 0;
    return again <= kAnchorBack;
  };
  const bool plain = few(false);
  if (!plain && (m_narrowing == ENarrowing::Off || !few(true)))
    return E_GENERALERROR;
  ++m_nFaults;  // its requests are allowed as for a fault
  return StartResume(false, !plain) ? S_FALSE : E_FAIL;
}

HRESULT CRecordWalk::OnProbeAnswer(const std::optional<std::string>& key)
{
  const std::size_t m = m_passed.size();
  ++m_nProbes;
  if (m_plain.ifNext && m_plain.at.count(m + 1) != 0) {
    // The plain cursor may stand behind the record it answered last, were that the next record:
    // an answer that no other place of it gives (a record not the one there, or the end) proves
    // that place. That record is delivered, then this answer behind it (the plain request walks
    // on).
    m_fNextProbed = true;
    const bool elsewhere = m_plain.anywhere || m_plain.unseen ||
                           std::any_of(m_plain.at.begin(), m_plain.at.end(), [&](std::size_t p) {
                             return p != m + 1 && (key ? p >= m || m_passed[p] == *key : p == m);
                           });
    if (!elsewhere) {
      const std::string next = *m_plain.ifNext;
      const std::vector<BYTE> reply = std::move(m_plainNext);
      if (key) {
        m_pendingKey = *key;
        m_pendingReply.assign(m_exchange.reply, m_exchange.reply + m_exchange.length);
      }
      m_mode = EMode::Plain;
      m_plain = Places{};
      return DeliverPlain(next, reply);
    }
  }
  const EAnswered answered = Answered(m_plain, key);
  if (m_plain.ifNext)
    m_plainNext.assign(m_exchange.reply, m_exchange.reply + m_exchange.length);
  // The plain cursor answered a record a search delivered, at its place (Answered left its places
  // behind the answer; one place: the answer came from there): that place no longer rests on the
  // search's order.
  if (key && m_plain.at.size() == 1 && !m_plain.ifNext && *m_plain.at.begin() > 0)
    m_bySearch.erase(*m_plain.at.begin() - 1);
  const bool askDropped = std::exchange(m_fAskDropped, false);
  switch (answered) {
  case EAnswered::Next: {
    // No place passed holds it: it is the next record, and the plain cursor stands behind it.
    const HRESULT hr = Deliver(*key, m_exchange.reply, m_exchange.length);
    if (hr == S_OK) {
      m_mode = EMode::Plain;
      m_fCheckDropped = askDropped;
    }
    return hr;
  }
  case EAnswered::None:
    // A record that a search delivered, where the plain cursor cannot stand: the search did not
    // read on in the log's order (as in the plain request's own check).
    if (key && PlacedBySearch(*key)) {
      m_fUnordered = true;
      return E_FAIL;
    }
    return S_FALSE;  // the plain cursor is lost: the search walks on
  case EAnswered::Narrowed:
    break;
  }
  m_nLosses = 0;
  if (m_plain.Only(m)) {
    m_mode = EMode::Plain;  // behind the last record passed: the plain request walks on
    if (!key)
      return E_GENERALERROR;
  }
  return S_FALSE;
}

HRESULT CRecordWalk::OnDroppedCheck(const std::optional<std::string>& key)
{
  // The oldest record, asked by the search cursor (the plain one keeps its place) behind the
  // first record of a walk continued on a full list: that record itself, none passed before it
  // held, shows that every record passed had left the list, and records behind them may have
  // left with them.
  m_fCheckDropped = false;
  if (key && *key == m_passed.back() && PlacesOf(*key).front() + 1 == m_passed.size())
    m_fMayHaveMissed = true;
  return S_FALSE;
}

HRESULT CRecordWalk::DeliverPlain(const std::string& key, const std::vector<BYTE>& reply)
{
  const HRESULT hr = Deliver(key, reply.data(), static_cast<LONG>(reply.size()));
  if (hr == S_OK)
    return S_OK;
  // Not taken: the plain cursor stands behind it (or behind the answer held back); the search
  // finds the place.
  m_fNotTaken = false;
  ++m_nFaults;
  m_plain = Places{};
  m_pendingKey.reset();
  m_mode = EMode::Search;
  return StartResume() ? S_FALSE : hr;
}

bool CRecordWalk::ReadOn()
{
  if (m_fReadOn)
    return false;
  m_fReadOn = true;
  m_fEndCheck = false;  // the end it checked is doubted
  ++m_nFaults;          // the place is proved as after a loss
  if (m_passed.empty()) {
    m_fFirst = true;
    return true;
  }
  // As after a loss: the plain cursor may stand anywhere, the search cursor is not known.
  if (m_cursor.HasPlainRequest()) {
    m_plain = Places{{m_passed.size()}, std::nullopt, true};
    m_nProbes = 0;
  }
  return StartResume();
}
