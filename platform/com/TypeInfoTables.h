// The type information of an IDL file in table form: what the IDL compiler generates for
// each interface, dispinterface, coclass and type library, and what the table-driven
// IDispatch implementation, the type-info objects and the proxies read.
#pragma once

#include <string>

#include "platform/com/Com.h"

#include <cstdint>
#include <memory>

namespace quarn::com {

class CApartment;

// Parameter flags.
enum : BYTE {
  kParamIn = 0x01,
  kParamOut = 0x02,
  kParamRetval = 0x04,
  kParamOptional = 0x08,
  kParamHasDefault = 0x10,
};

// Member kinds (the values of the platform's INVOKEKIND).
enum : WORD {
  kInvokeFunc = 1,
  kInvokePropertyGet = 2,
  kInvokePropertyPut = 4,
  kInvokePropertyPutRef = 8,
};

// Member and interface flags.
enum : WORD {
  kMemberHidden = 0x01,
  kMemberRestricted = 0x02,
};
enum : WORD {
  kItfDual = 0x01,
  kItfDispinterface = 0x02,
  kItfOleAutomation = 0x04,
  kItfHidden = 0x08,
  kItfNonextensible = 0x10,
  kItfDispatchable = 0x20,  // derives from IDispatch
};

enum class DefaultKind : BYTE { None, Integer, Real, String };

struct ParamInfo {
  const OLECHAR* name;
  VARTYPE vt;      // the declared type without pointer: VT_I4 (also enums), VT_BSTR, VT_VARIANT,
                   // VT_DISPATCH, VT_UNKNOWN (any other interface: see iid) ...
  BYTE flags;      // kParam*
  const IID* iid;  // interface parameters: the declared interface
  DefaultKind defaultKind;
  LONG64 defaultInteger;
  double defaultReal;
  const OLECHAR* defaultText;
};

// Calls one member on an interface pointer of the table's interface. args holds the
// caller-supplied parameters in declared order, already of the declared types (out
// parameters: VT_BYREF, their address in byref); result receives the retval, if any.
using DispThunk = HRESULT (*)(void* itf, VARIANTARG* args, VARIANT* result);

struct MemberInfo {
  const OLECHAR* name;
  DISPID dispid;
  WORD invokeKind;          // kInvoke*
  WORD flags;               // kMember*
  const ParamInfo* params;  // every declared parameter, the retval last
  WORD paramCount;
  WORD callerParamCount;  // parameters without the retval
  const OLECHAR* help;
  DispThunk thunk;  // null for dispinterface members
};

// Makes a proxy for an object (already of the table's interface, one reference handed
// over) that lives in the given apartment.
using ProxyFactory = HRESULT (*)(IUnknown* target, const std::shared_ptr<CApartment>& home, void** ppv);

struct InterfaceInfo {
  const IID* iid;
  const OLECHAR* name;
  const InterfaceInfo* base;  // null for interfaces derived from IUnknown or IDispatch
  WORD flags;                 // kItf*
  const MemberInfo* members;  // the inherited members first, in vtable order
  WORD memberCount;
  const WORD* byName;    // member indexes ordered by case-folded name
  const WORD* byDispid;  // member indexes ordered by DISPID
  const OLECHAR* help;
  ProxyFactory makeProxy;  // null for dispinterfaces (the IDispatch proxy serves them)
};

struct CoclassInfo {
  const CLSID* clsid;
  const OLECHAR* name;
  const OLECHAR* help;
  const InterfaceInfo* defaultInterface;  // may be null
  const InterfaceInfo* defaultSource;     // may be null
};

struct TypeLibInfo {
  const GUID* libid;
  const OLECHAR* name;
  const OLECHAR* help;
  WORD majorVersion;
  WORD minorVersion;
  const InterfaceInfo* const* interfaces;
  UINT interfaceCount;
  const CoclassInfo* const* coclasses;
  UINT coclassCount;
};

// Process-wide index of the loaded tables. Generated headers register their library on
// load and unregister it on unload (TypeLibRegistration).
void RegisterTypeLibInfo(const TypeLibInfo* lib);
void UnregisterTypeLibInfo(const TypeLibInfo* lib);
const InterfaceInfo* FindInterfaceInfo(REFIID iid);
const CoclassInfo* FindCoclassInfo(REFCLSID clsid);
const TypeLibInfo* FindTypeLibInfo(REFGUID libid);

// The registrar script of a type library's registry entries: HKCR\TypeLib\{libid}\<version>
// (win32 = %MODULE%, HELPDIR = %MODULEDIR%) and HKCR\Interface\{iid} of each automation
// interface and dispinterface with its universal marshaler.
std::u16string TypeLibRegistrarScript(const TypeLibInfo& lib);

class TypeLibRegistration {
public:
  explicit TypeLibRegistration(const TypeLibInfo& lib) : m_lib(&lib) { RegisterTypeLibInfo(m_lib); }
  ~TypeLibRegistration() { UnregisterTypeLibInfo(m_lib); }
  TypeLibRegistration(const TypeLibRegistration&) = delete;
  TypeLibRegistration& operator=(const TypeLibRegistration&) = delete;

private:
  const TypeLibInfo* m_lib;
};

// The table of a generated interface: interface_info_of<IFoo>().
template <class I>
const InterfaceInfo& interface_info_of()
{
  return quarn_com_info_of(IidTag<I>{});
}

}  // namespace quarn::com
