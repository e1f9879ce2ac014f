// Named text ids of the language module. A layer lists its ids once, as an X-macro of
// X(name, id) entries; QUARN_TEXT_ID_CONSTANTS makes a constant of each and a table of all
// of them, which the check of the string table walks.
#pragma once

#include "platform/base/Types.h"

namespace quarn::platform {

struct NamedTextId {
  UINT id;
  const char* name;
};

}  // namespace quarn::platform

#define QUARN_TEXT_ID_CONSTANT(name, id) inline constexpr UINT name = id;
#define QUARN_TEXT_ID_ENTRY(name, id) ::quarn::platform::NamedTextId{name, #name},
// Inside the layer's namespace: the constants of list, and the table naming each of them.
#define QUARN_TEXT_ID_CONSTANTS(list, table) \
  list(QUARN_TEXT_ID_CONSTANT) inline constexpr ::quarn::platform::NamedTextId table[] = {list(QUARN_TEXT_ID_ENTRY)};
