#include "RecordWalk.h"

#include "platform/base/Time.h"

#include <algorithm>
#include <utility>

namespace {

// The loss in a row without progress that fails the walk, and the pause before going on after
// each loss from the second on (a restarting reader is silent, then in its boot loader, for a
// few seconds).
constexpr int kWalkLosses = 5;
constexpr DWORD kLossPauseMs = 1000;
// Passes of a list that resumes by another pass.
constexpr int kPasses = 4;
// By position: resumes started again without a new record before the walk gives up (the list
// changed under it in a way it cannot follow).
constexpr int kResumes = 6;
// By position: plain requests asked to find the plain cursor's place after it was lost, and how
// far behind the last record passed it may stand to be caught up with.
constexpr int kProbes = 8;
constexpr std::size_t kCatchUp = 4;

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

void CRecordWalk::Continue(std::vector<std::string> passed)
{
  m_passed = std::move(passed);
  m_places.clear();
  for (std::size_t p = 0; p < m_passed.size(); ++p)
    m_places[KeyHash(m_passed[p])].push_back(p);
  if (m_passed.empty())
    return;
  m_fBegun = true;
  m_fFirst = false;
  m_next = ERequest::Next;
  if (!m_cursor.HasPlainRequest()) {
    StartResume();
    return;
  }
  // The plain cursor stands behind the records passed where the last walk left it in step, else
  // anywhere (a reader restarted since stands at its oldest record): its first answer tells.
  m_mode = EMode::Search;
  m_fPlaced = false;
  m_plainAt = {m_passed.size()};
  m_fPlainAnywhere = true;
  m_plainIf.reset();
  m_nProbes = 0;
}

CRecordWalk::ERequest CRecordWalk::Request() const
{
  if (m_cursor.Resume() == EResume::ByAnotherPass)
    return m_next;
  if (m_fFirst)
    return ERequest::First;
  switch (m_mode) {
  case EMode::Plain: return ERequest::Next;
  case EMode::Resume: return m_fResumeBegun ? ERequest::ResumeNext : ERequest::ResumeFirst;
  case EMode::Search: break;
  }
  if (!m_cursor.HasPlainRequest())
    return ERequest::Next;
  return ProbeDue() ? ERequest::Next : ERequest::SearchNext;
}

HRESULT CRecordWalk::Next()
{
  for (;;) {
    if (m_fComplete)
      return E_GENERALERROR;
    if (m_cancelled && m_cancelled())
      return S_FALSE;
    const bool byPosition = m_cursor.Resume() == EResume::ByPosition;
    if (byPosition && !m_fFirst && m_mode == EMode::Search && !m_fPlaced && !ProbeDue())
      StartResume();
    const ERequest request = Request();
    const bool resuming = request == ERequest::ResumeFirst || request == ERequest::ResumeNext;
    const std::string* from = resuming ? &m_passed.back() : nullptr;
    m_exchange = Exchange{};
    m_last = request;
    Exchange& e = m_exchange;
    ++m_nRequests;
    m_cursor.Send(request, from, e);

    if (e.hr == E_NOTCONNECTED)
      return e.hr;  // the port is gone: no reader can answer
    if (!e.lost && e.hr == E_NOTAUTHORIZED && !m_fRefused) {
      m_fRefused = true;  // the reader did not take it: it goes out once more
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

    HRESULT hr = S_FALSE;
    m_fNotTaken = false;
    if (!e.lost) {
      if (byPosition) {
        hr = OnPosition(request, key);
      } else if (!key) {
        hr = OnEnd();
      } else if (OnRecord(request, *key)) {
        hr = Deliver(*key, e.reply, e.length);
      }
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
    if (byPosition)
      OnPositionLost(request);
  }
}

HRESULT CRecordWalk::Deliver(const std::string& key, const BYTE* reply, LONG length)
{
  const HRESULT taken = m_cursor.Take(reply, length);
  if (SUCCEEDED(taken)) {
    if (m_cursor.Resume() == EResume::ByAnotherPass)
      Commit(key);
    else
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
  m_hrLost = exchange.hr;
  // A reader that says nothing at all is gone, unless it answered before (it may be
  // restarting): then it is given one more try.
  if (exchange.silent && (!m_fBegun || ++m_nSilences > 1))
    return false;
  if (++m_nLosses >= kWalkLosses)
    return false;
  if (m_nLosses > 1)
    Sleep(kLossPauseMs);
  if (m_cursor.Resume() == EResume::ByAnotherPass) {
    // A lost first request only set the cursor to the start: it goes out again as it is.
    if (m_next != ERequest::First) {
      m_fGap = true;
      m_next = ERequest::Next;
    }
  }
  return true;
}

// ---- by position ---------------------------------------------------------------------------

void CRecordWalk::Pass(const std::string& key)
{
  m_places[KeyHash(key)].push_back(m_passed.size());
  m_passed.push_back(key);
  m_nResumes = 0;
  if (m_plainIf) {
    // The plain cursor's place behind this record holds only if it is the record it answered.
    if (key != *m_plainIf)
      m_plainAt.erase(m_passed.size());
    m_plainIf.reset();
  }
}

std::vector<std::size_t> CRecordWalk::PlacesOf(const std::string& key) const
{
  std::vector<std::size_t> places;
  const auto found = m_places.find(KeyHash(key));
  if (found != m_places.end())
    for (std::size_t p : found->second)
      if (m_passed[p] == key)
        places.push_back(p);
  return places;
}

bool CRecordWalk::ProbeDue() const
{
  if (!m_cursor.HasPlainRequest() || m_mode != EMode::Search || m_plainAt.empty() || m_plainIf ||
      m_nProbes >= kProbes)
    return false;
  // Every place holds a known record, but for at most the next, unknown one.
  const std::size_t m = m_passed.size();
  return *m_plainAt.rbegin() <= m && (m_fPlainAnywhere || *m_plainAt.begin() + kCatchUp >= m);
}

void CRecordWalk::PlainMayHaveMoved()
{
  // It stayed or moved one record on, or went anywhere (a restart); a place that held only on a
  // condition now holds in any case.
  std::set<std::size_t> places = m_plainAt;
  for (std::size_t p : m_plainAt)
    places.insert(p + 1);
  m_plainAt = std::move(places);
  m_plainIf.reset();
  m_fPlainAnywhere = true;
}

void CRecordWalk::StartResume()
{
  m_fPlaced = false;
  if (m_passed.empty()) {
    m_fFirst = true;
    return;
  }
  m_mode = EMode::Resume;
  m_fResumeBegun = false;
  m_at = {0};
  m_loseOldest.reset();
  m_expect.clear();
  const std::string& from = m_passed.back();
  for (const std::string& passed : m_passed)
    if (m_cursor.FoundAgain(passed, from))
      m_expect.push_back(passed);
}

void CRecordWalk::Placed()
{
  m_mode = EMode::Search;
  m_fPlaced = true;
  m_expect.clear();
  m_at.clear();
}

void CRecordWalk::OnPositionLost(ERequest request)
{
  if (m_fFirst)
    return;  // the first request only sets the cursor to the oldest record: it goes out again
  switch (m_mode) {
  case EMode::Plain:
    m_plainAt = {m_passed.size()};
    m_nProbes = 0;
    PlainMayHaveMoved();
    StartResume();
    return;
  case EMode::Resume: {
    if (!m_fResumeBegun)
      return;  // the resume's first request goes out again as it is
    // The lost request may have moved the search cursor on by one, or a restart back to the
    // oldest record: the next answer tells where, unless the request asked for P (any answer
    // may then be the one behind P).
    if (*m_at.rbegin() + 1 >= m_expect.size()) {
      if (++m_nResumes <= kResumes)
        StartResume();
      return;
    }
    std::set<std::size_t> from = m_at;
    for (std::size_t j : m_at)
      from.insert(j + 1);
    from.insert(0);
    m_at = std::move(from);
    return;
  }
  case EMode::Search:
    if (request == ERequest::Next && m_cursor.HasPlainRequest()) {
      PlainMayHaveMoved();  // a plain request asked while the search walks
      return;
    }
    StartResume();
    return;
  }
}

HRESULT CRecordWalk::OnPosition(ERequest request, const std::optional<std::string>& key)
{
  if (m_fFirst) {
    if (!key) {
      m_fFirst = false;
      m_fPlaced = true;
      return E_GENERALERROR;  // the list is empty (or holds nothing behind the records passed)
    }
    if (!PlacesOf(*key).empty()) {
      // The list's first record now is one passed, yet the search no longer found them: the
      // list changed in a way the walk cannot follow; it tries its resume again.
      if (++m_nResumes > kResumes)
        return E_FAIL;
      StartResume();
      return S_FALSE;
    }
    m_fFirst = false;
    if (m_cursor.HasPlainRequest()) {
      m_mode = EMode::Plain;
    } else {
      m_mode = EMode::Search;
      m_fPlaced = true;
    }
    return Deliver(*key, m_exchange.reply, m_exchange.length);
  }
  switch (m_mode) {
  case EMode::Plain: {
    if (!key)
      return E_GENERALERROR;
    // A record passed before, other than the one passed last (an identical neighbour), is the
    // sign of a plain cursor that went back (a reader that restarted unseen): its place is asked
    // as after a loss, and the record is delivered only where it proves to be the next one.
    const std::vector<std::size_t> places = PlacesOf(*key);
    const std::size_t m = m_passed.size();
    if (!places.empty() && !(places.size() == 1 && places.front() == m - 1 && m > 1)) {
      m_mode = EMode::Search;
      m_fPlaced = false;
      m_plainAt = {m};
      m_fPlainAnywhere = true;
      m_plainIf.reset();
      m_nProbes = 0;
      return OnProbeAnswer(key);
    }
    return Deliver(*key, m_exchange.reply, m_exchange.length);
  }
  case EMode::Resume: return OnResumeAnswer(key);
  case EMode::Search: break;
  }
  if (request == ERequest::Next && m_cursor.HasPlainRequest())
    return OnProbeAnswer(key);
  if (!key)
    return E_GENERALERROR;
  return Deliver(*key, m_exchange.reply, m_exchange.length);
}

HRESULT CRecordWalk::OnResumeAnswer(const std::optional<std::string>& key)
{
  const std::size_t r = m_expect.size();
  // The places the search cursor may stand at now: behind a record of E that is this one, from
  // where it may have stood.
  std::set<std::size_t> at;
  std::set<std::size_t> anywhere;
  for (std::size_t j = 0; key && j < r; ++j) {
    if (m_expect[j] != *key)
      continue;
    anywhere.insert(j + 1);
    if (m_at.count(j) != 0)
      at.insert(j + 1);
  }
  // Records of E may have left a full log at its old end (drops): the search then answers a
  // later one of E first.
  const bool noneOfE = anywhere.empty();
  if (anywhere != at && LosesOldest())
    at = std::move(anywhere);
  if (at.empty()) {
    if (!m_fResumeBegun && noneOfE && LosesOldest()) {
      // None of E is left: the log no longer holds the records passed. It is read on from its
      // oldest record.
      m_fFirst = true;
      m_mode = m_cursor.HasPlainRequest() ? EMode::Plain : EMode::Search;
      return S_FALSE;
    }
    // Not the search the records passed make: the place is not known.
    if (++m_nResumes > kResumes)
      return E_FAIL;
    StartResume();
    return S_FALSE;
  }
  m_nLosses = 0;  // a record passed, answered where it was expected
  m_fResumeBegun = true;
  m_at = std::move(at);
  if (m_at.count(r) == 0)
    return S_FALSE;
  if (m_at.size() > 1) {
    // Behind P, or at another place whose record is the same: the next answer cannot tell.
    if (++m_nResumes > kResumes)
      return E_FAIL;
    StartResume();
    return S_FALSE;
  }
  Placed();
  return S_FALSE;
}

bool CRecordWalk::LosesOldest()
{
  if (!m_loseOldest)
    m_loseOldest = m_cursor.LosesOldest();
  return *m_loseOldest;
}

HRESULT CRecordWalk::OnProbeAnswer(const std::optional<std::string>& key)
{
  const std::size_t m = m_passed.size();
  ++m_nProbes;
  const bool next = m_plainAt.count(m) != 0;  // it may stand behind the last record passed
  std::set<std::size_t> at;
  if (key) {
    const std::vector<std::size_t> places = PlacesOf(*key);
    for (std::size_t p : places)
      if (m_fPlainAnywhere || m_plainAt.count(p) != 0)
        at.insert(p + 1);
  } else if (next) {
    at.insert(m);  // at the end, behind the last record passed
  }
  m_fPlainAnywhere = false;
  if (key && at.empty() && next) {
    // No place passed holds it: it is the next record, and the plain cursor stands behind it.
    const HRESULT hr = Deliver(*key, m_exchange.reply, m_exchange.length);
    if (hr == S_OK) {
      m_plainAt = {m_passed.size()};
      m_mode = EMode::Plain;
    } else {
      m_plainAt = {m + 1};  // it moved behind the record not taken
    }
    return hr;
  }
  if (!at.empty())
    m_nLosses = 0;
  if (key && next) {
    at.insert(m + 1);  // the next record may be this one too
    m_plainIf = *key;
  }
  m_plainAt = std::move(at);
  if (m_plainAt.size() == 1 && *m_plainAt.begin() == m && !m_plainIf) {
    m_mode = EMode::Plain;  // behind the last record passed: the plain request walks on
    if (!key)
      return E_GENERALERROR;
  }
  return S_FALSE;
}

// ---- by another pass -----------------------------------------------------------------------

bool CRecordWalk::OnRecord(ERequest request, const std::string& key)
{
  if (request == ERequest::First)
    m_next = ERequest::Next;
  m_nLosses = 0;  // a pass is bounded: every record answered is progress
  if (m_held.count(key) == 0)
    return true;  // new: linked once taken
  Link(key);
  return false;
}

void CRecordWalk::Commit(const std::string& key)
{
  m_held.insert(key);
  Link(key);
}

void CRecordWalk::Link(const std::string& key)
{
  if (!m_fGap) {
    if (m_prev)
      m_links[*m_prev] = key;
    else
      m_firstLink.emplace(key);
  }
  m_prev = key;
  m_fGap = false;
  // A further pass ends once it closed the last gap: the neighbours behind are known.
  m_fComplete = m_nPass > 0 && m_firstLink && m_links.size() == m_held.size() && ChainComplete();
}

HRESULT CRecordWalk::OnEnd()
{
  if (!m_fGap) {
    if (m_prev)
      m_links[*m_prev] = std::nullopt;
    else
      m_firstLink.emplace(std::nullopt);
  }
  if (ChainComplete())
    return E_GENERALERROR;
  if (!StartPass())
    return FAILED(m_hrLost) ? m_hrLost : E_TIMEOUT;
  return S_FALSE;
}

bool CRecordWalk::AnotherPass()
{
  m_links.clear();
  m_firstLink.reset();
  m_fComplete = false;
  return StartPass();
}

bool CRecordWalk::StartPass()
{
  if (++m_nPass >= kPasses)
    return false;
  m_next = ERequest::First;
  m_prev.reset();
  m_fGap = false;
  return true;
}

bool CRecordWalk::ChainComplete() const
{
  if (!m_firstLink)
    return false;
  std::optional<std::string> at = *m_firstLink;
  for (std::size_t steps = 0; at; ++steps) {
    const auto link = m_links.find(*at);
    if (link == m_links.end() || steps > m_links.size())
      return false;
    at = link->second;
  }
  return true;
}
