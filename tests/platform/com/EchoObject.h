// The late-bound object the local server tests serve (and the test server program serves
// when it is started): Echo, Fail, Child, AgileChild, Block (until told), IsThreadHome and
// Unsendable (two new objects beside a value that cannot travel).
#pragma once

#include "platform/com/Com.h"
#include "platform/com/StaticClassFactory.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quarn::test::echo {

// {5d0c8e61-2a47-4b19-8f3e-7c61a0d2b934}
inline constexpr CLSID kServedClsid = {0x5d0c8e61, 0x2a47, 0x4b19, {0x8f, 0x3e, 0x7c, 0x61, 0xa0, 0xd2, 0xb9, 0x34}};

// GetIDsOfNames hands out these ids and Invoke switches on them, so a new member needs an entry
// here, a row in the name table and a case in Invoke.
enum : DISPID { kEcho = 1, kFail = 2, kChild = 3, kBlock = 4, kIsThreadHome = 5, kAgileChild = 6, kUnsendable = 7 };

// Atomic because objects may be made and destroyed on different threads. A count that returns to
// its earlier value shows that no object leaked.
inline std::atomic<int> g_live{0};
inline std::mutex g_blockMutex;
inline std::condition_variable g_blockChanged;
// Set once a Block call has arrived, so another thread can wait for that moment. Both flags are
// guarded by g_blockMutex.
inline bool g_blocking = false;
// Nothing in this header resets it. While it stays true, further Block calls return without
// waiting.
inline bool g_unblock = false;

// A late-bound object bound to the apartment it was made in, or free-threaded (IAgileObject).
class CEchoObject final : public IDispatch {
public:
  explicit CEchoObject(bool agile = false) : m_thread(std::this_thread::get_id()), m_agile(agile) { ++g_live; }
  ~CEchoObject() { --g_live; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    *ppv = nullptr;
    // IID_IAgileObject is admitted just for agile objects; that answer is what tells COM the
    // object may be called from any apartment.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !(m_agile && IsEqualIID(riid, IID_IAgileObject)))
      return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_ref; }
  ULONG Release() override
  {
    // The new count is kept in a local because m_ref no longer exists after the delete.
    const ULONG left = --m_ref;
    if (!left)
      delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override
  {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
  {
    static const std::pair<std::u16string, DISPID> table[] = {{u"Echo", kEcho},
                                                              {u"Fail", kFail},
                                                              {u"Child", kChild},
                                                              {u"Block", kBlock},
                                                              {u"IsThreadHome", kIsThreadHome},
                                                              {u"AgileChild", kAgileChild},
                                                              {u"Unsendable", kUnsendable}};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      // Unknown is written first, so a name without a match leaves a defined id and the loop goes
      // on to the rest. Names must match in case.
      ids[i] = DISPID_UNKNOWN;
      for (const auto& [name, id] : table)
        if (name == names[i])
          ids[i] = id;
      if (ids[i] == DISPID_UNKNOWN)
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT* argErr) override
  {
    switch (id) {
    case kEcho:
      if (params->cArgs != 1) {
        *argErr = 0;
        return DISP_E_BADPARAMCOUNT;
      }
      // A caller that wants no result passes null, and the call still succeeds.
      return result ? VariantCopy(result, &params->rgvarg[0]) : S_OK;
    case kFail:
      info->scode = E_INVALIDARG;
      info->bstrSource = SysAllocString(u"Echo");
      info->bstrDescription = SysAllocString(u"The value is out of range.");
      return DISP_E_EXCEPTION;
    case kChild:
    case kAgileChild:
      result->vt = VT_DISPATCH;
      result->pdispVal = new CEchoObject(id == kAgileChild);
      // A new object starts with a count of zero. This reference passes to the caller, who drops
      // it by clearing the result.
      result->pdispVal->AddRef();
      return S_OK;
    case kBlock: {
      std::unique_lock<std::mutex> lock(g_blockMutex);
      g_blocking = true;
      g_blockChanged.notify_all();
      // Waiting releases the mutex, so another thread can read g_blocking and set g_unblock. The
      // predicate covers spurious wakeups and a flag that was set beforehand.
      g_blockChanged.wait(lock, [] { return g_unblock; });
      g_blocking = false;
      return S_OK;
    }
    case kUnsendable: {
      // Objects first, then an array of numbers (no type the wire carries).
      SAFEARRAY* list = SafeArrayCreateVector(VT_VARIANT, 0, 3);
      VARIANT* items = nullptr;
      SafeArrayAccessData(list, reinterpret_cast<void**>(&items));
      for (int i = 0; i < 2; ++i) {
        items[i].vt = VT_DISPATCH;
        items[i].pdispVal = new CEchoObject();
        items[i].pdispVal->AddRef();
      }
      items[2].vt = VT_ARRAY | VT_I4;
      items[2].parray = SafeArrayCreateVector(VT_I4, 0, 1);
      // The array must be unlocked before it is handed over, because a locked one cannot be
      // destroyed. Clearing the result then frees the inner array and releases both objects.
      SafeArrayUnaccessData(list);
      result->vt = VT_ARRAY | VT_VARIANT;
      result->parray = list;
      return S_OK;
    }
    case kIsThreadHome:
      result->vt = VT_BOOL;
      result->boolVal = std::this_thread::get_id() == m_thread ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

private:
  // Starts at zero, so whoever creates an object must take the first reference.
  std::atomic<ULONG> m_ref{0};
  std::thread::id m_thread;
  bool m_agile;
};

class CEchoFactory final : public CStaticClassFactory {
public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
  {
    if (outer)
      return CLASS_E_NOAGGREGATION;
    // The smart pointer holds a reference during the query. If the interface is refused, its
    // release destroys the object; otherwise the caller's reference is the one left.
    CComPtr<IDispatch> object(new CEchoObject());
    return object->QueryInterface(riid, ppv);
  }
};

}  // namespace quarn::test::echo
