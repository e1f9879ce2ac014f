// Class activation: class objects registered in the process or described in HKCR.
//
// HKCR\CLSID\{clsid}\InprocServer32's default value names the module (.so); it is loaded
// only when it is an absolute path (never through the library search path), with
// RTLD_NOW, and its exported DllGetClassObject hands out the class object. Class objects
// registered with CoRegisterClassObject take precedence over the store. A module is loaded
// only when it and its folder are owned by root or the caller and writable by nobody else.
// Failures: REGDB_E_CLASSNOTREG (no InprocServer32 for the class), REGDB_E_READREGDB (the
// class store was refused, is corrupt or cannot be read: RegistryStoreProblem says which),
// CO_E_DLLNOTFOUND (the path is not absolute or the module does not load), E_ACCESSDENIED
// (the module is owned or writable by others), CO_E_ERRORINDLL (no DllGetClassObject).
// With CLSCTX_LOCAL_SERVER, a class that has no InprocServer32 (or is asked for only out of
// process) is reached in the process that serves it, started from LocalServer32 when none
// does: see LocalServer.h.
#pragma once

#include "Interfaces.h"

#include <functional>

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                    CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* serverInfo, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD clsContext, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
// Unloads modules whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// ProgID -> CLSID through HKCR\<progid>\CLSID, following HKCR\<progid>\CurVer first;
// CO_E_CLASSSTRING when the ProgID is not registered, REGDB_E_READREGDB when the class
// store cannot be used.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// CLSID -> HKCR\CLSID\{clsid}\ProgID default value, allocated with CoTaskMemAlloc.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

// Exported by every module (extern "C").
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
using PFN_DllCanUnloadNow = HRESULT (*)();

namespace quarn::com {

// The "ThreadingModel" value of InprocServer32.
enum class ThreadingModel {
  Main,       // missing value: the process's main apartment
  Apartment,  // "Apartment"
  Free,       // "Free"
  Both,       // "Both"
  Neutral,    // "Neutral"
};
// Reads a class's threading model from HKCR (Both for classes registered in the process).
HRESULT GetClassThreadingModel(REFCLSID clsid, ThreadingModel* model);
ThreadingModel ParseThreadingModel(std::u16string_view text);
// The module file HKCR names for a class (InprocServer32's default value), without loading
// it: REGDB_E_CLASSNOTREG when the class has none, REGDB_E_READREGDB when the store cannot be
// read.
HRESULT GetClassModulePath(REFCLSID clsid, std::u16string* path);

// What CoCreateInstance asks of the activation hook.
struct ActivationRequest {
  const CLSID* clsid;
  ThreadingModel model;
  IClassFactory* factory;  // the class object
  IUnknown* outer;
  const IID* iid;
};
// Creates the instance for a request. The default calls factory->CreateInstance on the
// calling thread; the apartment layer installs a hook that creates apartment-bound objects
// in their apartment and hands back a proxy.
using ActivationHook = std::function<HRESULT(const ActivationRequest& request, void** ppv)>;
// Installs a hook (an empty function restores the default). Returns the previous one.
ActivationHook SetActivationHook(ActivationHook hook);

}  // namespace quarn::com
