// What the source files of CUserDatabase share: the key and item of a user in the database's
// collections, and the mark of database information that must be asked for again.
#pragma once

#include "platform/base/Types.h"
#include "platform/com/Com.h"

namespace quarn::api {

// m_dwLastRefresh of database information that was never asked for, or must be asked again.
inline constexpr DWORD kNeverRefreshed = 0xFFFFFFFF;

// The error of a database information read that failed: no user record can be read without it.
inline constexpr const char16_t* kNoConfigurationText = u"Error, failed to get the user database configuration.";

// The key of a user in the database's collections: its card ID as text.
inline CComVariant UserKey(BSTR id)
{
  return CComVariant(id ? id : u"");
}

// A counted VT_DISPATCH item (null stays null).
inline CComVariant ItemOf(IDispatch* item)
{
  CComVariant v;
  v.vt = VT_DISPATCH;
  v.pdispVal = item;
  if (item)
    item->AddRef();
  return v;
}

}  // namespace quarn::api
