// Makes a text safe inside HTML markup and attribute values.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>

// & < > " and ' become &amp; &lt; &gt; &quot; and &#39;; every other character is kept.
std::u16string EscapeMarkup(std::u16string_view text);

// In place, in a buffer of cchBuffer characters (the API's text buffers hold 261). An
// escaped text that does not fit is cut before the first reference that would not fit
// whole, so the buffer never ends in a partial "&lt". Returns text.
LPWSTR EscapeMarkup(LPWSTR text, size_t cchBuffer = 261);
