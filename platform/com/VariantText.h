// Internal: the invariant text forms of variant values.
#pragma once

#include "OleAuto.h"

#include <string>
#include <string_view>

namespace quarn::com::detail {

// Text of a scalar value (EMPTY gives ""); DISP_E_TYPEMISMATCH for NULL, ERROR, objects.
HRESULT FormatValue(const VARIANT& v, USHORT flags, std::u16string* text);
// "M/D/YYYY", "h:mm:ss AM" or both; false outside the range of dates.
bool FormatDate(DATE date, std::u16string* text);
// Decimal number (sign, digits, point, exponent) or &H hex, spaces around allowed.
bool ParseNumberText(std::u16string_view text, long double* value);
bool ParseDoubleText(std::u16string_view text, double* value);
// 1 / 0 for "True"/"False"/"#TRUE#"/"#FALSE#" (any case), -1 otherwise.
int ParseBoolText(std::u16string_view text);
// Dates as M/D/Y, Y-M-D or Y/M/D (two-digit years: 00-29 -> 20xx, 30-99 -> 19xx) and/or a
// time h:mm[:ss] with optional AM/PM; a time alone is on day 0. (VariantChangeType also
// takes a plain number as a date.)
bool ParseDateText(std::u16string_view text, DATE* date);

}  // namespace quarn::com::detail
