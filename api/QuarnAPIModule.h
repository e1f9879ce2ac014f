// The QuarnAPI module: its module object, its object map and the registration of its
// classes and of the type library QuarnAPILib.
//
// A class joins the module with two lines: in its declaration
//   DECLARE_QUARNAPI_REGISTRY(User)          // applies api/User.rgs
// and one line in the object map (api/ObjectMap.cpp), in the order of the classes:
//   QUARNAPI_OBJECT_ENTRY(CLSID_User, CUser)
// Classes never register themselves from static constructors: the module's load adds the
// map to the module object in table order.
#pragma once

#include "platform/com/ClassFactory.h"
#include "platform/com/Module.h"

#include <string>
#include <string_view>

// The module's AppID (%APPID% in the registrar scripts).
inline constexpr GUID APPID_QuarnAPI = ::quarn::com::MakeGuid("CF3E91D9-5737-453C-B807-5B9CAB92ED7A");

// The object map of the module: entries in registration order, ended by an entry whose
// clsid is null. Each shared object that builds the module defines it once.
extern QUARN_COM_MODULE_LOCAL ::quarn::com::ObjectMapEntry g_quarnApiObjectMap[];

#define QUARNAPI_OBJECT_ENTRY(clsidValue, Class)                                  \
  ::quarn::com::ObjectMapEntry{&(clsidValue),                                     \
                               &Class::UpdateRegistry,                            \
                               &Class::_ClassFactoryCreatorClass::CreateInstance, \
                               &Class::_CreatorClass::CreateInstance,             \
                               nullptr,                                           \
                               nullptr},
#define QUARNAPI_OBJECT_MAP_END()                        \
  ::quarn::com::ObjectMapEntry                           \
  {                                                      \
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr \
  }

// The registrar script of a class by its name ("User" for api/User.rgs); empty when the
// module has none of that name.
QUARN_COM_MODULE_LOCAL std::u16string_view QuarnAPIRegistrarScript(std::u16string_view className);

// Applies (TRUE) or removes (FALSE) a class's registrar script with the module's
// replacements: %MODULE% (the module's path) and %APPID%. E_UNEXPECTED before the module
// is loaded, E_INVALIDARG for a class without a script.
QUARN_COM_MODULE_LOCAL HRESULT UpdateQuarnAPIClassRegistry(std::u16string_view className, BOOL doRegister);

#define DECLARE_QUARNAPI_REGISTRY(className)                          \
  static HRESULT UpdateRegistry(BOOL doRegister)                      \
  {                                                                   \
    return ::UpdateQuarnAPIClassRegistry(u"" #className, doRegister); \
  }

// The module object of the API: the standard module plus the registration steps of the
// API (settings security, event source, classes, type library).
class QUARN_COM_MODULE_LOCAL CQuarnAPIModule : public CAtlModule {
public:
  // Adds the entries of a map (ended by a null clsid) to the module, in table order.
  void AddObjectMap(::quarn::com::ObjectMapEntry* map);

  HRESULT RegisterServer();
  HRESULT UnregisterServer();

  // The type library's registry entries: HKCR\TypeLib\{libid}\1.1 and HKCR\Interface\{iid}
  // of each automation interface. The registrar script that writes them.
  std::u16string TypeLibScript() const;
  HRESULT RegisterTypeLib();
  HRESULT UnregisterTypeLib();
};

// The API's module object while the module is loaded, else null.
QUARN_COM_MODULE_LOCAL CQuarnAPIModule* GetQuarnAPIModule();
