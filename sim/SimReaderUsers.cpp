// The user side of a simulated reader: the database information, adding, finding, listing,
// searching and deleting users, their valid periods, and erasing the database.
#include "SimReader.h"

#include "SimProtocol.h"

#include <algorithm>
#include <cctype>

namespace quarn::sim {

namespace {

constexpr BYTE kResultNotFound = 0x01;  // nothing (more) found; on AddUser: the database is full
constexpr BYTE kResultMalformed = 0x02;

std::uint64_t ReadCardID(const std::vector<BYTE>& bytes, std::size_t at)
{
  std::uint64_t id = 0;
  for (int i = 4; i >= 0; --i)
    id = id << 8 | bytes[at + static_cast<std::size_t>(i)];
  return id;
}

DWORD ReadU32LE(const std::vector<BYTE>& bytes, std::size_t at)
{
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
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  return lower(name).find(lower(text)) != std::string::npos;
}

}  // namespace

std::vector<BYTE> SimUserTable::Record(const SimUser& user) const
{
  std::vector<BYTE> data;
  if (configuration & kSimUserID) {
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

SimUser* SimUserTable::Find(std::uint64_t cardID, BYTE cardType)
{
  for (SimUser& user : users)
    if (user.cardID == cardID && user.cardType == cardType)
      return &user;
  return nullptr;
}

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
  const SimUser* user = users.Find(ReadCardID(request.payload, 1), request.payload[6] & 0x0F);
  if (!user) {
    outcome.result = kResultNotFound;
    return;
  }
  AnswerUser(*user, outcome);
}

void CSimReader::OnSearchFirstUserByLevel(const SimRequest& request, Outcome& outcome)
{
  users.levelCursor = 0;
  OnSearchNextUserByLevel(request, outcome);
}

void CSimReader::OnSearchNextUserByLevel(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 3) {
    outcome.result = kResultMalformed;
    return;
  }
  const BYTE low = request.payload[1];
  const BYTE high = request.payload[2];
  while (users.levelCursor < users.users.size()) {
    const SimUser& user = users.users[users.levelCursor++];
    if (user.level >= low && user.level <= high) {
      AnswerUser(user, outcome);
      return;
    }
  }
  outcome.result = kResultNotFound;
}

void CSimReader::OnSearchUserAdvanced(const SimRequest& request, Outcome& outcome)
{
  const std::vector<BYTE>& p = request.payload;
  if (p.empty()) {
    outcome.result = kResultMalformed;
    return;
  }
  const BYTE mode = p[0];
  std::string name;
  BYTE low = 0, high = 0;
  std::uint64_t cardID = 0;
  BYTE cardType = 0;
  if (mode & 0x02) {
    if (p.size() < 2 || p.size() != 2u + p[1]) {
      outcome.result = kResultMalformed;
      return;
    }
    name.assign(p.begin() + 2, p.end());
  } else if (mode & 0x04) {
    if (p.size() != 3) {
      outcome.result = kResultMalformed;
      return;
    }
    low = p[1];
    high = p[2];
  } else {
    if (p.size() != 7) {
      outcome.result = kResultMalformed;
      return;
    }
    cardID = ReadCardID(p, 1);
    cardType = p[6] & 0x0F;
  }
  if (mode & 0x80)
    users.advancedCursor = 0;
  while (users.advancedCursor < users.users.size()) {
    const SimUser& user = users.users[users.advancedCursor++];
    const bool match = (mode & 0x02)   ? NameMatches(user.name, name)
                       : (mode & 0x04) ? user.level >= low && user.level <= high
                                       : user.cardID == cardID && user.cardType == cardType;
    if (match) {
      AnswerUser(user, outcome);
      return;
    }
  }
  outcome.result = kResultNotFound;
}

void CSimReader::OnAddUser(const SimRequest& request, Outcome& outcome)
{
  const std::vector<BYTE>& p = request.payload;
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
      user.pin = (p[at] >> 2) | (p[at + 1] << 6);
      user.pinTries = p[at] & 3;
    }
    at += 2;
  }
  if (users.configuration & kSimUserName) {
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
  user->start = ReadU32LE(request.payload, 7);
  user->end = ReadU32LE(request.payload, 11);
}

void CSimReader::OnEraseUserDatabase(const SimRequest&, Outcome&)
{
  users.users.clear();
  users.levelCursor = 0;
  users.advancedCursor = 0;
  users.hasLast = false;
}

void CSimReader::OnErase(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 1 || request.payload[0] != 3) {
    outcome.result = kResultMalformed;  // choice: only option 3 (expired users) is known
    return;
  }
  const DWORD now = ClockSeconds();
  std::erase_if(users.users, [now](const SimUser& u) { return u.end != 0 && u.end != 0xFFFFFFFF && u.end < now; });
  users.levelCursor = 0;
  users.advancedCursor = 0;
}

}  // namespace quarn::sim
