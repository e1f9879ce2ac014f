// The component runtime: everything a module or a client of automation objects needs.
//
//   Guid.h            GUID/IID/CLSID, string forms, uuid_of<I>() and QUARN_COM_INTERFACE_ID
//   ComErrors.h       DISP_E_*, CONNECT_E_*, CLASS_E_*, REGDB_E_*, CO_E_*, RPC_E_* codes
//   OleAuto.h         BSTR, VARIANT, SAFEARRAY, DISPPARAMS, EXCEPINFO, dates, conversions
//   Interfaces.h      the standard interfaces (IUnknown, IDispatch, ITypeInfo, ...) and IID_xxx
//   ErrorInfo.h       per-thread error information
//   Activation.h      CoCreateInstance & co., ProgIDs, threading models, the activation hook
//   ComPtr.h ComBSTR.h ComVariant.h   RAII helpers
//   ObjectRoot.h Object.h Module.h ClassFactory.h   objects, aggregation, module, factories
//   Enum.h ConnectionPoint.h ObjectSafety.h   enumerators, connection points, safety options
//   Registrar.h       registrar scripts
//
// Interface IDs: every interface declares its IID with QUARN_COM_INTERFACE_ID next to its
// declaration; code reads it with quarn::com::uuid_of<I>() (or quarn::com::iid_v<I> where an
// address is needed, e.g. a template argument). The standard interfaces also have IID_xxx.
//
// A program that links quarn_com exports its symbols (-rdynamic, added by the library's
// link options), so the modules it loads (shared objects linking this library too) share
// its runtime state (error info, registered classes, apartments); each module keeps its own
// module object (_pAtlModule, object map), which is private to each shared object.
#pragma once

#include "Guid.h"
#include "ComErrors.h"
#include "OleAuto.h"
#include "Interfaces.h"
#include "ErrorInfo.h"
#include "Activation.h"
#include "ComPtr.h"
#include "ComBSTR.h"
#include "ComVariant.h"
#include "ObjectRoot.h"
#include "Module.h"
#include "Object.h"
#include "ClassFactory.h"
#include "Enum.h"
#include "ConnectionPoint.h"
#include "ObjectSafety.h"
#include "Registrar.h"
