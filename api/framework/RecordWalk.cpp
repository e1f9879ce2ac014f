#include "RecordWalk.h"

#include "platform/base/Time.h"

#include <utility>

namespace {

// Losses in a row without progress before the walk fails, and the pause before going on after
// each further one (a restarting reader is silent, then in its boot loader, for a few seconds).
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
    Resume();
}

HRESULT CRecordWalk::Next()
{
  for (;;) {
    if (m_fComplete)
      return E_GENERALERROR;
    if (m_cancelled && m_cancelled())
      return S_FALSE;
    const bool probe = m_fProbe;
    m_fProbe = false;
    const ERequest request = probe ? ERequest::Next : m_next;
    const std::string* from = request == ERequest::ResumeFirst ? &m_passed.back() : nullptr;
    m_exchange = Exchange{};
    m_last = request;
    Exchange& e = m_exchange;
    m_cursor.Send(request, from, e);

    if (e.hr == E_NOTCONNECTED)
      return e.hr;  // the port is gone: no reader can answer
    if (!e.lost && e.hr == E_NOTAUTHORIZED && !m_fRefused) {
      m_fRefused = true;  // the reader did not take it: it goes out once more
      m_fProbe = probe;
      continue;
    }
    m_fRefused = false;
    if (!(e.lost && e.silent))
      m_nSilences = 0;
    // A reader back from a restart answers from its boot loader for a while.
    if (!e.lost && e.hr == E_WRONGHWMODE && (m_fBegun || m_nLosses > 0))
      e.lost = true;

    if (!e.lost && e.hr == S_OK) {
      std::string key;
      const HRESULT identified = m_cursor.Identify(e.reply, e.length, key);
      if (SUCCEEDED(identified)) {
        m_fBegun = true;
        if (!OnRecord(request, key, probe))
          continue;
        const HRESULT taken = m_cursor.Take(e.reply, e.length);
        if (SUCCEEDED(taken)) {
          Commit(request, key);
          return S_OK;
        }
        if (taken == E_NOTCONNECTED)
          return taken;
        e.hr = taken;  // the record is not delivered: it counts as lost
      } else {
        e.hr = identified;  // no record of the list
      }
      e.lost = true;
    }
    if (probe) {
      // A probe that tells nothing leaves the walk with its search; a later one may tell. At
      // the end of the list, the search tells whether the plain cursor stands there too.
      m_fProbedEnd = !e.lost && e.hr == E_GENERALERROR;
      continue;
    }
    if (!e.lost && e.hr == E_GENERALERROR) {
      const HRESULT end = OnEnd();
      if (end != S_FALSE)
        return end;
      continue;
    }
    if (!e.lost)
      return FAILED(e.hr) ? e.hr : E_FAIL;
    if (!OnLost(e))
      return FAILED(e.hr) ? e.hr : E_FAIL;
  }
}

bool CRecordWalk::OnRecord(ERequest request, const std::string& key, bool probe)
{
  if (request == ERequest::First)
    m_next = ERequest::Next;
  if (m_cursor.Resume() == EResume::ByAnotherPass) {
    m_nLosses = 0;  // a pass is bounded: every record answered is progress
    if (m_held.count(key) == 0)
      return true;  // new: linked once taken
    Link(key);
    return false;
  }
  if (probe) {
    // The plain cursor answers the record the search found last when the lost request was
    // never taken, and the one behind it when it was (no restart was seen, so it moved by that
    // one request at most). An earlier record: it lost its place.
    if (key == m_passed.back()) {
      m_next = ERequest::Next;
      return false;
    }
    if (m_cursor.FoundAgain(key, m_passed.back())) {
      m_next = ERequest::Next;
      return true;
    }
    m_fPlainLost = true;
    return false;
  }
  if (request == ERequest::ResumeFirst)
    m_next = ERequest::ResumeNext;
  if (m_fProbedEnd) {
    m_fPlainLost = true;  // the plain cursor stood at the end before the search did
    m_fProbedEnd = false;
  }
  if (const auto again = m_again.find(key); again != m_again.end()) {
    m_again.erase(again);  // passed before the loss
    return false;
  }
  m_again.clear();  // behind the records passed before
  return true;
}

void CRecordWalk::Commit(ERequest request, const std::string& key)
{
  m_nLosses = 0;
  if (m_cursor.Resume() == EResume::ByAnotherPass) {
    m_held.insert(key);
    Link(key);
    return;
  }
  m_passed.push_back(key);
  const bool searching = request == ERequest::ResumeFirst || request == ERequest::ResumeNext;
  if (searching && m_next != ERequest::Next && m_cursor.HasPlainRequest() && !m_fPlainLost)
    m_fProbe = true;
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
  if (m_cursor.Resume() == EResume::ByPosition) {
    m_fProbedEnd = false;
    return E_GENERALERROR;
  }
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

bool CRecordWalk::OnLost(const Exchange& exchange)
{
  m_hrLost = exchange.hr;
  // A reader silent or in its boot loader may have restarted: its plain cursor is gone.
  if (exchange.silent || exchange.hr == E_WRONGHWMODE)
    m_fPlainLost = true;
  // A reader that says nothing at all is gone, unless it answered before (it may be
  // restarting): then it is given one more try.
  if (exchange.silent && (!m_fBegun || ++m_nSilences > 1))
    return false;
  if (++m_nLosses > kWalkLosses)
    return false;
  if (m_nLosses > 1)
    Sleep(kLossPauseMs);
  Resume();
  return true;
}

void CRecordWalk::Resume()
{
  if (m_cursor.Resume() == EResume::ByAnotherPass) {
    // A lost first request only set the cursor to the start: it goes out again as it is.
    if (m_next != ERequest::First) {
      m_fGap = true;
      m_next = ERequest::Next;
    }
    return;
  }
  m_fProbedEnd = false;
  m_fProbe = false;
  m_again.clear();
  if (m_passed.empty()) {
    m_next = ERequest::First;  // nothing passed yet: the walk starts again as it began
    return;
  }
  m_next = ERequest::ResumeFirst;
  for (const std::string& passed : m_passed)
    if (m_cursor.FoundAgain(passed, m_passed.back()))
      m_again.insert(passed);
}
