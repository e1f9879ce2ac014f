// Per-thread error objects and the error object created by CreateErrorInfo.
#include "ErrorInfo.h"

#include "Activation.h"
#include "ComBSTR.h"
#include "ComPtr.h"
#include "Object.h"

namespace {

// One object with a writing and a reading side: the creator fills it through ICreateErrorInfo, and
// whoever handles the error reads it through IErrorInfo. The lock is there because both sides may
// be used from different threads.
class CErrorObject : public IErrorInfo, public ICreateErrorInfo, public CComObjectRootEx<CComMultiThreadModel> {
public:
  BEGIN_COM_MAP(CErrorObject)
    COM_INTERFACE_ENTRY(IErrorInfo)
    COM_INTERFACE_ENTRY(ICreateErrorInfo)
  END_COM_MAP()

  HRESULT GetGUID(GUID* guid) override
  {
    if (!guid)
      return E_INVALIDARG;
    ObjectLock lock(this);
    *guid = m_guid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return Get(m_source, source); }
  HRESULT GetDescription(BSTR* description) override { return Get(m_description, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return Get(m_helpFile, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override
  {
    if (!helpContext)
      return E_INVALIDARG;
    ObjectLock lock(this);
    *helpContext = m_helpContext;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override
  {
    ObjectLock lock(this);
    m_guid = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override { return Set(m_source, source); }
  HRESULT SetDescription(LPOLESTR description) override { return Set(m_description, description); }
  HRESULT SetHelpFile(LPOLESTR helpFile) override { return Set(m_helpFile, helpFile); }
  HRESULT SetHelpContext(DWORD helpContext) override
  {
    ObjectLock lock(this);
    m_helpContext = helpContext;
    return S_OK;
  }

private:
  // Returns a copy made under the lock, so the caller's string is unaffected by a later Set.
  HRESULT Get(const CComBSTR& field, BSTR* out)
  {
    if (!out)
      return E_INVALIDARG;
    ObjectLock lock(this);
    return field.CopyTo(out);
  }
  HRESULT Set(CComBSTR& field, LPOLESTR text)
  {
    // The allocation happens before the lock is taken, and a failure leaves the old text in place.
    // A null text is not an error.
    CComBSTR copy(text);
    if (text && !copy)
      return E_OUTOFMEMORY;
    ObjectLock lock(this);
    field = std::move(copy);
    return S_OK;
  }

  GUID m_guid = GUID_NULL;
  CComBSTR m_source, m_description, m_helpFile;
  DWORD m_helpContext = 0;
};

// The thread's error object; released when the thread ends.
thread_local CComPtr<IErrorInfo> t_errorInfo;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info)
{
  if (!info)
    return E_INVALIDARG;
  *info = nullptr;
  // Error objects are part of the runtime, not of a module: they do not keep any module loaded.
  CComObjectNoLock<CErrorObject>* object = nullptr;
  HRESULT hr = CComObjectNoLock<CErrorObject>::CreateInstance(&object);
  if (FAILED(hr))
    return hr;
  // This reference keeps the object alive during the query; after Release only the one in info
  // remains, or the object is gone if the query failed.
  object->AddRef();
  hr = object->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(info));
  object->Release();
  return hr;
}

// Replaces the calling thread's error object; a null info just clears it, as DispatchInvoke does
// before a call.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info)
{
  if (reserved != 0)
    return E_INVALIDARG;
  t_errorInfo = info;
  return S_OK;
}

// Hands the thread's reference to the caller and empties the slot, so a second call in a row
// returns S_FALSE with null.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info)
{
  if (reserved != 0 || !info)
    return E_INVALIDARG;
  *info = t_errorInfo.Detach();
  return *info ? S_OK : S_FALSE;
}

namespace quarn::com {

// Returns hr unchanged whatever happens, so a method can end with return ReportError(...). If no
// error object can be created, the thread's current one stays.
HRESULT ReportError(HRESULT hr, REFIID iid, std::u16string_view source, std::u16string_view description,
                    std::u16string_view helpFile, DWORD helpContext)
{
  CComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(&create)))
    return hr;
  // The setters take writable, null-terminated strings, which a string_view does not provide.
  std::u16string s(source), d(description), f(helpFile);
  create->SetGUID(iid);
  create->SetSource(s.data());
  create->SetDescription(d.data());
  if (!f.empty())
    create->SetHelpFile(f.data());
  create->SetHelpContext(helpContext);
  // SetErrorInfo needs the reading interface of the same object, so it is queried from create.
  CComQIPtr<IErrorInfo> info(static_cast<IUnknown*>(create.p));
  SetErrorInfo(0, info);
  return hr;
}

// Names the class as the source: its ProgID if one is found, otherwise the CLSID as text.
HRESULT ReportClassError(REFCLSID clsid, REFIID iid, std::u16string_view description, HRESULT hr)
{
  std::u16string source;
  LPOLESTR progId = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
    source = progId;
    // The ProgID string was allocated for the caller, so it is freed once source has its copy.
    CoTaskMemFree(progId);
  } else {
    source = GuidToString(clsid);
  }
  return ReportError(hr, iid, source, description);
}

}  // namespace quarn::com
