// The user side of a simulated reader: the database information, adding, finding, listing,
// searching and deleting users, their valid periods, and erasing the database.
#include "SimReader.h"

#include "SimProtocol.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace quarn::sim {

namespace {

// Serves the user requests of a simulated reader. A handler that takes a payload checks its shape
// before it changes the table, then puts either a result code or answer data into the outcome. The
// searches by level and the advanced search keep separate runs, yet both draw their next match
// through AnswerNextUser, which moves the run's place. A record that is answered goes through
// AnswerUser, which remembers its card so that a later valid period request can ask for it with a
// zero card. Both ways of erasing reset the runs, whose places may be indexes into the table.
constexpr BYTE kResultNotFound = 0x01;  // nothing (more) found; on AddUser: the database is full
constexpr BYTE kResultMalformed = 0x02;

// The bytes come least significant first, so the loop starts at the last one: 01 02 00 00 00 gives
// 0x0201, or 513. The range is not checked here; callers make sure that five bytes exist from `at`
// on.
std::uint64_t ReadCardID(const std::vector<BYTE>& bytes, std::size_t at)
{
  std::uint64_t id = 0;
  for (int i = 4; i >= 0; --i)
    id = id << 8 | bytes[at + static_cast<std::size_t>(i)];
  return id;
}

DWORD ReadU32LE(const std::vector<BYTE>& bytes, std::size_t at)
{
  // Each byte is widened to DWORD before its shift: a plain BYTE would become a signed int, and a
  // shift by 24 could reach its sign bit.
  return static_cast<DWORD>(bytes[at]) | static_cast<DWORD>(bytes[at + 1]) << 8 |
         static_cast<DWORD>(bytes[at + 2]) << 16 | static_cast<DWORD>(bytes[at + 3]) << 24;
}

void PutU32LE(std::vector<BYTE>& bytes, DWORD value)
{
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// Choice: a name search finds the names that contain the text, ignoring ASCII case.
bool NameMatches(const std::string& name, const std::string& text)
{
  auto lower = [](std::string s) {
    // tolower is undefined for negative values other than EOF, so each char goes in as unsigned
    // char; code page bytes above 0x7F are negative where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  return lower(name).find(lower(text)) != std::string::npos;
}

// [0][low level][high level] of the searches by level.
SimUserCriteria LevelCriteria(const std::vector<BYTE>& p)
{
  // Callers guarantee three bytes. The bounds are copied into the returned function, so it can
  // outlive the payload. Both bounds are inclusive, and a low above the high matches nobody.
  const BYTE low = p[1];
  const BYTE high = p[2];
  return [low, high](const SimUser& user) { return user.level >= low && user.level <= high; };
}

// [mode] then, with mode 0x02, [name length][name]; else with 0x04 [low level][high level];
// else [card ID: 5][card type]. Null when malformed.
std::optional<SimUserCriteria> AdvancedCriteria(const std::vector<BYTE>& p)
{
  if (p.empty())
    return std::nullopt;
  const BYTE mode = p[0];
  // Bit 0x02 wins when 0x04 is set as well. The length must fit exactly: 82 03 'A' 'n' 'n' has 2 +
  // 3 bytes and passes. Bit 0x80 is left to OnSearchUserAdvanced.
  if (mode & 0x02) {
    if (p.size() < 2 || p.size() != 2u + p[1])
      return std::nullopt;
    std::string name(p.begin() + 2, p.end());
    return SimUserCriteria([name](const SimUser& user) { return NameMatches(user.name, name); });
  }
  if (mode & 0x04) {
    if (p.size() != 3)
      return std::nullopt;
    return LevelCriteria(p);
  }
  if (p.size() != 7)
    return std::nullopt;
  const std::uint64_t cardID = ReadCardID(p, 1);
  const BYTE cardType = p[6] & 0x0F;
  return SimUserCriteria(
      [cardID, cardType](const SimUser& user) { return user.cardID == cardID && user.cardType == cardType; });
}

}  // namespace

// The 40-bit ID and the 4-bit type pack into 44 bits: card 12000000 of type 0 gives 192000000. The
// index in the second half keeps equal cards in table order. In stored order the index itself is
// the key, so keys rise with it, which AnswerNextUser relies on.
SimSearchRun::Key SimUserTable::KeyOf(std::size_t i, SimReadings::Order order) const
{
  if (order == SimReadings::Order::Sorted)
    return {users[i].cardID << 4 | (users[i].cardType & 0x0F), i};
  return {i, 0};
}

std::vector<BYTE> SimUserTable::Record(const SimUser& user) const
{
  std::vector<BYTE> data;
  if (configuration & kSimUserID) {
    // The record carries only a flag for the valid period; the dates themselves are fetched
    // through OnGetValidPeriod.
    data.push_back(static_cast<BYTE>((user.group & 0x0F) | (user.HasValidPeriod() ? 0x80 : 0)));
    for (int i = 0; i < 5; ++i)
      data.push_back(static_cast<BYTE>(user.cardID >> (8 * i)));
    data.push_back(LevelTypeByte(user.level, user.cardType));
  }
  if (configuration & kSimUserPin) {
    if (user.pin < 0) {
      data.push_back(0xFF);
      data.push_back(0xFF);
    } else {
      const DWORD pin = static_cast<DWORD>(user.pin);
      // The tries take the low two bits and the 14-bit PIN the rest, low byte first: PIN 1234 with
      // 3 tries is 0x134B, sent as 4B 13.
      data.push_back(static_cast<BYTE>((pin << 2) | (user.pinTries & 3)));
      data.push_back(static_cast<BYTE>(pin >> 6));
    }
  }
  if (configuration & kSimUserName) {
    data.push_back(static_cast<BYTE>(user.name.size()));
    data.insert(data.end(), user.name.begin(), user.name.end());
  }
  return data;
}

// The count rises before it is compared, so a deleteAt of 0 does not match. Handlers call this
// after the payload check and before the search: malformed requests do not count, and the search
// sees the shortened table. The number removed is held between 0 and the table's size, so 5 out of
// 3 users just empties it.
void SimUserTable::OnSearch()
{
  if (++searches == deleteAt)
    users.resize(users.size() - std::min(users.size(), static_cast<std::size_t>(std::max(deleteCount, 0))));
}

// The result points into the users vector, so it must not be kept across adding or removing users.
SimUser* SimUserTable::Find(std::uint64_t cardID, BYTE cardType)
{
  for (SimUser& user : users)
    if (user.cardID == cardID && user.cardType == cardType)
      return &user;
  return nullptr;
}

// The card is remembered by value, not by pointer, so deleting the user later leaves nothing
// dangling; OnGetValidPeriod then finds nobody.
void CSimReader::AnswerUser(const SimUser& user, Outcome& outcome)
{
  outcome.data = users.Record(user);
  users.hasLast = true;
  users.lastCardID = user.cardID;
  users.lastCardType = user.cardType;
}

void CSimReader::OnGetDatabaseInfo(const SimRequest&, Outcome& outcome)
{
  // [reserved 0][configuration][capacity: u16][count: u16]
  const auto count = static_cast<WORD>(users.users.size());
  // Both numbers go low byte first: a capacity of 600 is 0x0258, sent as 58 02.
  outcome.data = {0,
                  users.configuration,
                  static_cast<BYTE>(users.capacity),
                  static_cast<BYTE>(users.capacity >> 8),
                  static_cast<BYTE>(count),
                  static_cast<BYTE>(count >> 8)};
}

void CSimReader::OnSearchUserByID(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 7) {
    outcome.result = kResultMalformed;
    return;
  }
  // Byte 0 is not looked at, and the upper half of the type byte is masked off. This lookup
  // neither counts as a search nor moves a run.
  const SimUser* user = users.Find(ReadCardID(request.payload, 1), request.payload[6] & 0x0F);
  if (!user) {
    outcome.result = kResultNotFound;
    return;
  }
  AnswerUser(*user, outcome);
}

void CSimReader::OnSearchFirstUserByLevel(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 3) {
    outcome.result = kResultMalformed;
    return;
  }
  users.OnSearch();
  // Starting clears the run's place, so the path shared with "find next" begins at the first user.
  users.levelRun.Start(request.payload);
  AnswerNextUser(users.levelRun, LevelCriteria(request.payload), outcome);
}

void CSimReader::OnSearchNextUserByLevel(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 3) {
    outcome.result = kResultMalformed;
    return;
  }
  users.OnSearch();
  // With its own criteria a request needs no first one: a fresh run has no place, so it begins at
  // the first user. Otherwise the payload kept by the run is used, whose length was checked when
  // it started.
  if (readings.findNext == SimReadings::FindNext::OwnCriteria)
    AnswerNextUser(users.levelRun, LevelCriteria(request.payload), outcome);
  else if (users.levelRun.started)
    AnswerNextUser(users.levelRun, LevelCriteria(users.levelRun.first), outcome);
  else
    outcome.result = kResultNotFound;
}

void CSimReader::OnSearchUserAdvanced(const SimRequest& request, Outcome& outcome)
{
  std::optional<SimUserCriteria> criteria = AdvancedCriteria(request.payload);
  if (!criteria) {
    outcome.result = kResultMalformed;
    return;
  }
  users.OnSearch();
  // An empty payload has been refused above, so the mode byte exists.
  if (request.payload[0] & 0x80) {
    users.advancedRun.Start(request.payload);
  } else if (readings.findNext == SimReadings::FindNext::FirstCriteria) {
    if (!users.advancedRun.started) {
      outcome.result = kResultNotFound;
      return;
    }
    // The request's own criteria had to be well formed, but are now replaced by those of the
    // stored payload, which parsed when the run started.
    criteria = AdvancedCriteria(users.advancedRun.first);
  }
  AnswerNextUser(users.advancedRun, *criteria, outcome);
}

void CSimReader::AnswerNextUser(SimSearchRun& run, const SimUserCriteria& matches, Outcome& outcome)
{
  const SimReadings::Order order = readings.order;
  const bool stored = order == SimReadings::Order::Stored;
  // In the table's order the keys are the places: the run looks on from behind its place.
  const std::size_t from = stored && run.after ? static_cast<std::size_t>(run.after->first + 1) : 0;
  // A place of {4, 0} in stored order starts the look at index 5, and the first match ends it. A
  // sorted run has to look through the whole table for the smallest key behind its place.
  const std::optional<std::size_t> next = run.Next(
      users.users.size(), from, stored, [&](std::size_t i) { return users.KeyOf(i, order); },
      [&](std::size_t i) { return matches(users.users[i]); });
  if (!next) {
    outcome.result = kResultNotFound;
    return;
  }
  AnswerUser(users.users[*next], outcome);
}

void CSimReader::OnAddUser(const SimRequest& request, Outcome& outcome)
{
  const std::vector<BYTE>& p = request.payload;
  // The fields are gathered in a separate user, so a malformed payload leaves the table as it was.
  SimUser user;
  std::size_t at = 0;
  if (users.configuration & kSimUserID) {
    if (p.size() < at + 7) {
      outcome.result = kResultMalformed;
      return;
    }
    user.group = p[at] & 0x0F;
    user.cardID = ReadCardID(p, at + 1);
    user.cardType = p[at + 6] & 0x0F;
    user.level = p[at + 6] >> 4;
    at += 7;
  }
  if (users.configuration & kSimUserPin) {
    if (p.size() < at + 2) {
      outcome.result = kResultMalformed;
      return;
    }
    if (p[at] == 0xFF && p[at + 1] == 0xFF) {
      user.pin = -1;
    } else {
      // Undoes the packing of Record: 4B 13 gives 18 + (19 << 6) = 1234, with 3 tries.
      user.pin = (p[at] >> 2) | (p[at + 1] << 6);
      user.pinTries = p[at] & 3;
    }
    at += 2;
  }
  if (users.configuration & kSimUserName) {
    // The first test makes sure the length byte exists before the second one reads it.
    if (p.size() < at + 1 || p.size() < at + 1 + p[at]) {
      outcome.result = kResultMalformed;
      return;
    }
    user.name.assign(p.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     p.begin() + static_cast<std::ptrdiff_t>(at + 1 + p[at]));
    at += 1u + p[at];
  }
  if (at != p.size()) {
    outcome.result = kResultMalformed;
    return;
  }
  // This comes before the capacity check, so a full database still takes changes to a card it
  // knows.
  if (SimUser* existing = users.Find(user.cardID, user.cardType)) {
    // Choice: a user added again is replaced in place and keeps its valid period.
    user.start = existing->start;
    user.end = existing->end;
    *existing = user;
    return;
  }
  if (users.users.size() >= users.capacity) {
    outcome.result = kResultNotFound;  // the database is full
    return;
  }
  users.users.push_back(user);
}

void CSimReader::OnDeleteUser(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 7) {
    outcome.result = kResultMalformed;
    return;
  }
  const std::uint64_t cardID = ReadCardID(request.payload, 1);
  const BYTE cardType = request.payload[6] & 0x0F;
  // Erasing needs an iterator, hence no call of Find. The runs keep their places: one in stored
  // order goes on from its index, a sorted one from its card key.
  auto it = std::find_if(users.users.begin(), users.users.end(),
                         [&](const SimUser& u) { return u.cardID == cardID && u.cardType == cardType; });
  if (it == users.users.end()) {
    outcome.result = kResultNotFound;
    return;
  }
  users.users.erase(it);
}

void CSimReader::OnGetValidPeriod(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 7) {
    outcome.result = kResultMalformed;
    return;
  }
  std::uint64_t cardID = ReadCardID(request.payload, 1);
  BYTE cardType = request.payload[6] & 0x0F;
  // The whole type byte must be zero here, not just the half that holds the type.
  if (cardID == 0 && request.payload[6] == 0) {
    // A zero card asks for the record answered last.
    if (!users.hasLast) {
      outcome.result = kResultNotFound;
      return;
    }
    cardID = users.lastCardID;
    cardType = users.lastCardType;
  }
  const SimUser* user = users.Find(cardID, cardType);
  if (!user) {
    outcome.result = kResultNotFound;
    return;
  }
  PutU32LE(outcome.data, user->start);
  PutU32LE(outcome.data, user->end);
}

void CSimReader::OnSetValidPeriod(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 15) {
    outcome.result = kResultMalformed;
    return;
  }
  SimUser* user = users.Find(ReadCardID(request.payload, 1), request.payload[6] & 0x0F);
  if (!user) {
    outcome.result = kResultNotFound;
    return;
  }
  // The two dates follow the 7-byte card part, the start in bytes 7 to 10 and the end in bytes 11
  // to 14.
  user->start = ReadU32LE(request.payload, 7);
  user->end = ReadU32LE(request.payload, 11);
}

void CSimReader::OnEraseUserDatabase(const SimRequest&, Outcome&)
{
  // The configuration, the capacity and the count of searches stay as they are.
  users.users.clear();
  users.levelRun = SimSearchRun{};
  users.advancedRun = SimSearchRun{};
  users.hasLast = false;
}

void CSimReader::OnErase(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 1 || request.payload[0] != 3) {
    outcome.result = kResultMalformed;  // choice: only option 3 (expired users) is known
    return;
  }
  const DWORD now = ClockSeconds();
  // A user whose end equals now stays. The test against 0 is needed because 0, which means no
  // date, would otherwise lie before now.
  std::erase_if(users.users, [now](const SimUser& u) { return u.end != 0 && u.end != 0xFFFFFFFF && u.end < now; });
  users.levelRun = SimSearchRun{};
  users.advancedRun = SimSearchRun{};
}

}  // namespace quarn::sim
