// The Global Interface Table: hands an interface pointer from one apartment to another.
// RegisterInterfaceInGlobal keeps the object (with the registering thread's apartment);
// GetInterfaceFromGlobal gives the object itself within that apartment, to a thread of
// any apartment when the object is free-threaded (IAgileObject) or was registered outside
// an STA, and a proxy to every other thread. One table serves the process; it is reached
// through CoCreateInstance(CLSID_StdGlobalInterfaceTable) (once a thread entered COM) or
// GetGlobalInterfaceTable.
#pragma once

#include "platform/com/Com.h"

namespace quarn::com {

// The process's table (never null; AddRef'ed).
HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** table);
// Registers the table's class object for CLSID_StdGlobalInterfaceTable (once).
void RegisterGlobalInterfaceTableClass();

}  // namespace quarn::com
