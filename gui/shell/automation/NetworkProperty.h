// The values of the current reader and network records that the program's pages read.
#pragma once

#include "platform/com/Com.h"

#include <string_view>

class CNetworkInfo;

namespace quarn::shell {

class AppContext;

// A value of a network record by name (without regard to case): "BPS" (VT_I4),
// "CharacterFrame" (VT_BSTR), "FirstScanAddress" and "LastScanAddress" (VT_I2), "Enabled"
// (VT_I2, -1 when the network is scanned) and "Name" (VT_BSTR). Another name: S_FALSE and
// VT_EMPTY.
HRESULT NetworkProperty(const CNetworkInfo& network, std::u16string_view name, VARIANT* value);

// The API objects of the current reader and network (not AddRef'ed); null without them.
IUnknown* CurrentReaderObject(const AppContext& context);
IUnknown* CurrentNetworkObject(const AppContext& context);

}  // namespace quarn::shell
