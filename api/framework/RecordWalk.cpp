#include "RecordWalk.h"

#include "platform/base/Time.h"

#include <utility>

namespace {

// The loss in a row without progress that fails the walk, and the pause before going on after
// each loss from the second on (a restarting reader is silent, then in its boot loader, for a
// few seconds).
constexpr int kWalkLosses = 5;
constexpr DWORD kLossPauseMs = 1000;
// Passes of a list that resumes by another pass.
constexpr int kPasses = 4;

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
}

void CRecordWalk::Continue(std::vector<std::string> passed, bool plainLost)
{
  m_passed = std::move(passed);
  if (m_passed.empty())
    return;
  m_fBegun = true;
  m_next = ERequest::Next;
  if (plainLost)
    StartAgain();
}

CRecordWalk::ERequest CRecordWalk::Request() const
{
  if (m_phase != EPhase::Find)
    return m_next;
  if (!m_fSearching)
    return ERequest::ResumeFirst;
  const bool foundEnough = m_found.size() == 2 || (m_found.size() == 1 && !m_found.front().key);
  return m_expect.empty() && foundEnough ? ERequest::Next : ERequest::ResumeNext;
}

HRESULT CRecordWalk::Next()
{
  for (;;) {
    if (m_fComplete)
      return E_GENERALERROR;
    if (!m_ready.empty()) {
      // A record answered before, whose place is proved now: no request.
      const Held held = std::move(m_ready.front());
      m_ready.pop_front();
      const HRESULT hr = Deliver(*held.key, held.reply.data(), static_cast<LONG>(held.reply.size()), false);
      if (hr != S_FALSE)
        return hr;
      continue;
    }
    if (m_cancelled && m_cancelled())
      return S_FALSE;
    const ERequest request = Request();
    const std::string* from = request == ERequest::ResumeFirst ? &m_passed.back() : nullptr;
    m_exchange = Exchange{};
    m_last = request;
    Exchange& e = m_exchange;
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
    bool oneAhead = !e.silent && e.hr != E_WRONGHWMODE;
    if (!e.lost && e.hr == S_OK) {
      std::string identified;
      const HRESULT hr = m_cursor.Identify(e.reply, e.length, identified);
      if (SUCCEEDED(hr)) {
        m_fBegun = true;
        key = std::move(identified);
      } else {
        e.hr = hr;  // no record of the list: what the reader holds is not known
        e.lost = true;
        oneAhead = false;
      }
    } else if (!e.lost && e.hr != E_GENERALERROR) {
      return FAILED(e.hr) ? e.hr : E_FAIL;
    }
    if (e.lost) {
      if (!OnLost(e, oneAhead))
        return FAILED(e.hr) ? e.hr : E_FAIL;
      continue;
    }

    if (m_cursor.Resume() == EResume::ByPosition) {
      const HRESULT hr = OnPosition(request, key);
      if (hr != S_FALSE)
        return hr;
      continue;
    }
    if (!key) {
      const HRESULT end = OnEnd();
      if (end != S_FALSE)
        return end;
      continue;
    }
    if (!OnRecord(request, *key))
      continue;
    const HRESULT hr = Deliver(*key, e.reply, e.length, true);
    if (hr != S_FALSE)
      return hr;
  }
}

HRESULT CRecordWalk::Deliver(const std::string& key, const BYTE* reply, LONG length, bool oneAhead)
{
  const HRESULT taken = m_cursor.Take(reply, length);
  if (SUCCEEDED(taken)) {
    Commit(key);
    return S_OK;
  }
  if (taken == E_NOTCONNECTED)
    return taken;
  // Not delivered: it counts as lost.
  Exchange failed;
  failed.hr = taken;
  failed.lost = true;
  return OnLost(failed, oneAhead) ? S_FALSE : taken;
}

HRESULT CRecordWalk::OnPosition(ERequest request, const std::optional<std::string>& key)
{
  switch (m_phase) {
  case EPhase::Walk: {
    if (!key)
      return E_GENERALERROR;
    m_next = ERequest::Next;
    return Deliver(*key, m_exchange.reply, m_exchange.length, true);
  }
  case EPhase::Reread:
    // From the first record on, each answer is the record passed at that place; a list that
    // differs changed under the walk, which cannot tell what it delivered then.
    if (!key || *key != m_passed[m_reread])
      return E_FAIL;
    m_next = ERequest::Next;
    if (++m_reread == m_passed.size())
      m_phase = EPhase::Walk;  // the records behind are new
    return S_FALSE;
  case EPhase::Find:
    break;
  }
  if (request == ERequest::Next) {
    Decide(key);
    return S_FALSE;
  }
  m_fSearching = true;
  if (!m_expect.empty()) {
    if (key && *key == m_expect.front())
      m_expect.pop_front();
    else
      StartAgain();  // not the search the records passed make: the place is not known
    return S_FALSE;
  }
  Held found;
  found.key = key;
  if (key)
    found.reply.assign(m_exchange.reply, m_exchange.reply + m_exchange.length);
  m_found.push_back(std::move(found));
  return S_FALSE;
}

void CRecordWalk::Decide(const std::optional<std::string>& key)
{
  // key is the plain cursor's answer; k records were passed, the plain cursor stood at k or
  // k + 1, or at the first record when the reader restarted, and the search found X1 = the first record at k or later whose time is not before
  // the last record's passed (T), X2 the next one.
  const Held& x1 = m_found.front();
  const Held* x2 = m_found.size() > 1 ? &m_found[1] : nullptr;
  bool proved = false;
  if (!x1.key) {
    // No record at k or later of time T or later. The plain cursor at the end too proves the
    // end only when the reader counts k records: a record older than T may stand at k.
    std::size_t count = 0;
    proved = !key && m_cursor.Count(count) && count == m_passed.size();
  } else if (x2 && !x2->key && !key) {
    // The plain cursor at the end: it stood at k + 1 = the end, so X1 is the record at k.
    m_ready.push_back(x1);
    proved = true;
  } else if (x2 && x2->key && key && *key == *x2->key && *x1.key != *x2->key && *key != m_passed.front()) {
    // Only a plain cursor that stood at k + 1 with the records at k and k + 1 of time T or
    // later answers X2 when X1 differs: X1 and X2 are those records. (A reader that restarted
    // as the answer was lost reads from its first record again, which was passed.)
    m_ready.push_back(x1);
    Held probe;
    probe.key = key;
    probe.reply.assign(m_exchange.reply, m_exchange.reply + m_exchange.length);
    m_ready.push_back(std::move(probe));
    proved = true;
  }
  if (!proved) {
    StartAgain();
    return;
  }
  m_found.clear();
  m_phase = EPhase::Walk;
  m_next = ERequest::Next;
}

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
  m_nLosses = 0;
  if (m_cursor.Resume() == EResume::ByAnotherPass) {
    m_held.insert(key);
    Link(key);
    return;
  }
  m_passed.push_back(key);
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

bool CRecordWalk::OnLost(const Exchange& exchange, bool oneAhead)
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
    return true;
  }
  // One plain request lost behind the records passed: the search finds the place.
  if (oneAhead && m_phase == EPhase::Walk && m_next == ERequest::Next && m_last == ERequest::Next &&
      m_cursor.HasPlainRequest() && !m_passed.empty()) {
    m_phase = EPhase::Find;
    m_fSearching = false;
    m_found.clear();
    m_expect.clear();
    for (const std::string& passed : m_passed)
      if (m_cursor.FoundAgain(passed, m_passed.back()))
        m_expect.push_back(passed);
    return true;
  }
  StartAgain();
  return true;
}

void CRecordWalk::StartAgain()
{
  m_found.clear();
  m_expect.clear();
  m_ready.clear();
  m_next = ERequest::First;
  m_reread = 0;
  m_phase = m_passed.empty() ? EPhase::Walk : EPhase::Reread;
}
