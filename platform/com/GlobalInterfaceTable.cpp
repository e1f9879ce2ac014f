/*
 * Keeps one process-wide map from DWORD cookies to interface pointers, each entry holding a
 * reference and, when calls must go through it, the registering apartment. Registering queries the
 * object and stores the result; fetching hands it out directly or through a proxy made in its home
 * apartment; revoking removes the entry and releases it there. The mutex guards only the map and
 * the counter, so object code is mostly called outside it. A class factory returns the same table
 * to CoCreateInstance callers, once its registration has run.
 */
#include "GlobalInterfaceTable.h"

#include "platform/com/Apartment.h"
#include "platform/com/Proxy.h"

#include <map>
#include <mutex>

namespace quarn::com {

namespace {

class CGlobalInterfaceTable final : public IGlobalInterfaceTable, public IAgileObject {
public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable)
      *ppv = static_cast<IGlobalInterfaceTable*>(this);
    else if (riid == IID_IAgileObject)
      *ppv = static_cast<IAgileObject*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // The table lives as long as the process.
  ULONG AddRef() override { return 2; }
  // Constant counts: nothing here deletes the table, however often callers release it.
  ULONG Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) override
  {
    if (!cookie)
      return E_INVALIDARG;
    *cookie = 0;
    if (!object)
      return E_INVALIDARG;
    void* itf = nullptr;
    HRESULT hr = object->QueryInterface(riid, &itf);
    if (FAILED(hr))
      return hr;
    if (!itf)
      return E_NOINTERFACE;
    // QueryInterface already returned a reference; the entry takes it over, so no further AddRef
    // is needed.
    Entry entry;
    entry.object = static_cast<IUnknown*>(itf);
    entry.iid = riid;
    entry.home = CApartment::Current();
    // An agile object needs no home, and dropping it makes later fetches and the final release run
    // directly on the calling thread.
    if (entry.home && IsAgile(entry.object))
      entry.home.reset();
    std::lock_guard lock(m_mutex);
    // Cookies count up from 1. After 4294967295 the counter wraps to 0, which is skipped, as are
    // cookies still in the map.
    do {
      *cookie = ++m_next;
    } while (*cookie == 0 || m_entries.count(*cookie));
    m_entries.emplace(*cookie, std::move(entry));
    return S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override
  {
    Entry entry;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_entries.find(cookie);
      if (it == m_entries.end())
        return E_INVALIDARG;
      entry = std::move(it->second);
      m_entries.erase(it);
    }
    // Runs after the lock is gone: the last Release may run a destructor that calls back into this
    // table, and the mutex is not recursive.
    ReleaseAtHome(entry.object, entry.home);
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_INVALIDARG;
    *ppv = nullptr;
    IUnknown* object;
    std::shared_ptr<CApartment> home;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_entries.find(cookie);
      if (it == m_entries.end())
        return E_INVALIDARG;
      object = it->second.object;
      // Taken under the lock, so a concurrent revoke cannot drop the last reference before the
      // object is used below.
      object->AddRef();
      home = it->second.home;
    }
    if (!home || home->IsCurrentThread()) {
      HRESULT hr = object->QueryInterface(riid, ppv);
      object->Release();
      return hr;
    }
    bool ran = false;
    HRESULT hr = home->Call([&]() -> HRESULT {
      ran = true;
      HRESULT result = WrapForApartment(object, riid, home, ppv);
      object->Release();
      return result;
    });
    // When the call never ran, the lambda's Release did not happen either, so the temporary
    // reference is dropped here; ran prevents a double release.
    if (!ran)
      object->Release();
    return hr;
  }

private:
  struct Entry {
    IUnknown* object = nullptr;
    IID iid{};
    std::shared_ptr<CApartment> home;
  };

  static void ReleaseAtHome(IUnknown* object, const std::shared_ptr<CApartment>& home)
  {
    if (!home || home->IsCurrentThread()) {
      object->Release();
      return;
    }
    bool ran = false;
    home->Call([&]() -> HRESULT {
      ran = true;
      object->Release();
      return S_OK;
    });
    if (!ran)  // the apartment has ended
      object->Release();
  }

  std::mutex m_mutex;
  std::map<DWORD, Entry> m_entries;
  DWORD m_next = 0;
};

CGlobalInterfaceTable& Table()
{
  // Allocated and never deleted, so no static destructor can end the table while other code still
  // uses it at exit.
  static CGlobalInterfaceTable* table = new CGlobalInterfaceTable;  // used until the process ends
  return *table;
}

class CGlobalInterfaceTableFactory final : public IClassFactory, public IAgileObject {
public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory)
      *ppv = static_cast<IClassFactory*>(this);
    else if (riid == IID_IAgileObject)
      *ppv = static_cast<IAgileObject*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    // Every instance is the one shared table; only the requested interface can make this fail.
    return Table().QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** table)
{
  if (!table)
    return E_POINTER;
  *table = &Table();
  return S_OK;
}

void RegisterGlobalInterfaceTableClass()
{
  static std::once_flag once;
  // Later calls do nothing. The cookie is dropped, so the class object stays registered.
  std::call_once(once, [] {
    static CGlobalInterfaceTableFactory factory;
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_StdGlobalInterfaceTable, static_cast<IClassFactory*>(&factory), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
  });
}

}  // namespace quarn::com
