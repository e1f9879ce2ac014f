// Test support shared by the object tests: serving a class from this process's class store and
// naming it in HKCR, as the objects find their companions through CoCreateInstance and ProgIDs.
#pragma once

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::test {

// Serves class T from this process's class store for as long as the cookie is registered.
template <class T>
DWORD RegisterClassObject()
{
  CComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, T::_ClassFactoryCreatorClass::CreateInstance(reinterpret_cast<void*>(&T::_CreatorClass::CreateInstance),
                                                               IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  DWORD cookie = 0;
  EXPECT_EQ(S_OK, CoRegisterClassObject(T::GetObjectCLSID(), factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
  return cookie;
}

// IDispatch of an event sink, which is only ever invoked: no type information, no names.
class CSinkDispatch : public IDispatch {
public:
  HRESULT GetTypeInfoCount(UINT* count) override
  {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
};

// HKCR\CLSID\{clsid}\ProgID = progId.
inline void RegisterProgId(REFCLSID clsid, const char16_t* progId)
{
  OLECHAR text[64] = {};
  ASSERT_GT(StringFromGUID2(clsid, text, 64), 0);
  const std::u16string path = u"CLSID\\" + std::u16string(text) + u"\\ProgID";
  CRegistry key;
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, path.c_str(), CRegistry::OpenCreate), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"", progId), ERROR_SUCCESS);
}

}  // namespace quarn::test
