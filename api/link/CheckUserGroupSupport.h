// Whether a reader's user database has user groups; the time-scheme and user-group
// operations ask first and stop with a negative answer.
#pragma once

#include "platform/com/Interfaces.h"

// S_FALSE when no reader is given or the object is no IProximityReader; S_OK when its
// user database's configuration has ucUserGroups; E_FAIL when it has not or the reader
// keeps no user database. A failure to get the user database or to read its configuration
// (a reader that does not answer) is reported with riid and rclsid and returned.
HRESULT CheckUserGroupSupport(IUnknown* reader, REFIID riid, REFCLSID rclsid);
