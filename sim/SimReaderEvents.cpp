// The event log of a simulated reader and its commands: GetEventLogInfo, ReadNextEvent,
// EraseEventLog and SearchEventAdvanced.
#include "SimReader.h"

#include "SimProtocol.h"

#include <algorithm>
#include <optional>
#include <string>

namespace quarn::sim {

namespace {

// Keeps the log as a vector of binary records and answers requests from it. New records go in
// through AddAll, which makes room at the front and corrects dropped and readCursor, so that a
// record keeps its number while its index shifts. Reading walks by index, while searching
// remembers a key from KeyOf and so survives such shifts. Both read commands call OnRead before
// they look at the log, because that call may itself log events and move the records.
constexpr BYTE kResultNoMore = 0x01;  // no further (matching) event
constexpr BYTE kResultMalformed = 0x02;
constexpr std::size_t kDataTypeIndex = 11;

SimEventRecord Header(DWORD time, BYTE id, BYTE dataType)
{
  SimEventRecord r(12, 0);
  for (int i = 0; i < 4; ++i)
    r[static_cast<std::size_t>(i)] = static_cast<BYTE>(time >> (8 * i));
  r[4] = id;
  r[kDataTypeIndex] = dataType;
  return r;
}

DWORD Time(const SimEventRecord& r)
{
  return static_cast<DWORD>(r[0]) | static_cast<DWORD>(r[1]) << 8 | static_cast<DWORD>(r[2]) << 16 |
         static_cast<DWORD>(r[3]) << 24;
}

// The criteria of a SearchEventAdvanced request.
struct SimEventCriteria {
  BYTE flags = 0;
  BYTE low = 0;
  BYTE high = 0;
  DWORD start = 0;
  std::string name;
  std::uint64_t cardID = 0;
  BYTE cardType = 0;

  // Null for a malformed payload.
  static std::optional<SimEventCriteria> Read(const std::vector<BYTE>& p)
  {
    // Eight bytes are the least that lets the fixed part and p[7] be read; p[7] is the name length
    // in one form and the first card ID byte in the other.
    if (p.size() < 8)
      return std::nullopt;
    SimEventCriteria c;
    c.flags = p[0];
    c.low = p[1];
    c.high = p[2];
    c.start = static_cast<DWORD>(p[3]) | static_cast<DWORD>(p[4]) << 8 | static_cast<DWORD>(p[5]) << 16 |
              static_cast<DWORD>(p[6]) << 24;
    if (c.flags & 0x08) {
      if (p.size() != 8u + p[7])
        return std::nullopt;
      c.name.assign(p.begin() + 8, p.end());
    } else {
      // Seven fixed bytes, five of card ID and one of card type. This form is required even when
      // flag 0x04 is not set and the card is not compared.
      if (p.size() != 13)
        return std::nullopt;
      for (int i = 0; i < 5; ++i)
        c.cardID |= static_cast<std::uint64_t>(p[7 + static_cast<std::size_t>(i)]) << (8 * i);
      c.cardType = p[12];
    }
    return c;
  }

  bool Matches(const SimEventRecord& r) const
  {
    // Each flag adds a condition and all set ones must hold; both ends of the ID range and the
    // start time itself count as matches. With none of these flags every record matches.
    if ((flags & 0x01) && (r[4] < low || r[4] > high))
      return false;
    if ((flags & 0x02) && Time(r) < start)
      return false;
    // Only data type 1 carries a card and a name. When both flags are set the name alone decides,
    // as Read then took a name and no card ID from the payload.
    if (flags & (0x04 | 0x08)) {
      if (r[kDataTypeIndex] != 1)
        return false;
      if (flags & 0x08) {
        // Choice: names compare byte for byte.
        const std::size_t length = r.size() > 12 ? r[12] : 0;
        // The size check comes first so that a record shorter than its stated name length is no
        // match instead of being read past its end.
        return r.size() >= 13 + length &&
               name == std::string(r.begin() + 13, r.begin() + 13 + static_cast<std::ptrdiff_t>(length));
      }
      std::uint64_t id = 0;
      for (int i = 0; i < 5; ++i)
        id |= static_cast<std::uint64_t>(r[5 + static_cast<std::size_t>(i)]) << (8 * i);
      // The upper half of byte 10 holds the user's level (see User), so only the lower four bits
      // are compared.
      return id == cardID && (r[10] & 0x0F) == (cardType & 0x0F);
    }
    return true;
  }
};

}  // namespace

// ---- model ------------------------------------------------------------------------------------

void SimEventLog::Add(SimEventRecord record)
{
  std::vector<SimEventRecord> one;
  one.push_back(std::move(record));
  AddAll(one);
}

void SimEventLog::AddAll(const std::vector<SimEventRecord>& logged)
{
  const std::size_t holds = std::min(capacity, kMaxCapacity);
  if (holds == 0)
    return;
  // When more records come in than the log can hold, only the newest of them are kept. With room
  // for 3, 3 records stored and 5 logged: kept is 3, drop is 3, and dropped grows by 3 + 2 = 5, so
  // the first record kept is number 5.
  const std::size_t kept = std::min(logged.size(), holds);
  const std::size_t over = records.size() + kept > holds ? records.size() + kept - holds : 0;
  const std::size_t drop = std::min(over, records.size());
  // Choice: the read cursor keeps pointing at the same record (at the oldest when that one
  // left); the search run stands where it stood, by its key.
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(drop));
  // Records that never got into the log count too, otherwise the numbers of the following ones
  // would be too low.
  dropped += drop + (logged.size() - kept);
  // Taking the smaller value stops the unsigned cursor from wrapping below 0.
  readCursor -= std::min(readCursor, drop);
  records.insert(records.end(), logged.end() - static_cast<std::ptrdiff_t>(kept), logged.end());
}

void SimEventLog::Erase()
{
  // The erased records stay counted, so records logged later never take over a number used before.
  dropped += records.size();
  records.clear();
  readCursor = 0;
  search = SimSearchRun{};
}

SimSearchRun::Key SimEventLog::KeyOf(std::size_t i, SimReadings::Order order) const
{
  const std::uint64_t number = dropped + i;
  // Sorted order compares times first; the record number separates records with equal times and
  // keeps them in the order they were logged.
  if (order == SimReadings::Order::Sorted)
    return {Time(records[i]), number};
  return {number, 0};
}

void SimEventLog::OnRead()
{
  // The count is raised before the comparison, so the first request is number 1. A burst is logged
  // ahead of the regular event when both fall on the same request.
  if (++reads == burstAt)
    LogPlain(burstCount, burstID);
  if (logEvery <= 0 || ++readsSinceLogged < logEvery)
    return;
  readsSinceLogged = 0;
  LogPlain(1, logID);
}

void SimEventLog::LogPlain(int count, BYTE id)
{
  // The newest time is looked up again on each pass, which spaces the events: after a record at
  // 100, three events get 101, 102 and 103. An empty log starts at 1.
  for (int i = 0; i < count; ++i)
    Add(Plain((records.empty() ? 0 : Time(records.back())) + 1, id));
}

void SimEventLog::Fill(std::size_t count, DWORD firstTime, DWORD stepSeconds, BYTE id)
{
  std::vector<SimEventRecord> logged;
  logged.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    logged.push_back(Plain(firstTime + static_cast<DWORD>(i) * stepSeconds, id));
  // One call for the whole batch moves the stored records once, instead of once for each record
  // that a full log has to drop.
  AddAll(logged);
}

SimEventRecord SimEventLog::Plain(DWORD time, BYTE id)
{
  return Header(time, id, 0);
}

SimEventRecord SimEventLog::User(DWORD time, BYTE id, std::uint64_t cardID, BYTE cardType, BYTE level,
                                 const std::string& name)
{
  SimEventRecord r = Header(time, id, 1);
  for (int i = 0; i < 5; ++i)
    r[5 + static_cast<std::size_t>(i)] = static_cast<BYTE>(cardID >> (8 * i));
  // Level and card type share a byte: level 3 with type 2 gives 0x32. Only the low four bits of
  // either survive.
  r[10] = static_cast<BYTE>((level << 4) | (cardType & 0x0F));
  // Longer names are cut to 29 bytes, and the length byte tells the cut length, which Matches
  // relies on.
  const std::size_t length = std::min<std::size_t>(name.size(), 29);
  r.push_back(static_cast<BYTE>(length));
  r.insert(r.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
  return r;
}

SimEventRecord SimEventLog::Parameter(DWORD time, BYTE id, BYTE dataType, BYTE number, LONG value, BYTE length)
{
  SimEventRecord r = Header(time, id, dataType);
  r[5] = number;
  // Four value bytes fill 7 to 10; one more would overwrite the data type at byte 11.
  r[6] = std::min<BYTE>(length, 4);
  for (BYTE i = 0; i < r[6]; ++i)
    r[7u + i] = static_cast<BYTE>(static_cast<DWORD>(value) >> (8 * i));  // bytes 7 to 10
  return r;
}

SimEventRecord SimEventLog::Number(DWORD time, BYTE id, BYTE dataType, BYTE number)
{
  SimEventRecord r = Header(time, id, dataType);
  r[5] = number;
  return r;
}

SimEventRecord SimEventLog::Clock(DWORD time, BYTE id, DWORD clock)
{
  SimEventRecord r = Header(time, id, 5);
  for (int i = 0; i < 4; ++i)
    r[5 + static_cast<std::size_t>(i)] = static_cast<BYTE>(clock >> (8 * i));
  return r;
}

// ---- commands ---------------------------------------------------------------------------------

void CSimReader::OnGetEventLogInfo(const SimRequest&, Outcome& outcome)
{
  // Choice: [0][size: 2][count: 2]; the first byte is reserved and 0.
  const WORD size = static_cast<WORD>(std::min(events.capacity, SimEventLog::kMaxCapacity));
  // AddAll never lets the log grow beyond kMaxCapacity, so the count fits into 16 bits.
  const WORD count = static_cast<WORD>(events.records.size());
  outcome.data = {0, static_cast<BYTE>(size), static_cast<BYTE>(size >> 8), static_cast<BYTE>(count),
                  static_cast<BYTE>(count >> 8)};
}

void CSimReader::OnReadNextEvent(const SimRequest& request, Outcome& outcome)
{
  // [first-record flag][1]: with the flag the reading starts again at the oldest record.
  if (request.payload.size() != 2) {
    outcome.result = kResultMalformed;
    return;
  }
  // Must run before the cursor is used: logging into a full log drops records and moves the cursor
  // with them. A malformed request is not counted.
  events.OnRead();
  if (request.payload[0] == 1)
    events.readCursor = 0;
  // The cursor stays at the end here, so a record logged later is answered by the next request
  // without starting again.
  if (events.readCursor >= events.records.size()) {
    outcome.result = kResultNoMore;
    return;
  }
  outcome.data = events.records[events.readCursor++];
}

void CSimReader::OnEraseEventLog(const SimRequest&, Outcome&)
{
  events.Erase();
}

void CSimReader::OnSearchEventAdvanced(const SimRequest& request, Outcome& outcome)
{
  // [flags][lowest ID][highest ID][start time: 4] then [card ID: 5][card type] or, with flag
  // 0x08, [name length][name]. Flag 0x80 starts a run at the oldest record; without it the run
  // goes on behind its last match, with the criteria readings.findNext says.
  std::optional<SimEventCriteria> criteria = SimEventCriteria::Read(request.payload);
  if (!criteria) {
    outcome.result = kResultMalformed;
    return;
  }
  events.OnRead();
  SimSearchRun& run = events.search;
  if (criteria->flags & 0x80) {
    run.Start(request.payload);
  } else if (readings.findNext == SimReadings::FindNext::FirstCriteria) {
    if (!run.started) {
      outcome.result = kResultNoMore;
      return;
    }
    // The payload sent with this request had to be well formed, but its criteria are replaced by
    // those of the run's first request.
    criteria = SimEventCriteria::Read(run.first);
  }
  const std::vector<SimEventRecord>& records = events.records;
  const SimReadings::Order order = readings.order;
  const bool stored = order == SimReadings::Order::Stored;
  // In the log's order the keys are the records' numbers: the run looks on from behind its place.
  std::size_t from = 0;
  // Turns a record number into an index: with 10 dropped and the last match number 14, the search
  // goes on at index 5. If that match and all before index 0 are gone, from stays 0; the
  // comparison also keeps the unsigned subtraction from wrapping.
  if (stored && run.after && run.after->first + 1 > events.dropped)
    from = static_cast<std::size_t>(run.after->first + 1 - events.dropped);
  // The lambdas give the run its keys and matches by index, so it needs to know nothing of the
  // record format.
  const std::optional<std::size_t> next = run.Next(
      records.size(), from, stored, [&](std::size_t i) { return events.KeyOf(i, order); },
      [&](std::size_t i) { return criteria->Matches(records[i]); });
  if (!next) {
    outcome.result = kResultNoMore;
    return;
  }
  outcome.data = records[*next];
}

}  // namespace quarn::sim
