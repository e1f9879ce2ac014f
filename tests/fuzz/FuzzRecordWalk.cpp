// Fuzz entry: the event database's walks (collecting the log, an event search) against a model
// reader, under faults of the line, while the reader logs events and a full log drops its
// oldest. The event database, its cursor, the walk and the transaction helper are the product's;
// the line is a stand-in of the network's exchange, the reader a model of its event log that
// answers ReadNextEvent, SearchEventAdvanced and GetEventLogInfo as the reader's commands
// describe them, and polls with the result of the command it works on. A request with the
// first-record flag (0x80 of a search) starts at the oldest record, the others go on behind
// the cursor's last answer; what the descriptions leave open the model reads each way
// (RecordWalkModel.h: a "find next" with its own criteria or the run's first ones, a search
// run's matches in log or time order, a restart's search cursor at the start or the end), and
// every input runs under each reading.
//
// Properties:
// - Exact: a read that succeeds holds every record of its list once, in the reader's order
//   (log order; for a search in time order, by time with ties in log order), up to the end the
//   reader answered last: the records logged before it. A record may be missing only when the
//   reader never answered it to the walk and it left a full log before that end, or, in a
//   search run in time order, when it was logged behind the run's place (an answer the walk
//   had taken sorts after it). One that fails holds nothing.
// - It ends: every run is cut at 40 commands a record (the line is gone, which ends any walk),
//   and a run cut there is a finding.
// - It finishes: on a line that loses one request in every m (m >= 50) of every kind, with no
//   other fault, the read succeeds within the bound of RecordWalkModel.h
//     commands <= n + 8 + 10 losses
//   commands on the line (the log information included), where n counts the records read and
//   losses the requests the line lost. A full log that holds byte-identical records is left
//   out: a resume that finds two of them cannot tell whether the first left the log.
//
// The input:
//   byte 0   bit 0: a search (else the whole log is collected); bits 1-7: with a search, the
//            record whose time starts it (index modulo the log's length; 127: no start time)
//   byte 1   the number of records (the log is cut short where the input ends)
//   a byte a record: bits 0-1 how its time follows the one before (0 the same second, 1 one
//            second later, 2 2 to 9 seconds later, 3 set back by 600 to 4,800 seconds; bits
//            2-4 give the 2 to 9 or the 1 to 8 times 600), bits 5-7 its event ID (the same
//            time and ID as the record before: a byte-identical neighbour)
//   then items of two bytes [a][b], by bits 3-4 of b:
//   0  a fault (at most three): a requests pass before it (counted from the fault before), its
//      kind in bits 0-2 (below); bit 7 counts only the walk's record requests (ReadNextEvent of
//      a collection, SearchEventAdvanced of a search) instead of every command; bits 5-6 what a
//      restart does to the cursors (below)
//   1  an event logged: after a commands (counted from the event logged before), b bits 0-2
//      seconds behind the newest record (0: the same second), its ID the newest one's plus bits
//      5-6 (0 and 0 seconds: a byte-identical neighbour); bit 7: logged after the collection, which
//      then runs once more and goes on behind the events it holds
//   2  one loss in every 50 + a commands, for the whole read, of the kind in bits 0-2 (7: each
//      kind in turn); bits 5-6 what a restart does to the cursors
//   3  the log is full: it holds as many records as it starts with plus a % 4, and drops its
//      oldest for each new one
// Kinds of fault (RecordWalkModel.h's EFault): 0 lost answer, 1 unheard request, 2 bad checksum,
// 3 restart and silent, 4 quick restart, 5 refused, 6 boot loader, 7 silent reader. A restart
// sends both cursors back (0), the read cursor back and keeps the search cursor (1), keeps both
// (2), or keeps the read cursor and sends the search cursor back (3); the read cursor goes back
// to the oldest record, the search cursor as the reading says.
#include "FuzzTargets.h"
#include "RecordWalkModel.h"

#include "Event.h"
#include "EventDatabase.h"
#include "User.h"
#include "UserDatabase.h"

#include "QR9Message.h"
#include "QR9Reply.h"
#include "QuarnAPINotImpl.h"
#include "SimFrameDecoder.h"

#include "platform/base/Time.h"
#include "platform/com/Com.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarn::test::walk {

std::vector<Reading> EventReadings()
{
  std::vector<Reading> readings;
  for (int i = 0; i < 8; ++i)
    readings.push_back(Reading{(i & 1) != 0, (i & 2) != 0, (i & 4) != 0});
  return readings;
}

std::vector<Reading> UserReadings()
{
  std::vector<Reading> readings;
  for (const Reading& r : EventReadings())
    if (!r.timeOrder)
      readings.push_back(r);
  return readings;
}

namespace {
bool g_everyReading = false;
}  // namespace

void HoldToEveryReading(bool every)
{
  g_everyReading = every;
}

std::vector<Reading> EventReadingsHeld()
{
  return g_everyReading ? EventReadings() : std::vector<Reading>{Reading{}};
}

std::vector<Reading> UserReadingsHeld()
{
  return g_everyReading ? UserReadings() : std::vector<Reading>{Reading{}};
}

std::string NameOf(const Reading& reading)
{
  return std::string(reading.runCriteria ? "find next with the run's criteria" : "find next with its own criteria") +
         (reading.timeOrder ? ", matches in time order" : ", matches in log order") +
         (reading.searchResetToEnd ? ", a reset search cursor at the end" : ", a reset search cursor at the start");
}

}  // namespace quarn::test::walk

namespace {

using quarn::sim::CSimFrameDecoder;
using quarn::sim::SimRequest;
using namespace quarn::test::walk;

// Time stands still but for the pauses of the line and the walk, which take no real time.
class WalkClock final : public quarn::platform::IClock {
public:
  std::uint64_t NowNs() override { return m_now; }
  void SleepNs(std::uint64_t ns) override { m_now += ns; }

private:
  std::uint64_t m_now = 0;
};

constexpr DWORD kFirstTime = 8766u * 86400u;
constexpr BYTE kAddress = 5;
constexpr std::uint64_t kMs = 1'000'000;

using Record = EventRecord;

// A change of the users while they are read: a user added behind the last one, or one deleted.
struct UserChange {
  std::size_t at = 0;  // commands before it, from the start of the read
  bool remove = false;
  std::size_t index = 0;  // the user deleted (modulo the users held)
  BYTE level = 0;         // the user added
  BYTE group = 0;
  bool dated = false;
};

// A property of a walk that does not hold: a finding that names it.
void Property(bool holds, const char* property, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
  if (!holds)
    throw FuzzFinding(std::string(file) + ":" + std::to_string(line) + ": " + property);
}

std::string KeyOf(const Record& r)
{
  std::string key(5, '\0');
  for (int i = 0; i < 4; ++i)
    key[static_cast<std::size_t>(i)] = static_cast<char>(r.time >> (8 * i));
  key[4] = static_cast<char>(r.id);
  return key;
}

// The criteria of a SearchEventAdvanced request.
struct EventCriteria {
  BYTE flags = 0;
  BYTE low = 0;
  BYTE high = 0;
  DWORD start = 0;

  bool Matches(const Record& r) const
  {
    if ((flags & 0x01) && (r.id < low || r.id > high))
      return false;
    if ((flags & 0x02) && r.time < start)
      return false;
    return (flags & 0x0C) == 0;  // no record of this log names a card holder
  }
};

// A record's place in a search run's order: its time (in time order; else 0) and its place in
// the log.
using RunPlace = std::pair<std::uint64_t, std::size_t>;

// The reader's event log: every record it ever held (history), those it holds now (from
// `front` on), its capacity, its read cursor as an index into the history, and its search run:
// the place of the run's last answer (none: before its first) and its first request's criteria.
struct ModelLog {
  Reading reading;
  std::vector<Record> history;
  std::vector<bool> behindRun;  // each record, logged behind the search run's place (time order)
  std::size_t front = 0;        // the oldest record held
  std::size_t capacity = 0;     // 0: it never drops
  std::size_t readAt = 0;       // the next record ReadNextEvent answers
  std::optional<RunPlace> searchLast;
  std::optional<EventCriteria> run;

  std::size_t End() const { return history.size(); }
  RunPlace PlaceOf(std::size_t i) const { return {reading.timeOrder ? history[i].time : 0u, i}; }
  // The place behind every record held.
  std::optional<RunPlace> EndPlace() const
  {
    std::optional<RunPlace> last;
    for (std::size_t i = front; i < End(); ++i)
      last = std::max(last.value_or(PlaceOf(i)), PlaceOf(i));
    return last;
  }
  void Log(const Record& r)
  {
    history.push_back(r);
    behindRun.push_back(searchLast && PlaceOf(history.size() - 1) < *searchLast);
    if (capacity && history.size() - front > capacity) {
      ++front;  // the read cursor keeps its record; one that pointed at the dropped one: the oldest
      readAt = std::max(readAt, front);
    }
  }
  void Restart(const Fault& what)
  {
    if (what.resetRead)
      readAt = front;
    if (what.resetSearch) {
      run.reset();
      searchLast = reading.searchResetToEnd ? EndPlace() : std::nullopt;
    }
  }
  // A SearchEventAdvanced request: the index of the record it answers, none at the end.
  std::optional<std::size_t> Search(const EventCriteria& request)
  {
    if (request.flags & 0x80) {
      run = request;
      searchLast.reset();
    }
    const EventCriteria& criteria = reading.runCriteria && run ? *run : request;
    std::optional<std::size_t> found;
    for (std::size_t i = front; i < End(); ++i)
      if (criteria.Matches(history[i]) && (!searchLast || PlaceOf(i) > *searchLast) &&
          (!found || PlaceOf(i) < PlaceOf(*found)))
        found = i;
    if (found)
      searchLast = PlaceOf(*found);
    else if (const std::optional<RunPlace> end = EndPlace())
      searchLast = std::max(searchLast.value_or(*end), *end);  // at the end
    return found;
  }
};

// The reader's user database: its users in the order it keeps them, and the cursors of its
// two searches (the search by level, the advanced search) as the index of the next user each
// looks at, with each run's first criteria. A user's record: [group | 0x80 with a valid
// period][card ID: 5][level << 4 | card type][name length][name] (configuration: ID, name,
// valid period).
struct ModelUser {
  std::uint64_t card = 0;
  BYTE level = 0;
  std::string name;
  bool dated = false;
  DWORD Start() const { return kFirstTime + static_cast<DWORD>(card) * 60; }
  DWORD End() const { return Start() + 86400; }
};

struct ModelUsers {
  static constexpr BYTE kConfiguration = 0x01 | 0x04 | 0x08;
  Reading reading;
  std::vector<ModelUser> users;
  std::size_t levelAt = 0;
  std::size_t advancedAt = 0;
  std::optional<std::vector<BYTE>> levelRun;     // the payload of the run's first request
  std::optional<std::vector<BYTE>> advancedRun;  // the same
  std::optional<std::uint64_t> last;             // the card of the record a search answered last

  void Delete(std::size_t i)
  {
    if (i >= users.size())
      return;
    users.erase(users.begin() + static_cast<std::ptrdiff_t>(i));
    // A cursor behind the user stays behind the same users.
    levelAt -= levelAt > i;
    advancedAt -= advancedAt > i;
  }
  // The search by level is the users' read cursor: back to the first user; the advanced search
  // as the reading says.
  void Restart(const Fault& what)
  {
    last.reset();
    if (what.resetRead) {
      levelAt = 0;
      levelRun.reset();
    }
    if (what.resetSearch) {
      advancedAt = reading.searchResetToEnd ? users.size() : 0;
      advancedRun.reset();
    }
  }
};

// The reader: its log and its users, the command it works on, and whether it is booting or
// silent.
class ModelReader {
public:
  ModelLog log;
  ModelUsers users;

  void Read(const Reading& reading)
  {
    log.reading = reading;
    users.reading = reading;
  }

  // The answer frame to a request frame; empty: none.
  std::vector<BYTE> Answer(const SimRequest& request)
  {
    m_answered.reset();
    if (Booting())
      return {};
    if (request.frameType == QR9_FRAME_POLL) {
      if (!m_pending)
        return Frame(QR9_FRAME_POLL, 0, {});  // nothing it works on
      std::vector<BYTE> result = std::move(*m_pending);
      m_answered = m_pendingRecord;
      m_pending.reset();
      return result;
    }
    if (request.frameType != QR9_FRAME_COMMAND)
      return {};
    const BYTE code = static_cast<BYTE>(request.code | (request.replyWanted ? 0x80 : 0));
    if (m_fBootLoader)
      return Frame(code, 0xF1, {});  // wrong mode
    BYTE result = 0;
    std::vector<BYTE> data;
    Carry(request, result, data);
    if (request.replyWanted)
      return Frame(code, result, data);
    // Without the reply bit the reader acknowledges busy and keeps the result for a poll.
    m_pending = Frame(code, result, data);
    m_pendingRecord = m_answered;
    m_answered.reset();
    return Frame(code, 0xFF, {});
  }
  // The event record (its index in the log's history) that the last answer carries.
  std::optional<std::size_t> Answered() const { return m_answered; }

  // A restart: the command it worked on and the cursors (as `what` says) are gone; it is silent
  // for silentMs, then in its boot loader for loaderMs.
  void Restart(const Fault& what, std::uint64_t silentMs, std::uint64_t loaderMs)
  {
    log.Restart(what);
    users.Restart(what);
    m_pending.reset();
    Silence(silentMs);
    m_loaderUntil = m_silentUntil + loaderMs * kMs;
  }
  // Silent for ms: it hears nothing and keeps its state.
  void Silence(std::uint64_t ms) { m_silentUntil = quarn::platform::Clock().NowNs() + ms * kMs; }
  bool Booting()
  {
    const std::uint64_t now = quarn::platform::Clock().NowNs();
    m_fBootLoader = now >= m_silentUntil && now < m_loaderUntil;
    return now < m_silentUntil;
  }

private:
  static std::vector<BYTE> Frame(BYTE command, BYTE result, const std::vector<BYTE>& data)
  {
    std::vector<BYTE> frame{kAddress, QR9_ANSWER_DATA, static_cast<BYTE>(2 + data.size()), command, result};
    frame.insert(frame.end(), data.begin(), data.end());
    BYTE sum = 0xFF;
    for (BYTE b : frame)
      sum ^= b;
    frame.push_back(sum);
    return frame;
  }
  std::vector<BYTE> RecordBytes(std::size_t i)
  {
    m_answered = i;
    const Record& r = log.history[i];
    std::vector<BYTE> bytes(12, 0);
    for (int k = 0; k < 4; ++k)
      bytes[static_cast<std::size_t>(k)] = static_cast<BYTE>(r.time >> (8 * k));
    bytes[4] = r.id;
    return bytes;
  }

  // Carries out a command: GetEventLogInfo, ReadNextEvent, SearchEventAdvanced.
  void Carry(const SimRequest& request, BYTE& result, std::vector<BYTE>& data)
  {
    const std::vector<BYTE>& p = request.payload;
    if (request.code == qcGetEventLogInfo) {
      const std::size_t held = log.End() - log.front;
      const std::size_t size = log.capacity ? log.capacity : 0xFFFF;
      data = {0, static_cast<BYTE>(size), static_cast<BYTE>(size >> 8), static_cast<BYTE>(held),
              static_cast<BYTE>(held >> 8)};
      return;
    }
    if (request.code == qcReadNextEvent && p.size() == 2) {
      if (p[0] == 1)
        log.readAt = log.front;
      if (log.readAt >= log.End()) {
        result = 1;
        return;
      }
      data = RecordBytes(log.readAt++);
      return;
    }
    if (request.code == qcSearchEventAdvanced && p.size() >= 8) {
      const EventCriteria criteria{p[0], p[1], p[2],
                                   static_cast<DWORD>(p[3]) | static_cast<DWORD>(p[4]) << 8 |
                                       static_cast<DWORD>(p[5]) << 16 | static_cast<DWORD>(p[6]) << 24};
      if (const std::optional<std::size_t> found = log.Search(criteria))
        data = RecordBytes(*found);
      else
        result = 1;
      return;
    }
    if (CarryUsers(request, result, data))
      return;
    result = 2;  // not a command of this model
  }

  static std::uint64_t CardAt(const std::vector<BYTE>& p, std::size_t at)
  {
    std::uint64_t card = 0;
    for (std::size_t i = 0; i < 5; ++i)
      card |= static_cast<std::uint64_t>(p[at + i]) << (8 * i);
    return card;
  }
  std::vector<BYTE> UserRecord(const ModelUser& u)
  {
    users.last = u.card;
    std::vector<BYTE> bytes{static_cast<BYTE>(u.dated ? 0x80 : 0)};
    for (std::size_t i = 0; i < 5; ++i)
      bytes.push_back(static_cast<BYTE>(u.card >> (8 * i)));
    bytes.push_back(static_cast<BYTE>(u.level << 4));  // card type 0
    bytes.push_back(static_cast<BYTE>(u.name.size()));
    bytes.insert(bytes.end(), u.name.begin(), u.name.end());
    return bytes;
  }
  // The next user behind a cursor that matches; result 1 at the end.
  template <class Match>
  void FindNext(std::size_t& at, Match match, BYTE& result, std::vector<BYTE>& data)
  {
    for (; at < users.users.size(); ++at)
      if (match(users.users[at])) {
        data = UserRecord(users.users[at++]);
        return;
      }
    result = 1;
  }

  // GetDatabaseInfo, SearchFirstUserByLevel, SearchNextUserByLevel, SearchUserAdvanced and
  // GetValidPeriod; false for another command. A search's first request starts its run; with
  // the run's criteria a following request carries the first one's.
  bool CarryUsers(const SimRequest& request, BYTE& result, std::vector<BYTE>& data)
  {
    const std::vector<BYTE>& own = request.payload;
    switch (request.code) {
    case qcGetDatabaseInfo: {
      const std::size_t count = users.users.size();
      data = {0, ModelUsers::kConfiguration, 0xFF, 0xFF, static_cast<BYTE>(count), static_cast<BYTE>(count >> 8)};
      return true;
    }
    case qcSearchFirstUserByLevel:
    case qcSearchNextUserByLevel: {
      if (own.size() != 3)
        break;
      if (request.code == qcSearchFirstUserByLevel) {
        users.levelAt = 0;
        users.levelRun = own;
      }
      const std::vector<BYTE>& p = users.reading.runCriteria && users.levelRun ? *users.levelRun : own;
      const BYTE low = p[1], high = p[2];
      FindNext(
          users.levelAt, [&](const ModelUser& u) { return u.level >= low && u.level <= high; }, result, data);
      return true;
    }
    case qcSearchUserAdvanced: {
      if (own.empty())
        break;
      if (own[0] & 0x80) {
        users.advancedAt = 0;
        users.advancedRun = own;
      }
      const std::vector<BYTE>& p = users.reading.runCriteria && users.advancedRun ? *users.advancedRun : own;
      const BYTE mode = p[0];
      if (mode & 0x02) {
        if (p.size() < 2 || p.size() != 2u + p[1])
          break;
        // A name search finds the names that begin with the text.
        const std::string text(p.begin() + 2, p.end());
        FindNext(
            users.advancedAt, [&](const ModelUser& u) { return u.name.rfind(text, 0) == 0; }, result, data);
      } else if (mode & 0x04) {
        if (p.size() != 3)
          break;
        const BYTE low = p[1], high = p[2];
        FindNext(
            users.advancedAt, [&](const ModelUser& u) { return u.level >= low && u.level <= high; }, result, data);
      } else {
        if (p.size() != 7)
          break;
        const std::uint64_t card = CardAt(p, 1);
        FindNext(
            users.advancedAt, [&](const ModelUser& u) { return u.card == card && (p[6] & 0x0F) == 0; }, result, data);
      }
      return true;
    }
    case qcGetValidPeriod: {
      if (own.size() != 7)
        break;
      // A zero card asks for the record a search answered last.
      std::optional<std::uint64_t> card = CardAt(own, 1);
      if (*card == 0 && own[6] == 0)
        card = users.last;
      const auto user = std::find_if(users.users.begin(), users.users.end(),
                                     [&](const ModelUser& u) { return card && u.card == *card; });
      if (user == users.users.end() || !user->dated) {
        result = 1;
        return true;
      }
      for (DWORD value : {user->Start(), user->End()})
        for (int i = 0; i < 4; ++i)
          data.push_back(static_cast<BYTE>(value >> (8 * i)));
      return true;
    }
    default:
      break;
    }
    result = 2;
    return true;
  }

  std::optional<std::vector<BYTE>> m_pending;
  std::optional<std::size_t> m_pendingRecord;
  std::optional<std::size_t> m_answered;
  std::uint64_t m_silentUntil = 0;
  std::uint64_t m_loaderUntil = 0;
  bool m_fBootLoader = false;
};

// An input item [a][b] of a one-off fault (at most three; at: the command it strikes, counted on
// from the fault before) or of a steady loss, as both walks' inputs give them; false for another
// item.
bool TakeLossItem(std::vector<Fault>& faults, std::optional<Fault>& periodic, std::size_t& every, std::size_t& at,
                  BYTE a, BYTE b)
{
  const BYTE restart = (b >> 5) & 3;
  Fault fault;
  fault.resetRead = restart <= 1;
  fault.resetSearch = restart == 0 || restart == 3;
  switch ((b >> 3) & 3) {
  case 0:
    if (faults.size() < 3) {
      at += a;
      fault.at = at;
      fault.kind = static_cast<EFault>((b & 7) % static_cast<BYTE>(EFault::Count));
      fault.recordsOnly = (b & 0x80) != 0;
      faults.push_back(fault);
    }
    return true;
  case 2:
    every = 50u + a;
    fault.kind = (b & 7) == 7 ? EFault::Count : static_cast<EFault>(b & 7);
    periodic = fault;
    return true;
  default:
    return false;
  }
}

// The line: the network's exchange in place of the serial port's, with the faults of the input,
// and the events the reader logs meanwhile.
class ModelLine final : public _ICommunication, public IReaderNetworkNotImpl<> {
public:
  ModelReader reader;
  std::vector<Fault> faults;      // one-off
  std::optional<Fault> periodic;  // one loss in every `every` commands
  std::size_t every = 0;
  std::deque<LoggedEvent> logging;              // this run's events to log
  std::deque<UserChange> changing;              // the users changed while they are read
  std::uint64_t nextCard = 1;                   // the card of the next user added
  std::vector<ModelUser> added;                 // the users added while they were read
  std::size_t commands = 0;                     // command frames sent
  std::size_t losses = 0;                       // requests the line lost
  std::size_t planted = 0;                      // commands charged by a planted walk
  std::size_t plantedPerLoss = 0;               // charged at each loss
  std::optional<std::size_t> endsAt;            // the log's end when the reader last answered "no further"
  std::map<std::size_t, std::size_t> answered;  // event records answered to the walk: the command of the first time
  std::size_t commandLimit = SIZE_MAX;          // a run's commands beyond which the line is gone
  bool overrun = false;                         // a run went beyond its limit

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID__ICommunication)) {
      *ppv = static_cast<_ICommunication*>(this);
      return S_OK;
    }
    if (IsEqualIID(riid, IID_IReaderNetwork)) {
      *ppv = static_cast<IReaderNetwork*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT ResetStatus(BYTE) override
  {
    m_fBusy = false;
    return S_OK;
  }
  HRESULT Lock() override { return S_OK; }
  HRESULT Unlock() override { return S_OK; }

  void StartRun(std::deque<LoggedEvent> events)
  {
    logging = std::move(events);
    m_runCommands = 0;
  }

  HRESULT Transact(BYTE* request, LONG length, BYTE* reply, LONG* replyLength, SHORT tries, LONG, ULONG) override
  {
    SimRequest decoded;
    std::size_t consumed = 0;
    if (CSimFrameDecoder::Decode(request, static_cast<std::size_t>(length), &decoded, &consumed) !=
        CSimFrameDecoder::EFrame)
      return E_FAIL;
    const bool command = decoded.frameType == QR9_FRAME_COMMAND;
    if (command && m_fBusy)
      return E_COMMANDINPROGRESS;
    if (command && m_runCommands >= commandLimit) {
      overrun = true;  // a read that would not end: the port is gone, which ends any walk
      return E_NOTCONNECTED;
    }
    std::optional<Fault> fault;
    if (command) {
      fault = TakeFault(decoded);
      ++commands;
      ++m_runCommands;
      while (!logging.empty() && logging.front().at <= m_runCommands) {
        reader.log.Log(logging.front().record);
        logging.pop_front();
      }
      while (!changing.empty() && changing.front().at <= m_runCommands) {
        ChangeUsers(changing.front());
        changing.pop_front();
      }
    } else if (m_resultFault) {
      fault = m_resultFault;  // the poll that carries the result the fault takes
    }
    std::vector<BYTE> answer;
    bool corrupted = false;
    if (fault && command) {
      ++losses;
      planted += plantedPerLoss;
      switch (fault->kind) {
      case EFault::Unheard:
        break;
      case EFault::Silent:
        reader.Silence(3000);
        break;
      case EFault::Refused:
        answer = Refusal(decoded);
        break;
      case EFault::RestartSilent:
        reader.Answer(decoded);
        reader.Restart(*fault, 1500, 2000);
        answer.clear();
        break;
      case EFault::BootLoader:
        reader.Restart(*fault, 0, 1000);
        answer = reader.Answer(decoded);
        break;
      case EFault::RestartQuick:
        answer = reader.Answer(decoded);
        reader.Restart(*fault, 40, 0);
        break;
      default:
        answer = reader.Answer(decoded);
        if (decoded.replyWanted)
          corrupted = Shape(*fault, answer);
        else
          m_resultFault = fault;  // it strikes the result, fetched by a poll
        break;
      }
    } else if (fault) {
      m_resultFault.reset();
      answer = reader.Answer(decoded);
      corrupted = Shape(*fault, answer);
    } else {
      answer = reader.Answer(decoded);
    }
    if (!answer.empty() && answer[4] == 1 && answer[3] != QR9_FRAME_POLL && !corrupted)
      endsAt = reader.log.End();
    if (!answer.empty() && answer[4] == 0 && !corrupted && reader.Answered())
      answered.emplace(*reader.Answered(), m_runCommands);
    if (answer.empty()) {
      // No answer: each try waits its read time-out and the pause behind it.
      Sleep(static_cast<DWORD>(std::max<SHORT>(tries, 1)) * 1200);
      if (command)
        m_fBusy = false;
      return E_TIMEOUT;
    }
    if (corrupted)
      return E_INCORRECTCHECKSUM;
    if (answer.size() > static_cast<std::size_t>(*replyLength))
      return E_FAIL;
    std::copy(answer.begin(), answer.end(), reply);
    *replyLength = static_cast<LONG>(answer.size());
    const BYTE result = answer[4];
    const HRESULT hr = result == 0      ? S_OK
                       : result == 0xFF ? S_INPROGRESS
                       : result == 0xFE ? E_NOTAUTHORIZED
                       : result == 0xF1 ? E_WRONGHWMODE
                                        : static_cast<HRESULT>(0x80040200u + result);
    m_fBusy = hr == S_INPROGRESS;
    return hr;
  }

  // This run's commands, and those a planted walk is charged for.
  std::size_t RunCommands() const { return m_runCommands; }

private:
  std::optional<Fault> TakeFault(const SimRequest& request)
  {
    const bool record = request.code == qcReadNextEvent || request.code == qcSearchEventAdvanced ||
                        request.code == qcSearchFirstUserByLevel || request.code == qcSearchNextUserByLevel ||
                        request.code == qcSearchUserAdvanced;
    std::optional<Fault> taken;
    for (const Fault& f : faults)
      if (f.recordsOnly ? record && f.at == m_recordCommands : f.at == commands)
        taken = f;
    if (record)
      ++m_recordCommands;
    if (periodic && every && (commands + 1) % every == 0) {
      taken = periodic;
      if (periodic->kind == EFault::Count)
        taken->kind = static_cast<EFault>(m_cycle++ % static_cast<BYTE>(EFault::Count));
    }
    return taken;
  }
  // A lost or corrupted result: true when the answer is corrupted, else it is gone.
  static bool Shape(const Fault& fault, std::vector<BYTE>& answer)
  {
    if (fault.kind == EFault::BadChecksum && !answer.empty())
      return true;
    answer.clear();
    return false;
  }
  static std::vector<BYTE> Refusal(const SimRequest& request)
  {
    std::vector<BYTE> frame{kAddress, QR9_ANSWER_DATA, 2,
                            static_cast<BYTE>(request.code | (request.replyWanted ? 0x80 : 0)), 0xFE};
    BYTE sum = 0xFF;
    for (BYTE b : frame)
      sum ^= b;
    frame.push_back(sum);
    return frame;
  }
  void ChangeUsers(const UserChange& c)
  {
    ModelUsers& u = reader.users;
    if (c.remove) {
      if (!u.users.empty())
        u.Delete(c.index % u.users.size());
      return;
    }
    u.users.push_back(NewUser(nextCard++, c.level, c.group, c.dated));
    added.push_back(u.users.back());
  }

public:
  static ModelUser NewUser(std::uint64_t card, BYTE level, BYTE group, bool dated)
  {
    return ModelUser{card, level, "N" + std::to_string(group) + " " + std::to_string(card), dated};
  }

private:
  bool m_fBusy = false;
  std::optional<Fault> m_resultFault;
  std::size_t m_recordCommands = 0;
  std::size_t m_runCommands = 0;
  BYTE m_cycle = 0;
};
// The reader as the transaction helper and the events see it.
class ModelReaderObject : public IProximityReaderNotImpl<> {
public:
  HRESULT QueryInterface(REFIID, void** ppv) override
  {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT get_NetworkAddress(SHORT* value) override
  {
    *value = kAddress;
    return S_OK;
  }
  HRESULT get_AutoAuthorize(VARIANT_BOOL* value) override
  {
    *value = VARIANT_FALSE;
    return S_FALSE;
  }
};

std::vector<std::string> Held(ICollection* events)
{
  std::vector<std::string> keys;
  CComVariant item;
  for (HRESULT hr = events ? events->get_FirstItem(&item) : S_FALSE; hr == S_OK; hr = events->get_NextItem(&item)) {
    CComPtr<IEvent> event;
    FuzzCheck(item.vt == VT_DISPATCH &&
              SUCCEEDED(item.pdispVal->QueryInterface(IID_IEvent, reinterpret_cast<void**>(&event))));
    const CEvent::Record bytes = static_cast<CEvent*>(event.p)->RecordBytes();
    keys.emplace_back(bytes.begin(), bytes.begin() + 5);
  }
  return keys;
}

// The records a read must hold: those of the history from `from` to the end the reader answered
// last that match, in the reader's order, each once. One may be missing only when it left a full
// log before that end and the reader never answered it to the walk, or, in a search run in time
// order, when it was logged behind the run's place.
void CheckExact(const std::vector<std::string>& held, const ModelLine& line, std::size_t from, std::size_t end,
                const std::optional<DWORD>& start, bool search)
{
  const ModelLog& log = line.reader.log;
  const bool timeOrder = search && log.reading.timeOrder;
  std::vector<std::size_t> list;
  for (std::size_t i = from; i < end; ++i)
    if (!start || log.history[i].time >= *start)
      list.push_back(i);
  if (timeOrder)
    std::stable_sort(list.begin(), list.end(),
                     [&](std::size_t a, std::size_t b) { return log.PlaceOf(a) < log.PlaceOf(b); });
  std::vector<std::string> keys;
  std::vector<bool> optional;
  for (std::size_t i : list) {
    keys.push_back(KeyOf(log.history[i]));
    optional.push_back((i < log.front && line.answered.count(i) == 0) || (timeOrder && log.behindRun[i]));
  }
  if (std::find(optional.begin(), optional.end(), true) == optional.end()) {
    Property(held == keys, kNotExact);
    return;
  }
  // held must be the list less some of its optional records: ok[i][h] tells whether the list
  // from its i-th record on can be held[h..].
  const std::size_t n = keys.size(), m = held.size();
  std::vector<char> ok((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t h) -> char& { return ok[i * (m + 1) + h]; };
  at(n, m) = 1;
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t h = m + 1; h-- > 0;)
      at(i, h) = static_cast<char>((optional[i] && at(i + 1, h)) || (h < m && keys[i] == held[h] && at(i + 1, h + 1)));
  Property(at(0, 0) != 0, kNotExact);
}

// The reader of a user database: it also hears what the database announces, and counts each
// user announced as found.
class UserReaderObject final : public ModelReaderObject, public _INotifyParentNotImpl<> {
public:
  std::map<std::uint64_t, int> found;

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (IsEqualIID(riid, IID__INotifyParent)) {
      *ppv = static_cast<_INotifyParent*>(this);
      return S_OK;
    }
    return ModelReaderObject::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT _OnSubProcessInfo(EProcessType type, IDispatch*, ESubProcessType sub, VARIANT info) override
  {
    CComPtr<IUser> user;
    if (sub == sptItemFound && (type == ptCollectingUsers || type == ptSearchingUsers) && info.vt == VT_DISPATCH &&
        info.pdispVal && SUCCEEDED(info.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&user))))
      ++found[CardOf(user)];
    return S_OK;
  }

  static std::uint64_t CardOf(IUser* user)
  {
    ULONGLONG card = 0;
    user->get__ID64(&card);
    return card;
  }
};

CComVariant Date(DWORD seconds)
{
  CComVariant v;
  v.vt = VT_DATE;
  v.date = 36526.0 + static_cast<double>(seconds) / 86400.0;
  return v;
}

// The walks' pauses run on the virtual clock, set once for the process.
void UseWalkClock()
{
  static const bool set = [] {
    quarn::platform::SetClock(std::make_shared<WalkClock>());
    return true;
  }();
  (void)set;
}

// A database object bound to the model line and the reader object.
template <class TObject, class TInterface>
CComPtr<TInterface> BoundDatabase(ModelLine& line, ModelReaderObject& reader)
{
  CComObject<TObject>* object = nullptr;
  FuzzCheck(SUCCEEDED(CComObject<TObject>::CreateInstance(&object)));
  CComPtr<TInterface> database(object);
  CComPtr<_IInitialize> init;
  database->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
  FuzzCheck(init && SUCCEEDED(init->_Initialize(&line, &reader, 0)));
  return database;
}

// Runs one input's property under every reading; a finding names the reading.
template <class Entry>
void UnderEach(const std::vector<Reading>& readings, Entry entry)
{
  for (const Reading& reading : readings) {
    try {
      entry(reading);
    } catch (const FuzzFinding& finding) {
      throw FuzzFinding(std::string(finding.what()) + " (" + NameOf(reading) + ")");
    }
  }
}

}  // namespace

namespace quarn::test::walk {

std::size_t CheckEventWalk(const EventWalkCase& walkCase, const Reading& reading, const Plant& plant)
{
  UseWalkClock();
  auto line = std::make_unique<ModelLine>();
  line->reader.Read(reading);
  ModelLog& log = line->reader.log;
  for (const Record& r : walkCase.records)
    log.Log(r);
  log.capacity = walkCase.capacity;
  line->faults = walkCase.faults;
  line->periodic = walkCase.periodic;
  line->every = walkCase.every;
  line->plantedPerLoss = plant.costPerLoss;
  std::deque<LoggedEvent> during(walkCase.during.begin(), walkCase.during.end());
  std::deque<LoggedEvent> between;
  if (!walkCase.search)
    between.assign(walkCase.between.begin(), walkCase.between.end());  // a search is not continued
  // Far beyond any read that ends (a few requests a record, a few more a loss).
  line->commandLimit = 40 * (walkCase.records.size() + during.size() + between.size() + 16);

  ModelReaderObject readerObject;
  CComPtr<IEventDatabase> database = BoundDatabase<CEventDatabase, IEventDatabase>(*line, readerObject);

  const std::size_t from = log.front;
  const int runs = between.empty() ? 1 : 2;
  for (int run = 0; run < runs; ++run) {
    line->StartRun(run == 0 ? std::move(during) : std::move(between));
    line->endsAt.reset();
    const std::size_t commandsBefore = line->commands + line->planted;
    const std::size_t lossesBefore = line->losses;
    HRESULT hr = E_FAIL;
    std::vector<std::string> held;
    if (walkCase.search) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      hr = database->SearchEvents(sfClearResults, CComVariant(), CComVariant(),
                                  walkCase.start ? Date(*walkCase.start) : CComVariant(), Date(0xF0000000u),
                                  VARIANT_FALSE, &ok);
      CComPtr<ICollection> results;
      database->get_SearchResults(&results);
      held = Held(results);
      if (hr != S_OK)
        FuzzCheck(ok == VARIANT_FALSE);
    } else {
      LONG count = 0;
      hr = database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count);
      ECollectingStatus status = csNotCollected;
      database->get_IsCollectingEvents(&status);
      CComPtr<ICollection> events;
      if (status == csCollected) {
        database->get_Events(&events);
        held = Held(events);
      } else {
        FuzzCheck(FAILED(hr) && count == 0);  // a failed read holds nothing
        hr = E_FAIL;
      }
    }
    Property(!line->overrun, kNoEnd);
    const bool succeeded = SUCCEEDED(hr);
    if (walkCase.mustComplete)
      Property(succeeded, kIncomplete);
    if (!succeeded)
      return line->commands;
    FuzzCheck(line->endsAt.has_value());
    CheckExact(held, *line, from, *line->endsAt, walkCase.start, walkCase.search);

    if (walkCase.bounded) {
      const std::size_t spent = line->commands + line->planted - commandsBefore;
      const std::size_t losses = line->losses - lossesBefore;
      Property(spent <= held.size() + kBoundConstant + kCostPerLoss * losses, kOverBound);
    }
  }
  return line->commands;
}

int FuzzRecordWalkUnder(const std::uint8_t* data, std::size_t size, const Reading& reading, const Plant& plant)
{
  if (size < 2)
    return 0;
  EventWalkCase walkCase;
  walkCase.search = (data[0] & 1) != 0;
  const std::size_t startIndex = data[0] >> 1;
  const std::size_t records = std::min<std::size_t>(data[1], size - 2);
  Record r{kFirstTime, 0};
  for (std::size_t i = 0; i < records; ++i) {
    const BYTE b = data[2 + i];
    const DWORD step = (b >> 2) & 7;
    switch (b & 3) {
    case 0:
      break;
    case 1:
      r.time += 1;
      break;
    case 2:
      r.time += 2 + step;
      break;
    default:
      r.time -= (step + 1) * 600;
      break;
    }
    r.id = static_cast<BYTE>(b >> 5);
    walkCase.records.push_back(r);
  }
  if (walkCase.search && startIndex != 127 && !walkCase.records.empty())
    walkCase.start = walkCase.records[startIndex % walkCase.records.size()].time;

  std::size_t faultAt = 0;
  std::size_t loggedAt = 0;
  std::vector<std::pair<LoggedEvent, std::pair<BYTE, BYTE>>> logged;  // with its seconds and ID step
  std::vector<bool> afterwards;
  for (std::size_t i = 2 + records; i + 1 < size; i += 2) {
    const BYTE a = data[i];
    const BYTE b = data[i + 1];
    if (TakeLossItem(walkCase.faults, walkCase.periodic, walkCase.every, faultAt, a, b))
      continue;
    if (((b >> 3) & 3) == 1) {
      loggedAt += a;
      const bool between = (b & 0x80) != 0;
      logged.push_back(
          {LoggedEvent{between ? 0 : loggedAt, {}}, {static_cast<BYTE>(b & 7), static_cast<BYTE>((b >> 5) & 3)}});
      afterwards.push_back(between);
    } else {
      walkCase.capacity = std::max<std::size_t>(walkCase.records.size(), 1) + a % 4;
    }
  }
  // Each event follows the newest record: those logged during the read first, then the others.
  Record newest = walkCase.records.empty() ? Record{kFirstTime, 0} : walkCase.records.back();
  for (bool later : {false, true})
    for (std::size_t i = 0; i < logged.size(); ++i)
      if (afterwards[i] == later) {
        const auto& [seconds, idStep] = logged[i].second;
        newest = Record{newest.time + seconds, static_cast<BYTE>((newest.id + idStep) & 7)};
        logged[i].first.record = newest;
        (later ? walkCase.between : walkCase.during).push_back(logged[i].first);
      }
  // It must finish unless a full log holds byte-identical records (a resume that finds two of
  // them cannot tell whether the first one left the log, and fails rather than guess).
  bool twins = false;
  if (walkCase.capacity) {
    std::vector<std::string> keys;
    for (const Record& record : walkCase.records)
      keys.push_back(KeyOf(record));
    for (const auto& event : logged)
      keys.push_back(KeyOf(event.first.record));
    std::sort(keys.begin(), keys.end());
    twins = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }
  walkCase.mustComplete = walkCase.bounded = walkCase.faults.empty() && walkCase.periodic.has_value() && !twins;
  CheckEventWalk(walkCase, reading, plant);
  return 0;
}

}  // namespace quarn::test::walk

int FuzzRecordWalk(const std::uint8_t* data, std::size_t size)
{
  UnderEach(EventReadingsHeld(), [&](const Reading& reading) { FuzzRecordWalkUnder(data, size, reading); });
  return 0;
}

// Fuzz entry: the user database's walks (collecting the users of a level range, a search by level
// range or by name) against the same line and a model of the reader's user database, while users
// are added and deleted. The model answers GetDatabaseInfo, SearchFirstUserByLevel,
// SearchNextUserByLevel, SearchUserAdvanced and GetValidPeriod as the commands describe them: the
// first of a list (SearchFirstUserByLevel, an advanced search with bit 7 of its mode) starts at
// the first user, the others go on behind the search's cursor, with their own criteria or the
// first request's (the reading); an advanced search finds users by card, by the beginning of
// their name or by level range; GetValidPeriod answers for the card it names, or with a zero card
// for the user a search answered last (which a restart forgets). Every input runs under each
// reading of RecordWalkModel.h but the time order.
//
// Two properties:
// - Exact: a read that succeeds holds every user of its list that the reader held from its start
//   to its end, maybe users of the list added or deleted meanwhile, and no other; each user held
//   was announced once, with its own valid period. A collection that fails holds nothing. Every
//   read ends, with a result or a failure, long before 40 commands a user (the line is cut
//   there, which ends any walk, and the input is a finding).
// - It finishes: on a line that loses one request in every m (m >= 50) of every kind, with no
//   other fault and no user deleted, the read succeeds within
//     commands <= n + d + 6 + 10 losses
//   commands on the line (the database information and the valid periods included), where n
//   counts the users held, d those of them with a valid period and losses the requests the line
//   lost: a loss costs the lost request and, for a reader that restarted, the ones it did not
//   answer while it booted (a second pause after each from the second), the search for the last
//   user's card, the user asked again with its valid period (each read tried twice), and once the
//   end proved.
//
// The input:
//   byte 0   bit 0: a search (else a collection); bit 1: a search by name (else by level range);
//            bits 2-4: the name searched for, "N" and that digit
//   byte 1   the level range: bit 7 every level (0-12 for a collection, 0-9 for a search), else
//            from bits 0-3 (modulo 10) up by bits 4-6, at most 9 (for a search at least 1: a
//            level range of 0 is none)
//   byte 2   the number of users (the list is cut short where the input ends)
//   a byte a user: bits 0-3 its level (modulo 10), bit 4 a valid period, bits 5-7 its name's digit
//   then items of two bytes [a][b], by bits 3-4 of b:
//   0  a fault as for the events (at most three; bit 7 counts the searches' requests only)
//   1  a user changed: after a commands (counted from the change before); b bit 7 the user at
//      index b bits 0-2 deleted, else a user added behind the last one, of level b bits 0-2 (a
//      valid period when odd) and name digit b bits 5-6
//   2  one loss in every 50 + a commands, of the kind in bits 0-2 (7: each kind in turn); bits
//      5-6 what a restart does to the cursors as for the events (the search by level goes back
//      to the first user, the advanced search as the reading says)
namespace quarn::test::walk {

int FuzzUserWalkUnder(const std::uint8_t* data, std::size_t size, const Reading& reading, const Plant& plant)
{
  if (size < 3)
    return 0;
  UseWalkClock();

  const bool search = (data[0] & 1) != 0;
  const bool byName = search && (data[0] & 2) != 0;
  const std::string name = "N" + std::to_string((data[0] >> 2) & 7);
  BYTE low = 0, high = search ? 9 : 12;
  if (!(data[1] & 0x80)) {
    low = static_cast<BYTE>((data[1] & 0x0F) % 10);
    high = static_cast<BYTE>(std::min(9, low + ((data[1] >> 4) & 7)));
  }
  if (search && !byName && high == 0)
    high = 1;  // a level range of 0 is no range
  const std::size_t count = std::min<std::size_t>(data[2], size - 3);
  auto line = std::make_unique<ModelLine>();
  line->reader.Read(reading);
  line->plantedPerLoss = plant.costPerLoss;
  ModelUsers& model = line->reader.users;
  for (std::size_t i = 0; i < count; ++i) {
    const BYTE b = data[3 + i];
    model.users.push_back(ModelLine::NewUser(line->nextCard++, static_cast<BYTE>((b & 0x0F) % 10),
                                             static_cast<BYTE>(b >> 5), (b & 0x10) != 0));
  }
  std::size_t faultAt = 0;
  std::size_t changeAt = 0;
  bool removals = false;
  std::deque<UserChange> changes;
  for (std::size_t i = 3 + count; i + 1 < size; i += 2) {
    const BYTE a = data[i];
    const BYTE b = data[i + 1];
    if (TakeLossItem(line->faults, line->periodic, line->every, faultAt, a, b) || ((b >> 3) & 3) != 1)
      continue;
    changeAt += a;
    const bool remove = (b & 0x80) != 0;
    removals = removals || remove;
    changes.push_back(UserChange{changeAt, remove, static_cast<std::size_t>(b & 7), static_cast<BYTE>(b & 7),
                                 static_cast<BYTE>((b >> 5) & 3), (b & 1) != 0});
  }
  const bool mustFinish = line->faults.empty() && line->periodic.has_value() && !removals;
  auto matches = [&](const ModelUser& u) {
    return byName ? u.name.rfind(name, 0) == 0 : u.level >= low && u.level <= high;
  };
  std::map<std::uint64_t, ModelUser> ever;  // every user the reader held, by card
  std::set<std::uint64_t> throughout;       // those it held from the start to the end
  for (const ModelUser& u : model.users) {
    ever[u.card] = u;
    throughout.insert(u.card);
  }

  UserReaderObject readerObject;
  CComPtr<IUserDatabase> database = BoundDatabase<CUserDatabase, IUserDatabase>(*line, readerObject);

  const std::size_t commandsBefore = line->commands;
  const std::size_t lossesBefore = line->losses;
  line->StartRun({});
  // Far beyond any read that ends (a few requests a user, a few more a loss or change).
  line->commandLimit = 40 * (count + changes.size() + 16);
  line->changing = std::move(changes);
  HRESULT hr = E_FAIL;
  CComPtr<ICollection> held;
  if (search) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    CComVariant range;
    if (!byName) {
      range.vt = VT_I4;
      range.lVal = static_cast<LONG>(high) << 8 | low;
    }
    const std::u16string text(name.begin(), name.end());
    hr = database->SearchUsers(sfClearResults, byName ? CComVariant(text.c_str()) : CComVariant(), range, CComVariant(),
                               CComVariant(), VARIANT_FALSE, &ok);
    FuzzCheck((hr == S_OK) == (ok == VARIANT_TRUE));
    database->get_SearchResults(&held);
  } else {
    LONG read = 0;
    hr = database->CollectUsers(VARIANT_FALSE, static_cast<EUserLevel>(low), static_cast<EUserLevel>(high),
                                VARIANT_FALSE, &read);
    ECollectingStatus status = csNotCollected;
    database->get_IsCollectingUsers(&status);
    if (status == csCollected) {
      database->get_Users(&held);
    } else {
      FuzzCheck(FAILED(hr));  // a collection that is not complete is a failure
      hr = E_FAIL;
    }
  }
  const bool succeeded = SUCCEEDED(hr);
  Property(!line->overrun, kNoEnd);
  if (mustFinish)
    Property(succeeded, kIncomplete);
  if (!succeeded)
    return 0;

  // What the reader held meanwhile: the users added, and those it held throughout.
  for (const ModelUser& u : line->added)
    ever.emplace(u.card, u);
  for (auto it = throughout.begin(); it != throughout.end();)
    it = std::any_of(model.users.begin(), model.users.end(), [&](const ModelUser& u) { return u.card == *it; })
             ? std::next(it)
             : throughout.erase(it);
  std::set<std::uint64_t> got;
  std::size_t dated = 0;
  CComVariant item;
  for (HRESULT step = held ? held->get_FirstItem(&item) : S_FALSE; step == S_OK; step = held->get_NextItem(&item)) {
    CComPtr<IUser> user;
    FuzzCheck(item.vt == VT_DISPATCH &&
              SUCCEEDED(item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&user))));
    const std::uint64_t card = UserReaderObject::CardOf(user);
    const auto known = ever.find(card);
    FuzzCheck(known != ever.end() && matches(known->second));  // a user of the list
    FuzzCheck(got.insert(card).second);
    FuzzCheck(readerObject.found[card] == 1);  // announced once
    DATE end = 0;
    user->get_EndDate(&end);
    const bool deleted = std::none_of(model.users.begin(), model.users.end(),
                                      [&](const ModelUser& u) { return u.card == card; });
    if (known->second.dated) {
      ++dated;
      // Its own valid period; a user deleted after its record was read may have none.
      FuzzCheck(std::fabs(end - (36526.0 + known->second.End() / 86400.0)) < 1e-6 || (deleted && end == 0));
    } else {
      FuzzCheck(end == 0);
    }
  }
  std::size_t announced = 0;
  for (const auto& [card, times] : readerObject.found)
    announced += static_cast<std::size_t>(times);
  FuzzCheck(announced == got.size());
  for (std::uint64_t card : throughout)
    FuzzCheck(!matches(ever[card]) || got.count(card) != 0);  // every user held throughout

  if (mustFinish) {
    const std::size_t losses = line->losses - lossesBefore;
    Property(line->commands + line->planted - commandsBefore <= got.size() + dated + 6 + kCostPerLoss * losses,
             kOverBound);
  }
  return 0;
}

}  // namespace quarn::test::walk

int FuzzUserWalk(const std::uint8_t* data, std::size_t size)
{
  UnderEach(UserReadingsHeld(), [&](const Reading& reading) { FuzzUserWalkUnder(data, size, reading); });
  return 0;
}
