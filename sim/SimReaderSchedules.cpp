// The schedules side of a simulated reader: time schemes, user groups and holidays.
//
// Result bytes, as the readers' documentation leaves some of them open (choices):
//   time schemes  1 no such scheme / ID out of range, 2 invalid day, 3 sixteen schemes
//                 already defined, 4 the file system keeps no time schemes;
//   user groups   1 invalid or unknown group, 2 sixteen groups already defined (create) or
//                 the group still has users (remove), 3 invalid time scheme ID;
//   holidays      1 list full (write) or no further holiday (read), 2 invalid holiday
//                 (start not before end, description of 25 bytes or more), 3 a start before
//                 the start of the last holiday stored.
// A malformed payload is answered with result 1.
#include "SimReader.h"

namespace quarn::sim {

namespace {

// Serves the commands that create, read and remove time schemes, user groups and holidays, all
// kept in the reader's shared schedules object. Schemes and groups live in fixed slots whose index
// is their ID, with a flag marking the slots in use, while holidays form a list that grows at its
// end. Handlers validate the request and return early with a result byte, so a refused create,
// write or remove changes nothing. Reading groups or holidays one after another relies on cursors
// that persist between requests, so those answers depend on earlier commands.
constexpr BYTE kNoSuchItem = 1;
constexpr BYTE kInvalidDay = 2;
constexpr BYTE kAllSchemesDefined = 3;
constexpr BYTE kNoTimeSchemes = 4;
// The same number has different meanings in different commands, so a result byte can only be read
// together with the command it answers.
constexpr BYTE kAllGroupsDefined = 2;
constexpr BYTE kGroupNotEmpty = 2;
constexpr BYTE kInvalidTimeScheme = 3;
constexpr BYTE kHolidayInvalid = 2;
constexpr BYTE kHolidayOutOfOrder = 3;
constexpr BYTE kHolidayStoreNotReady = 4;
constexpr BYTE kDescriptionDay = 0xFF;
constexpr std::size_t kDescriptionField = 21;
constexpr std::size_t kHolidayField = 25;

// Least significant byte first: 10 27 00 00 gives 0x2710, or 10000. The caller must have checked
// that four bytes are present. Widening before the shift keeps a top byte of 0x80 or more out of
// the sign bit of an int.
DWORD ReadU32(const std::vector<BYTE>& bytes, std::size_t at)
{
  return static_cast<DWORD>(bytes[at]) | static_cast<DWORD>(bytes[at + 1]) << 8 |
         static_cast<DWORD>(bytes[at + 2]) << 16 | static_cast<DWORD>(bytes[at + 3]) << 24;
}

void PutU32(std::vector<BYTE>& bytes, DWORD value)
{
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// Bytes from `at` up to the first zero byte or the end of the field.
std::string Text(const std::vector<BYTE>& bytes, std::size_t at, std::size_t field)
{
  std::string text;
  for (std::size_t i = at; i < bytes.size() && i < at + field && bytes[i] != 0; ++i)
    text.push_back(static_cast<char>(bytes[i]));
  return text;
}

// Always appends exactly `field` bytes, cutting a longer text and padding a shorter one with
// zeros. A text that fills the field has no terminating zero, which Text accepts because it also
// stops at the field's end.
void PutField(std::vector<BYTE>& bytes, const std::string& text, std::size_t field)
{
  for (std::size_t i = 0; i < field; ++i)
    bytes.push_back(i < text.size() ? static_cast<BYTE>(text[i]) : 0);
}

// The record is 28 bytes long: three single bytes, four for the code and 21 for the description.
std::vector<BYTE> GroupRecord(BYTE id, const SimUserGroup& group)
{
  std::vector<BYTE> data{id, group.flags, group.timeScheme};
  PutU32(data, group.code);
  PutField(data, group.description, kDescriptionField);
  return data;
}

}  // namespace

// ---- time schemes: [0][ID][day] ...

void CSimReader::OnCreateTimeScheme(const SimRequest& request, Outcome& outcome)
{
  const std::vector<BYTE>& p = request.payload;
  if (!schedules.timeSchemesSupported) {
    outcome.result = kNoTimeSchemes;
    return;
  }
  if (p.size() < 3) {
    outcome.result = kNoSuchItem;
    return;
  }
  BYTE id = p[1];
  const BYTE day = p[2];
  // This marker has to be recognised before the weekday range check, which would otherwise reject
  // 0xFF as an invalid day.
  if (day == kDescriptionDay) {
    if (p.size() != 3 + 4 + kDescriptionField) {
      outcome.result = kNoSuchItem;
      return;
    }
    // An ID of 0xFF asks for the lowest free slot, and the reply tells the caller which one was
    // taken. This works only in the description request; in a day request 0xFF is simply out of
    // range, so a scheme must be defined before its days are sent.
    if (id == 0xFF) {
      id = 0;
      while (id < schedules.timeSchemes.size() && schedules.timeSchemes[id].defined)
        ++id;
      if (id == schedules.timeSchemes.size()) {
        outcome.result = kAllSchemesDefined;
        return;
      }
    } else if (id >= schedules.timeSchemes.size()) {
      outcome.result = kNoSuchItem;
      return;
    }
    SimTimeScheme& scheme = schedules.timeSchemes[id];
    // Clear also resets the defined flag, so the flag is set afterwards. Rewriting a scheme that
    // already exists replaces its code and description but keeps its periods.
    if (!scheme.defined)
      scheme.Clear();  // a new scheme starts without periods
    scheme.defined = true;
    scheme.code = ReadU32(p, 3);
    scheme.description = Text(p, 7, kDescriptionField);
    outcome.data = {id};
    return;
  }
  if (day > 6) {
    outcome.result = kInvalidDay;
    return;
  }
  if (p.size() != 3 + 12 || id >= schedules.timeSchemes.size() || !schedules.timeSchemes[id].defined) {
    outcome.result = kNoSuchItem;
    return;
  }
  // Six little-endian words, the start and last minute of three periods: E0 01 becomes 480, which
  // is 08:00. The whole day is replaced, so unused periods must be sent as well.
  for (std::size_t i = 0; i < 6; ++i)
    schedules.timeSchemes[id].days[day][i] = static_cast<WORD>(p[3 + 2 * i] | p[4 + 2 * i] << 8);
  outcome.data = {id, day};
}

void CSimReader::OnRemoveTimeScheme(const SimRequest& request, Outcome& outcome)
{
  const std::vector<BYTE>& p = request.payload;
  if (!schedules.timeSchemesSupported) {
    outcome.result = kNoTimeSchemes;
    return;
  }
  if (p.size() != 2 || p[1] >= schedules.timeSchemes.size() || !schedules.timeSchemes[p[1]].defined) {
    outcome.result = kNoSuchItem;
    return;
  }
  // Clearing frees the slot for the next automatic assignment and sets its periods back to unused.
  schedules.timeSchemes[p[1]].Clear();
}

void CSimReader::OnGetTimeScheme(const SimRequest& request, Outcome& outcome)
{
  const std::vector<BYTE>& p = request.payload;
  if (!schedules.timeSchemesSupported) {
    outcome.result = kNoTimeSchemes;
    return;
  }
  if (p.size() != 3 || p[1] >= schedules.timeSchemes.size() || !schedules.timeSchemes[p[1]].defined) {
    outcome.result = kNoSuchItem;
    return;
  }
  const BYTE id = p[1];
  const BYTE day = p[2];
  const SimTimeScheme& scheme = schedules.timeSchemes[id];
  if (day == kDescriptionDay) {
    outcome.data = {id, kDescriptionDay};
    PutU32(outcome.data, scheme.code);
    PutField(outcome.data, scheme.description, kDescriptionField);
    return;
  }
  if (day > 6) {
    outcome.result = kInvalidDay;
    return;
  }
  outcome.data = {id, day};
  // Sends the words in the order and byte layout that the create command takes them, so a day that
  // is read can be written back unchanged.
  for (WORD minutes : scheme.days[day]) {
    outcome.data.push_back(static_cast<BYTE>(minutes));
    outcome.data.push_back(static_cast<BYTE>(minutes >> 8));
  }
}

// ---- user groups

void CSimReader::OnCreateUserGroup(const SimRequest& request, Outcome& outcome)
{
  // [0][ID][flags][time scheme][code: u32][description: 21]
  const std::vector<BYTE>& p = request.payload;
  if (p.size() != 8 + kDescriptionField) {
    outcome.result = kNoSuchItem;
    return;
  }
  BYTE id = p[1];
  // As with time schemes, 0xFF picks the lowest free slot. An explicit ID may name a group in use,
  // whose fields are then all overwritten.
  if (id == 0xFF) {
    id = 0;
    while (id < schedules.userGroups.size() && schedules.userGroups[id].defined)
      ++id;
    if (id == schedules.userGroups.size()) {
      outcome.result = kAllGroupsDefined;
      return;
    }
  } else if (id >= schedules.userGroups.size()) {
    outcome.result = kNoSuchItem;
    return;
  }
  // Only the range is checked, so a group may refer to a scheme that is not defined yet.
  if (p[3] >= schedules.timeSchemes.size()) {
    outcome.result = kInvalidTimeScheme;
    return;
  }
  SimUserGroup& group = schedules.userGroups[id];
  group.defined = true;
  group.flags = p[2];
  group.timeScheme = p[3];
  group.code = ReadU32(p, 4);
  group.description = Text(p, 8, kDescriptionField);
  outcome.data = {id};
}

void CSimReader::OnRemoveUserGroup(const SimRequest& request, Outcome& outcome)
{
  const std::vector<BYTE>& p = request.payload;
  if (p.size() != 2 || p[1] >= schedules.userGroups.size() || !schedules.userGroups[p[1]].defined) {
    outcome.result = kNoSuchItem;
    return;
  }
  // Users refer to their group by ID. Refusing while one still does keeps a user from pointing at
  // an empty slot, or at an unrelated group that later reuses the ID.
  for (const SimUser& user : users.users)
    if (user.group == p[1]) {
      outcome.result = kGroupNotEmpty;
      return;
    }
  schedules.userGroups[p[1]] = SimUserGroup{};
}

void CSimReader::OnGetUserGroup(const SimRequest& request, Outcome& outcome)
{
  // [mode] then [ID] when mode & 1: 0x80 first, 0 next, 1 the group with this ID.
  const std::vector<BYTE>& p = request.payload;
  if (p.empty() || ((p[0] & 1) && p.size() < 2)) {
    outcome.result = kNoSuchItem;
    return;
  }
  std::size_t id = 0;
  // Bit 0 takes precedence over 0x80, and a lookup by ID leaves the cursor where it was.
  if (p[0] & 1) {
    id = p[1];
    if (id >= schedules.userGroups.size() || !schedules.userGroups[id].defined) {
      outcome.result = kNoSuchItem;
      return;
    }
  } else {
    // The cursor is a slot number, so gaps are skipped. With groups 0 and 3 defined, mode 0x80
    // answers 0 and sets the cursor to 1, mode 0 then answers 3 and sets it to 4, and the next
    // request runs to 16 and gets result 1. Further requests for the next group fail until 0x80
    // starts over.
    id = (p[0] & 0x80) ? 0 : schedules.groupCursor;
    while (id < schedules.userGroups.size() && !schedules.userGroups[id].defined)
      ++id;
    if (id >= schedules.userGroups.size()) {
      schedules.groupCursor = id;
      outcome.result = kNoSuchItem;
      return;
    }
    schedules.groupCursor = id + 1;
  }
  outcome.data = GroupRecord(static_cast<BYTE>(id), schedules.userGroups[id]);
}

// ---- holidays

void CSimReader::OnGetHoliday(const SimRequest& request, Outcome& outcome)
{
  if (!schedules.holidayStoreReady) {
    outcome.result = kHolidayStoreNotReady;
    return;
  }
  // [1] the first holiday, [0] the next one.
  const std::vector<BYTE>& p = request.payload;
  if (p.size() != 1) {
    outcome.result = kNoSuchItem;
    return;
  }
  if (p[0] == 1)
    schedules.holidayCursor = 0;
  // At the end of the list the cursor stays put, so a holiday appended later is found by the next
  // request.
  if (schedules.holidayCursor >= schedules.holidays.size()) {
    outcome.result = kNoSuchItem;
    return;
  }
  const SimHoliday& holiday = schedules.holidays[schedules.holidayCursor++];
  PutU32(outcome.data, holiday.start);
  PutU32(outcome.data, holiday.end);
  PutField(outcome.data, holiday.description, kHolidayField);
}

void CSimReader::OnRemoveHolidays(const SimRequest&, Outcome& outcome)
{
  if (!schedules.holidayStoreReady) {
    outcome.result = kHolidayStoreNotReady;
    return;
  }
  schedules.holidays.clear();
  // Without this reset, reading on after the list is refilled would skip its first entries.
  schedules.holidayCursor = 0;
}

void CSimReader::OnWriteHoliday(const SimRequest& request, Outcome& outcome)
{
  // [start: u32][end: u32][description: the rest of the frame, zero-padded to 25 bytes]
  const std::vector<BYTE>& p = request.payload;
  if (!schedules.holidayStoreReady) {
    outcome.result = kHolidayStoreNotReady;
    return;
  }
  if (p.size() < 8 + kHolidayField) {
    outcome.result = kNoSuchItem;
    return;
  }
  SimHoliday holiday;
  holiday.start = ReadU32(p, 0);
  holiday.end = ReadU32(p, 4);
  // Reads past the 25-byte field on purpose, so that an overlong description is seen and refused
  // below instead of being cut. Stored descriptions thus have at most 24 bytes, and their field in
  // a reply ends in a zero.
  holiday.description = Text(p, 8, p.size() - 8);
  // Capacity is tested before the contents, so a full list answers 1 even for an invalid holiday.
  if (schedules.holidays.size() >= schedules.holidayCapacity) {
    outcome.result = kNoSuchItem;
    return;
  }
  if (holiday.start >= holiday.end || holiday.description.size() >= kHolidayField) {
    outcome.result = kHolidayInvalid;
    return;
  }
  // Comparing with the last entry is enough to keep the list sorted by start, since entries are
  // only appended. Equal starts are accepted.
  if (!schedules.holidays.empty() && holiday.start < schedules.holidays.back().start) {
    outcome.result = kHolidayOutOfOrder;
    return;
  }
  schedules.holidays.push_back(holiday);
}

}  // namespace quarn::sim
