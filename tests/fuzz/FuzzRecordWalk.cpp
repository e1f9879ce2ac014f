// Fuzz entry: the record walk by position (the event log read record by record, an event
// search) against a model reader, under up to three faults of the line. Whatever the log and
// the faults, every record the walk delivers is the next one of the list, and a walk that
// ends at the end of the list delivered all of them: a read is the list or a failure.
//
// The input:
//   byte 0   bit 0: a search (else the log read with its plain request); bits 1-7: with a
//            search, the record whose time starts it (index modulo the log's length; 127: no
//            start time, the whole log)
//   byte 1   the number of records (the log is cut short where the input ends)
//   a byte a record: bits 0-1 how its time follows the one before (0 the same second, 1 one
//            second later, 2 2 to 9 seconds later, 3 set back by 600 to 4,800 seconds; bits
//            2-4 give the 2 to 9 or the 1 to 8 times 600), bits 5-7 its event ID (the same
//            time and ID as the record before: a byte-identical neighbour)
//   then up to three faults of two bytes each: how many requests pass before it (counted
//   from the fault before), and its kind (bits 0-2, below); bit 7 of the kind counts only the
//   requests of the list's own cursor (First and Next) instead of every request.
#include "FuzzTargets.h"

#include "RecordWalk.h"

#include "platform/base/Time.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Time stands still but for the walk's pauses, which take no real time.
class InstantClock final : public quarn::platform::IClock {
public:
  std::uint64_t NowNs() override { return m_now; }
  void SleepNs(std::uint64_t ns) override { m_now += ns; }

private:
  std::uint64_t m_now = 0;
};

struct Record {
  DWORD time = 0;
  BYTE id = 0;
};

std::string KeyOf(const Record& r)
{
  std::string key(5, '\0');
  for (int i = 0; i < 4; ++i)
    key[static_cast<std::size_t>(i)] = static_cast<char>(r.time >> (8 * i));
  key[4] = static_cast<char>(r.id);
  return key;
}

DWORD TimeOf(const std::string& key)
{
  DWORD time = 0;
  for (int i = 0; i < 4; ++i)
    time |= static_cast<DWORD>(static_cast<BYTE>(key[static_cast<std::size_t>(i)])) << (8 * i);
  return time;
}

enum class EFault : BYTE {
  LostAnswer,     // the reader took the request, its answer is gone
  Unheard,        // the reader never heard the request
  BadChecksum,    // the reader took it, its answer is corrupted
  RestartSilent,  // the reader restarted as it answered, and stayed silent to the polls
  RestartHeard,   // the reader restarted as it answered; the polls after were heard
  Refused,        // not authorised: the reader did not take it
  BootLoader,     // the reader restarted and answers from its boot loader
  Count
};

struct Fault {
  std::size_t at = 0;  // the request it strikes, counted as `plainOnly` says
  EFault kind = EFault::LostAnswer;
  bool plainOnly = false;
};

// A reader's event log with its two cursors, as a reader keeps them: the read cursor of the
// plain request and the search cursor, which a restart both loses.
class ModelCursor final : public CRecordWalk::Cursor {
public:
  ModelCursor(std::vector<Record> log, bool search, std::optional<DWORD> start, std::vector<Fault> faults)
      : m_log(std::move(log)), m_search(search), m_start(start), m_faults(std::move(faults))
  {
    m_searchAt = m_log.size();
  }

  std::vector<std::string> List() const
  {
    std::vector<std::string> list;
    for (const Record& r : m_log)
      if (!m_search || !m_start || r.time >= *m_start)
        list.push_back(KeyOf(r));
    return list;
  }
  const std::vector<std::string>& Delivered() const { return m_delivered; }

  EResume Resume() const override { return EResume::ByPosition; }
  bool HasPlainRequest() const override { return !m_search; }

  void Send(ERequest request, const std::string* from, Exchange& exchange) override
  {
    const bool plain = request == ERequest::First || request == ERequest::Next;
    std::optional<Fault> fault;
    for (const Fault& f : m_faults)
      if (!f.plainOnly ? f.at == m_sent : plain && f.at == m_sentPlain)
        fault = f;
    ++m_sent;
    if (plain)
      ++m_sentPlain;
    if (fault && fault->kind == EFault::Refused) {
      exchange.hr = E_NOTAUTHORIZED;
      return;
    }
    if (fault && fault->kind == EFault::Unheard) {
      exchange.hr = E_TIMEOUT;
      exchange.lost = true;
      return;
    }
    if (request == ERequest::ResumeFirst)
      m_resumeTime = ResumeTime(*from);
    const std::optional<std::size_t> at = Answer(request);
    if (fault) {
      switch (fault->kind) {
      case EFault::RestartSilent:
      case EFault::RestartHeard:
      case EFault::BootLoader:
        m_readAt = 0;
        m_searchAt = m_log.size();
        break;
      default: break;
      }
      if (fault->kind == EFault::BootLoader) {
        exchange.hr = E_WRONGHWMODE;
        return;
      }
      exchange.hr = E_TIMEOUT;
      exchange.lost = true;
      exchange.silent = fault->kind == EFault::RestartSilent;
      return;
    }
    if (!at) {
      exchange.hr = E_GENERALERROR;
      return;
    }
    const std::string key = KeyOf(m_log[*at]);
    std::copy(key.begin(), key.end(), exchange.reply);
    exchange.length = static_cast<LONG>(key.size());
    exchange.hr = S_OK;
  }

  HRESULT Identify(const BYTE* reply, LONG length, std::string& key) override
  {
    if (length != 5)
      return E_FAIL;
    key.assign(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(length));
    return S_OK;
  }

  HRESULT Take(const BYTE* reply, LONG length) override
  {
    m_delivered.emplace_back(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(length));
    return S_OK;
  }

  bool FoundAgain(const std::string& record, const std::string& from) const override
  {
    return TimeOf(record) >= ResumeTime(from);
  }

private:
  DWORD ResumeTime(const std::string& from) const
  {
    const DWORD time = TimeOf(from);
    return m_search && m_start && *m_start > time ? *m_start : time;
  }

  // The reader carries out a request: the index of the record it answers, none for the end.
  std::optional<std::size_t> Answer(ERequest request)
  {
    if (!m_search && (request == ERequest::First || request == ERequest::Next)) {
      if (request == ERequest::First)
        m_readAt = 0;
      if (m_readAt >= m_log.size())
        return std::nullopt;
      return m_readAt++;
    }
    const bool resumed = request == ERequest::ResumeFirst || request == ERequest::ResumeNext;
    const std::optional<DWORD> from = resumed ? std::optional<DWORD>(m_resumeTime) : m_search ? m_start : std::nullopt;
    if (request == ERequest::First || request == ERequest::ResumeFirst)
      m_searchAt = 0;
    for (std::size_t i = m_searchAt; i < m_log.size(); ++i) {
      if (!from || m_log[i].time >= *from) {
        m_searchAt = i + 1;
        return i;
      }
    }
    m_searchAt = m_log.size();
    return std::nullopt;
  }

  std::vector<Record> m_log;
  bool m_search;
  std::optional<DWORD> m_start;
  std::vector<Fault> m_faults;
  std::size_t m_sent = 0;
  std::size_t m_sentPlain = 0;
  std::size_t m_readAt = 0;
  std::size_t m_searchAt = 0;
  DWORD m_resumeTime = 0;
  std::vector<std::string> m_delivered;
};

}  // namespace

int FuzzRecordWalk(const std::uint8_t* data, std::size_t size)
{
  if (size < 2)
    return 0;
  static const bool clockSet = [] {
    quarn::platform::SetClock(std::make_shared<InstantClock>());
    return true;
  }();
  (void)clockSet;

  const bool search = (data[0] & 1) != 0;
  const std::size_t startIndex = data[0] >> 1;
  std::size_t records = std::min<std::size_t>(data[1], size - 2);
  std::vector<Record> log;
  Record r{8766u * 86400u, 0};
  for (std::size_t i = 0; i < records; ++i) {
    const BYTE b = data[2 + i];
    const DWORD step = (b >> 2) & 7;
    switch (b & 3) {
    case 0: break;
    case 1: r.time += 1; break;
    case 2: r.time += 2 + step; break;
    default: r.time -= (step + 1) * 600; break;
    }
    r.id = static_cast<BYTE>(b >> 5);
    log.push_back(r);
  }
  std::optional<DWORD> start;
  if (search && startIndex != 127 && !log.empty())
    start = log[startIndex % log.size()].time;

  std::vector<Fault> faults;
  std::size_t at = 0;
  for (std::size_t i = 2 + records; i + 1 < size && faults.size() < 3; i += 2) {
    Fault f;
    at += data[i];
    f.at = at;
    f.kind = static_cast<EFault>((data[i + 1] & 7) % static_cast<BYTE>(EFault::Count));
    f.plainOnly = (data[i + 1] & 0x80) != 0;
    faults.push_back(f);
  }

  ModelCursor cursor(log, search, start, faults);
  const std::vector<std::string> list = cursor.List();
  CRecordWalk walk(cursor);
  HRESULT hr = S_OK;
  // Each request answers a record, the end or a fault; every loss restarts at most one reread
  // of the list, so the walk ends within a bound of requests.
  const std::size_t bound = (list.size() + 8) * 16;
  for (std::size_t steps = 0; hr == S_OK; ++steps) {
    FuzzCheck(steps < bound);
    hr = walk.Next();
    const std::vector<std::string>& delivered = cursor.Delivered();
    // Every record delivered is the next one of the list: never one twice, never one skipped.
    FuzzCheck(delivered.size() <= list.size());
    FuzzCheck(std::equal(delivered.begin(), delivered.end(), list.begin()));
  }
  // The end of the list answered: every record was delivered.
  if (hr == E_GENERALERROR)
    FuzzCheck(cursor.Delivered().size() == list.size());
  else
    FuzzCheck(FAILED(hr));
  return 0;
}
