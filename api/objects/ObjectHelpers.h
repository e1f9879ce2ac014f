// Small helpers that several automation objects share.
#pragma once

#include "platform/com/Com.h"

namespace quarn::api {

// Tries of a reader transaction: the network's own setting.
inline constexpr SHORT kDefaultTries = -1;
// How long cancelling a database's running process waits for it to end, in milliseconds.
inline constexpr DWORD kCancelWaitMs = 2000;
// Minutes of a day.
inline constexpr LONG kMinutesPerDay = 24 * 60;

// An automation boolean is true only as VARIANT_TRUE (all bits set).
inline bool IsTrue(VARIANT_BOOL value)
{
  return value == VARIANT_TRUE;
}

inline VARIANT_BOOL ToVariantBool(bool value)
{
  return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The identity of an object (its IUnknown), to compare two references to it; null for none.
inline CComPtr<IUnknown> Identity(IUnknown* object)
{
  CComPtr<IUnknown> identity;
  if (object)
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  return identity;
}

}  // namespace quarn::api
