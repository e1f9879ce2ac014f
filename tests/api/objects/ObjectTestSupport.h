// Test support shared by the object tests: serving a class from this process's class store and
// naming it in HKCR, as the objects find their companions through CoCreateInstance and ProgIDs;
// a reader bound to a network; and the small helpers every object test uses (files, texts, the
// automation date's epoch).
#pragma once

#include "ProximityReader.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quarn::test {

inline constexpr DATE kEpoch = 36526.0;  // 2000-01-01 00:00
inline constexpr DWORD kDay = 86400;     // seconds

// The whole content of a file ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A BSTR as UTF-8 (a null BSTR is "").
inline std::string Utf8(BSTR text)
{
  return text ? platform::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

// A BSTR up to its first null character (a null BSTR is "").
inline std::u16string Text(BSTR text)
{
  return text ? std::u16string(text) : std::u16string();
}

// The description of this thread's error information ("" when there is none).
inline std::u16string LastErrorDescription()
{
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info)
    return {};
  CComBSTR text;
  info->GetDescription(&text);
  return Text(text);
}

// The same as UTF-8.
inline std::string LastErrorText()
{
  return platform::Utf16ToUtf8(LastErrorDescription());
}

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

// A reader object at a bus address, bound to a network as the network binds a reader it found.
inline CComPtr<IProximityReader> MakeBoundReader(IReaderNetwork* network, SHORT address)
{
  CComObject<CProximityReader>* object = nullptr;
  EXPECT_EQ(CComObject<CProximityReader>::CreateInstance(&object), S_OK);
  CComPtr<IProximityReader> reader(object);
  EXPECT_EQ(reader->_SetNetworkAddress(address), S_OK);
  CComPtr<_IInitialize> init;
  EXPECT_EQ(reader->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init)), S_OK);
  EXPECT_EQ(init->_Initialize(network, reader, 1), S_OK);
  return reader;
}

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
