// The criteria of a search of the readers' event logs or user databases: what the find
// sheet gives and the find progress dialog passes to the API's Search. The main window
// holds them between the two dialogs.
#pragma once

#include "QuarnAPI.h"

#include "platform/com/Com.h"

namespace quarn::shell {

struct SearchCriteria {
  LONG flags = 0;         // ESearchFlags
  CComVariant user;       // VT_EMPTY, a name or a card key (VT_BSTR)
  CComVariant range;      // VT_EMPTY or VT_I4
  CComVariant startDate;  // VT_EMPTY or VT_DATE
  CComVariant endDate;    // VT_EMPTY or VT_DATE
};

}  // namespace quarn::shell
