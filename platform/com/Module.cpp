/*
 * Keeps a linked list of a module's classes and answers the module's entry points by walking it.
 * Static constructors append entries before the entry points run; a class object is made at the
 * first request for its class and cached in its entry until Term. Two atomic counters track use: a
 * live object raises both, a plain lock only one, and unloading looks at the lock count alone.
 * Registration hands each class's script to a registrar together with the module's path and
 * replacements.
 */
#include "Module.h"

#include "Registrar.h"
#include "platform/base/Text.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

CAtlModule* _pAtlModule = nullptr;

namespace quarn::com {

namespace {
// Both pointers are constant-initialised, so they are already null when the first static
// constructor appends. The list owns no entry; entries must outlive every walk.
ObjectMapEntry* g_first = nullptr;
ObjectMapEntry* g_last = nullptr;
}  // namespace

void AddObjectMapEntry(ObjectMapEntry* entry)
{
  // Entries register during static initialisation of the module, in map order.
  entry->next = nullptr;
  if (g_last)
    g_last->next = entry;
  else
    g_first = entry;
  g_last = entry;
}

ObjectMapEntry* FirstObjectMapEntry()
{
  return g_first;
}

}  // namespace quarn::com

CAtlModule::CAtlModule()
{
  _pAtlModule = this;
}

CAtlModule::~CAtlModule()
{
  Term();
  // A module constructed later may have taken over the pointer; only the current one clears it.
  if (_pAtlModule == this)
    _pAtlModule = nullptr;
}

LONG CAtlModule::Lock()
{
  return ++m_lockCount;
}

LONG CAtlModule::Unlock()
{
  return --m_lockCount;
}

LONG CAtlModule::GetLockCount() const
{
  return m_lockCount.load();
}

LONG CAtlModule::GetObjectCount() const
{
  return m_objectCount.load();
}

void CAtlModule::ObjectCreated()
{
  // Two live objects and one Lock() give an object count of 2 and a lock count of 3.
  ++m_objectCount;
  Lock();
}

void CAtlModule::ObjectDestroyed()
{
  --m_objectCount;
  Unlock();
}

HRESULT CAtlModule::DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  for (auto* e = quarn::com::FirstObjectMapEntry(); e; e = e->next) {
    if (!IsEqualCLSID(*e->clsid, clsid))
      continue;
    IUnknown* classObject = nullptr;
    {
      // Held across the check and the creation, so two first requests cannot both create.
      // getClassObject must not re-enter DllGetClassObject, as the mutex is not recursive.
      std::lock_guard<std::mutex> lock(m_classObjectMutex);
      if (!e->classObject) {
        HRESULT hr = e->getClassObject(reinterpret_cast<void*>(e->createInstance), IID_IUnknown,
                                       reinterpret_cast<void**>(&e->classObject));
        if (FAILED(hr))
          return hr;
      }
      classObject = e->classObject;
      // This reference keeps the class object alive through QueryInterface, which runs after the
      // mutex is released, even if Term drops the cached one meanwhile.
      classObject->AddRef();
    }
    HRESULT hr = classObject->QueryInterface(riid, ppv);
    classObject->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CAtlModule::DllCanUnloadNow()
{
  return GetLockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT CAtlModule::DllRegisterServer()
{
  for (auto* e = quarn::com::FirstObjectMapEntry(); e; e = e->next) {
    if (!e->updateRegistry)
      continue;
    HRESULT hr = e->updateRegistry(TRUE);
    // Stops at the first failure; classes registered before it stay registered.
    if (FAILED(hr))
      return hr;
  }
  return S_OK;
}

HRESULT CAtlModule::DllUnregisterServer()
{
  HRESULT result = S_OK;
  for (auto* e = quarn::com::FirstObjectMapEntry(); e; e = e->next) {
    if (!e->updateRegistry)
      continue;
    HRESULT hr = e->updateRegistry(FALSE);
    // Later classes are still unregistered after a failure, and the first error is the one
    // returned.
    if (FAILED(hr) && SUCCEEDED(result))
      result = hr;
  }
  return result;
}

void CAtlModule::Term()
{
  std::lock_guard<std::mutex> lock(m_classObjectMutex);
  for (auto* e = quarn::com::FirstObjectMapEntry(); e; e = e->next) {
    if (e->classObject) {
      e->classObject->Release();
      e->classObject = nullptr;
    }
  }
}

void CAtlModule::AddReplacement(std::u16string_view name, std::u16string_view value)
{
  m_replacements[std::u16string(name)] = std::u16string(value);
}

HRESULT CAtlModule::UpdateRegistryFromScript(std::u16string_view script, BOOL doRegister,
                                             const std::map<std::u16string, std::u16string>& extra)
{
  CRegObject registrar;
  std::u16string path = ModulePath();
  if (path.empty())
    return E_FAIL;
  registrar.AddReplacement(u"MODULE", path);
  for (const auto& [name, value] : m_replacements)
    registrar.AddReplacement(name, value);
  for (const auto& [name, value] : extra)
    registrar.AddReplacement(name, value);
  return doRegister ? registrar.StringRegister(script) : registrar.StringUnregister(script);
}

std::u16string CAtlModule::ModulePath() const
{
  // Looks up a function with hidden visibility, so the address lies in this shared object and not
  // in the program that loaded it.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&quarn::com::FirstObjectMapEntry), &info) || !info.dli_fname)
    return {};
  char resolved[PATH_MAX];
  const char* name = info.dli_fname;
  // The main program reports its name as started; resolve it through /proc.
  if (!realpath(name, resolved) && !realpath("/proc/self/exe", resolved))
    return {};
  return quarn::platform::Utf8ToUtf16(resolved);
}
