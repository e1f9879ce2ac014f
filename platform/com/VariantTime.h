// Internal: broken-down OLE dates.
#pragma once

#include "OleAuto.h"

namespace quarn::com::detail {

struct DateParts {
  int year, month, day, hour, minute, second, dayOfWeek;
};

// 1 January 100 and 31 December 9999, the range of OLE dates.
inline constexpr double kMinDate = -657434.0;
inline constexpr double kMaxDate = 2958465.0;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// False when a field is out of range.
bool DateFromParts(const DateParts& parts, DATE* date);
// Rounds to the second; false outside the range of OLE dates.
bool PartsFromDate(DATE date, DateParts* parts);

}  // namespace quarn::com::detail
