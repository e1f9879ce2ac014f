// Class activation from registered class objects and from the modules HKCR names.
#include "Activation.h"

#include "ComPtr.h"
#include "localserver/LocalServerClient.h"
#include "RegistryRead.h"
#include "platform/base/FileTrust.h"
#include "platform/base/Text.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Holds one reference to classObject: CoRegisterClassObject takes it and CoRevokeClassObject drops
// it.
struct RegisteredClass {
  CLSID clsid;
  IUnknown* classObject;
};

// A cached entry has a non-null getClassObject, as LoadModule rejects a module without it, while
// canUnloadNow may be null.
struct LoadedModule {
  void* handle;
  PFN_DllGetClassObject getClassObject;
  PFN_DllCanUnloadNow canUnloadNow;
};

// One mutex guards every field. It is not recursive: a thread that holds it must not enter another
// function here that takes it.
struct ActivationState {
  std::mutex mutex;
  std::map<DWORD, RegisteredClass> registered;
  DWORD nextCookie = 1;
  std::map<std::string, LoadedModule> modules;  // by absolute path
  quarn::com::ActivationHook hook;
};

ActivationState& State()
{
  static ActivationState* state = new ActivationState();  // lives until exit, never destroyed
  return *state;
}

std::u16string ClassKey(REFCLSID clsid)
{
  return u"CLSID\\" + quarn::com::GuidToString(clsid);
}

// Scans in cookie order, so the earliest registration of a class wins: with cookies 3 and 7 for
// one CLSID, 3 answers until it is revoked, then 7. The CComPtr takes its own reference while the
// mutex is held, so a revoke on another thread cannot free the object first.
bool FindRegistered(REFCLSID clsid, CComPtr<IUnknown>* classObject)
{
  ActivationState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& [cookie, entry] : s.registered) {
    if (IsEqualCLSID(entry.clsid, clsid)) {
      *classObject = entry.classObject;
      return true;
    }
  }
  return false;
}

// A path in the cache skips the trust check and dlopen; both run again once CoFreeUnusedLibraries
// has dropped its entry. On failure nothing is written to out.
HRESULT LoadModule(const std::u16string& path16, LoadedModule* out)
{
  // Only absolute paths: a relative name would go through the library search path.
  if (path16.empty() || path16.front() != u'/')
    return CO_E_DLLNOTFOUND;
  std::string path = quarn::platform::Utf16ToUtf8(path16);
  ActivationState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.modules.find(path);
    if (it != s.modules.end()) {
      *out = it->second;
      return S_OK;
    }
  }
  // Code runs only from a module that nobody but root and the caller could have put there.
  const quarn::platform::FileTrust trust = quarn::platform::CheckFileTrust(path);
  if (trust == quarn::platform::FileTrust::Missing)
    return CO_E_DLLNOTFOUND;
  if (trust != quarn::platform::FileTrust::Trusted)
    return E_ACCESSDENIED;
  // Loaded outside the lock: the module's initialisers may use the runtime.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    return CO_E_DLLNOTFOUND;
  LoadedModule m{handle, reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject")),
                 reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"))};
  if (!m.getClassObject) {
    // Gives back the count dlopen took. The module is not cached, so the next request tries it
    // again.
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  auto [it, inserted] = s.modules.emplace(path, m);
  if (!inserted)
    dlclose(handle);  // another thread loaded it meanwhile; the handle was counted twice
  *out = it->second;
  return S_OK;
}

// A class store that was refused, is corrupt or cannot be read is not "not registered":
// REGDB_E_READREGDB tells the caller to ask the store why (RegistryStoreProblem).
HRESULT StoreFailure(LSTATUS rc, HRESULT missing)
{
  // The two codes given the caller's own missing code stand for no such key or value and for a
  // value of the wrong type; ERROR_ACCESS_DENIED, say, becomes REGDB_E_READREGDB. Call this only
  // with a failed rc, as ERROR_SUCCESS would turn into REGDB_E_READREGDB too.
  return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_DATATYPE ? missing : REGDB_E_READREGDB;
}

// A ProgID names one key directly below HKCR.
bool IsValidProgId(std::u16string_view progId)
{
  // A backslash would let the name reach a deeper key once a subkey is appended to it. 255
  // characters pass, 256 do not.
  return !progId.empty() && progId.size() < 256 && progId.find(u'\\') == std::u16string_view::npos;
}

}  // namespace

// The context and flags are not looked at: a registration stays in force until its cookie is
// revoked.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD /*clsContext*/, DWORD /*flags*/,
                              DWORD* cookie)
{
  if (!classObject || !cookie)
    return E_INVALIDARG;
  ActivationState& s = State();
  classObject->AddRef();
  std::lock_guard<std::mutex> lock(s.mutex);
  DWORD c = s.nextCookie++;
  s.registered.emplace(c, RegisteredClass{clsid, classObject});
  *cookie = c;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
  ActivationState& s = State();
  IUnknown* classObject = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.registered.find(cookie);
    if (it == s.registered.end())
      return E_INVALIDARG;
    classObject = it->second.classObject;
    s.registered.erase(it);
  }
  // Released after the lock: if this is the last reference, the object's destructor may call back
  // into functions that take the same mutex. The entry is already gone, so a second revoke of the
  // cookie gets E_INVALIDARG and cannot release twice.
  classObject->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* /*serverInfo*/, REFIID riid, void** ppv)
{
  if (!ppv)
    return E_INVALIDARG;
  *ppv = nullptr;
  CComPtr<IUnknown> registered;
  if (FindRegistered(clsid, std::addressof(registered)))
    return registered->QueryInterface(riid, ppv);
  // A context of 0x4 goes straight to the local server, 0x5 tries the module first and falls back
  // only when none is named, and 0x10 alone gives REGDB_E_CLASSNOTREG.
  const bool local = (clsContext & CLSCTX_LOCAL_SERVER) != 0;
  if (!(clsContext & CLSCTX_INPROC_SERVER))
    return local ? quarn::com::GetLocalServerClassObject(clsid, riid, ppv) : REGDB_E_CLASSNOTREG;
  std::u16string path;
  LSTATUS rc = quarn::com::detail::ReadRegistryString(HKEY_CLASSES_ROOT, ClassKey(clsid) + u"\\InprocServer32", u"",
                                                      &path);
  // A class with no module of its own may be served by its program (LocalServer32).
  if (rc == ERROR_FILE_NOT_FOUND && local)
    return quarn::com::GetLocalServerClassObject(clsid, riid, ppv);
  // Other read errors stop here even when a local server is allowed, so a corrupt or refused store
  // is reported and not hidden by starting a program.
  if (rc != ERROR_SUCCESS)
    return StoreFailure(rc, REGDB_E_CLASSNOTREG);
  LoadedModule module{};
  HRESULT hr = LoadModule(path, &module);
  if (FAILED(hr))
    return hr;
  return module.getClassObject(clsid, riid, ppv);
}

// Looks at the store alone: a class object registered in the process does not count, and the path
// comes back as stored, without LoadModule's checks.
HRESULT quarn::com::GetClassModulePath(REFCLSID clsid, std::u16string* path)
{
  if (!path)
    return E_POINTER;
  path->clear();
  const LSTATUS rc = quarn::com::detail::ReadRegistryString(HKEY_CLASSES_ROOT, ClassKey(clsid) + u"\\InprocServer32",
                                                            u"", path);
  return rc == ERROR_SUCCESS ? S_OK : StoreFailure(rc, REGDB_E_CLASSNOTREG);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv)
{
  if (!ppv)
    return E_INVALIDARG;
  *ppv = nullptr;
  // An aggregating caller must ask for IUnknown, since the outer object needs the inner one's own
  // IUnknown to control its lifetime.
  if (outer && !IsEqualIID(riid, IID_IUnknown))
    return CLASS_E_NOAGGREGATION;
  CComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr))
    return hr;
  quarn::com::ThreadingModel model = quarn::com::ThreadingModel::Both;
  // A failure leaves model at Both, as happens for a class served only by a local server, which
  // has no InprocServer32 key.
  quarn::com::GetClassThreadingModel(clsid, &model);
  quarn::com::ActivationHook hook;
  {
    ActivationState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Copied so that the hook runs unlocked: it may activate classes itself, and SetActivationHook
    // may replace it meanwhile without destroying the copy in use.
    hook = s.hook;
  }
  if (hook) {
    // The request only borrows its pointers. A hook that needs the factory or outer after it
    // returns must take its own references, and must copy the ids.
    quarn::com::ActivationRequest request{&clsid, model, factory, outer, &riid};
    return hook(request, ppv);
  }
  return factory->CreateInstance(outer, riid, ppv);
}

void CoFreeUnusedLibraries()
{
  ActivationState& s = State();
  std::vector<LoadedModule> candidates;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.modules.begin(); it != s.modules.end();) {
      // A module that does not export DllCanUnloadNow stays loaded.
      if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
        candidates.push_back(it->second);
        it = s.modules.erase(it);
      } else {
        ++it;
      }
    }
  }
  // dlclose can run the module's finalisers, which may use the runtime, so it waits until the
  // mutex is free.
  for (const LoadedModule& m : candidates)
    dlclose(m.handle);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid)
{
  if (!progId || !clsid)
    return E_INVALIDARG;
  *clsid = CLSID_NULL;
  std::u16string name(progId);
  if (!IsValidProgId(name))
    return CO_E_CLASSSTRING;
  // A version-independent ProgID names its current version.
  std::u16string current;
  // Follows one hop only: App.Doc with CurVer App.Doc.2 continues as App.Doc.2, whose own CurVer
  // is not read. A missing, unreadable or invalid CurVer keeps the name given.
  if (quarn::com::detail::ReadRegistryString(HKEY_CLASSES_ROOT, name + u"\\CurVer", u"", &current) == ERROR_SUCCESS &&
      IsValidProgId(current))
    name = current;
  std::u16string text;
  const LSTATUS rc = quarn::com::detail::ReadRegistryString(HKEY_CLASSES_ROOT, name + u"\\CLSID", u"", &text);
  if (rc != ERROR_SUCCESS)
    return StoreFailure(rc, CO_E_CLASSSTRING);
  return CLSIDFromString(text.c_str(), clsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId)
{
  if (!progId)
    return E_INVALIDARG;
  *progId = nullptr;
  std::u16string text;
  if (quarn::com::detail::ReadRegistryString(HKEY_CLASSES_ROOT, ClassKey(clsid) + u"\\ProgID", u"", &text) !=
          ERROR_SUCCESS ||
      text.empty())
    return REGDB_E_CLASSNOTREG;
  // The size counts the terminator: a 7-character ProgID takes 8 units, 16 bytes. The caller owns
  // the block and frees it with CoTaskMemFree.
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!out)
    return E_OUTOFMEMORY;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  *progId = out;
  return S_OK;
}

namespace quarn::com {

// Ignores case. Unknown text gives Main, the same as a missing value.
ThreadingModel ParseThreadingModel(std::u16string_view text)
{
  if (quarn::platform::EqualsNoCase(text, u"Apartment"))
    return ThreadingModel::Apartment;
  if (quarn::platform::EqualsNoCase(text, u"Free"))
    return ThreadingModel::Free;
  if (quarn::platform::EqualsNoCase(text, u"Both"))
    return ThreadingModel::Both;
  if (quarn::platform::EqualsNoCase(text, u"Neutral"))
    return ThreadingModel::Neutral;
  return ThreadingModel::Main;
}

// On failure *model is left as it was, which CoCreateInstance relies on for its default.
HRESULT GetClassThreadingModel(REFCLSID clsid, ThreadingModel* model)
{
  if (!model)
    return E_INVALIDARG;
  CComPtr<IUnknown> registered;
  if (FindRegistered(clsid, std::addressof(registered))) {
    *model = ThreadingModel::Both;
    return S_OK;
  }
  std::u16string key = ClassKey(clsid) + u"\\InprocServer32";
  HKEY k = nullptr;
  // Opened only to tell a class without InprocServer32, an error, from one whose key lacks
  // ThreadingModel, which is Main.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  RegCloseKey(k);
  std::u16string text;
  *model = detail::ReadRegistryString(HKEY_CLASSES_ROOT, key, u"ThreadingModel", &text) == ERROR_SUCCESS
               ? ParseThreadingModel(text)
               : ThreadingModel::Main;
  return S_OK;
}

ActivationHook SetActivationHook(ActivationHook hook)
{
  ActivationState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A CoCreateInstance that copied the old hook just before this can still call it after this
  // returns, so whatever that hook uses must outlive such calls.
  ActivationHook previous = std::move(s.hook);
  s.hook = std::move(hook);
  return previous;
}

}  // namespace quarn::com
