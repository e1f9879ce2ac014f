// The schedules of a simulated reader: its 16 time schemes (a description, a change code
// and three periods a day), its 16 user groups and its list of holidays.
#pragma once

#include "platform/base/Types.h"

#include <array>
#include <string>
#include <vector>

namespace quarn::sim {

// A period not in use: 0xFFFF in both of its fields.
constexpr WORD kSimNoMinute = 0xFFFF;

struct SimTimeScheme {
  bool defined = false;
  DWORD code = 0;
  std::string description;  // at most 21 bytes of the reader's 8-bit code page
  // Per day (0 Sunday ... 6 Saturday): start 0, last 0, start 1, last 1, start 2, last 2, as
  // the reader stores them (the last minute of a period, one before its end).
  std::array<std::array<WORD, 6>, 7> days{};

  SimTimeScheme() { Clear(); }
  void Clear()
  {
    defined = false;
    code = 0;
    description.clear();
    for (auto& day : days)
      day.fill(kSimNoMinute);
  }
};

struct SimUserGroup {
  bool defined = false;
  BYTE flags = 0;
  BYTE timeScheme = 0;
  DWORD code = 0;
  std::string description;  // at most 21 bytes
};

struct SimHoliday {
  DWORD start = 0;  // seconds since 2000-01-01
  DWORD end = 0;
  std::string description;
};

struct SimReaderSchedules {
  // False for a file system without time schemes: their commands answer result 4.
  bool timeSchemesSupported = true;
  std::array<SimTimeScheme, 16> timeSchemes;
  std::array<SimUserGroup, 16> userGroups;
  std::vector<SimHoliday> holidays;
  // False until the holiday storage is set up (a reader from the factory, or one whose
  // memory was never laid out): the holiday commands answer result 4. Setting a file
  // system sets it up.
  bool holidayStoreReady = true;
  std::size_t holidayCapacity = 32;
  // The next holiday that GetHoliday "next" answers.
  std::size_t holidayCursor = 0;
  // The next group that GetUserGroup "next" looks at.
  std::size_t groupCursor = 0;
};

}  // namespace quarn::sim
