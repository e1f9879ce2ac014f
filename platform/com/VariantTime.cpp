// OLE dates: days since 30 December 1899; the fraction is the time of day, taken from the
// absolute value for dates before that day (-1.25 is 29 December 1899, 06:00).
#include "OleAuto.h"
#include "VariantTime.h"

#include <cmath>
#include <ctime>

namespace quarn::com::detail {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too, so yoe stays within 0-399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives 0 and 1 April gives 31. Adding -3 to the
  // unsigned month wraps around to the right value.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 moves day 0 from 1 March of year 0 to 1 January 1970.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same March-based years and 400-year eras.
void CivilFromDays(long long z, int* year, unsigned* month, unsigned* day)
{
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March = 0; 10 and 11 are January and February, which belong to the next calendar
  // year.
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (*month <= 2));
}

// Comes to -25569; adding it turns an OLE day number into days since 1970.
const long long kEpoch = DaysFromCivil(1899, 12, 30);

}  // namespace

bool IsLeapYear(int y)
{
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int y, int m)
{
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

bool DateFromParts(const DateParts& p, DATE* date)
{
  // The month is tested before the day because DaysInMonth relies on it. dayOfWeek is ignored.
  if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
      p.second < 0 || p.second > 59)
    return false;
  double days = static_cast<double>(
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) - kEpoch);
  // The time moves away from zero: 28 December 1899, 18:00 is day -2 and gives -2.75.
  double fraction = (p.hour * 3600.0 + p.minute * 60.0 + p.second) / 86400.0;
  *date = days >= 0 ? days + fraction : days - fraction;
  return true;
}

bool PartsFromDate(DATE date, DateParts* p)
{
  // The extra day on each side admits times on the first and last day: -657434.75 is 1 January
  // 100, 18:00. Written as a negation so that NaN fails too.
  if (!(date > kMinDate - 1.0 && date < kMaxDate + 1.0))
    return false;
  double whole = std::trunc(date);
  double fraction = std::fabs(date - whole);
  long long days = static_cast<long long>(whole);
  long long seconds = std::llround(fraction * 86400.0);
  // Rounding can reach midnight: 0.999999 is 86399.9 seconds, which becomes 86400 and carries into
  // the next day. The carry is forward for negative dates as well.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  int y;
  unsigned m, d;
  CivilFromDays(days + kEpoch, &y, &m, &d);
  // That carry can push the last second of 31 December 9999 into year 10000.
  if (y > 9999)
    return false;
  p->year = y;
  p->month = static_cast<int>(m);
  p->day = static_cast<int>(d);
  p->hour = static_cast<int>(seconds / 3600);
  p->minute = static_cast<int>(seconds / 60 % 60);
  p->second = static_cast<int>(seconds % 60);
  // 1970-01-01 was a Thursday.
  long long dow = (days + kEpoch + 4) % 7;
  // The remainder is negative for most days before 1970, so 7 is added. Sunday is 0; day 0 gives
  // -1, hence 6, a Saturday.
  p->dayOfWeek = static_cast<int>(dow < 0 ? dow + 7 : dow);
  return true;
}

}  // namespace quarn::com::detail

// The weekday and milliseconds of *time are not used. *date is written only on success.
INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date)
{
  if (!time || !date)
    return FALSE;
  quarn::com::detail::DateParts p{time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond, 0};
  return quarn::com::detail::DateFromParts(p, date) ? TRUE : FALSE;
}

INT VariantTimeToSystemTime(DOUBLE date, SYSTEMTIME* time)
{
  if (!time)
    return FALSE;
  quarn::com::detail::DateParts p{};
  if (!quarn::com::detail::PartsFromDate(date, &p))
    return FALSE;
  time->wYear = static_cast<WORD>(p.year);
  time->wMonth = static_cast<WORD>(p.month);
  time->wDayOfWeek = static_cast<WORD>(p.dayOfWeek);
  time->wDay = static_cast<WORD>(p.day);
  time->wHour = static_cast<WORD>(p.hour);
  time->wMinute = static_cast<WORD>(p.minute);
  time->wSecond = static_cast<WORD>(p.second);
  time->wMilliseconds = 0;
  return TRUE;
}

void GetLocalTime(LPSYSTEMTIME time)
{
  if (!time)
    return;
  timespec now{};
  // One clock reading supplies both the seconds and the milliseconds, so they belong to the same
  // instant.
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);  // no leap second in a date
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
