// The standard interfaces of the runtime, as abstract classes with the standard method order.
#pragma once

#include "OleAuto.h"

// The interfaces below refer to each other through pointers, so their names must be known before
// their definitions.
struct ITypeInfo;
struct ITypeLib;
struct ITypeComp;
struct IEnumConnections;
struct IEnumConnectionPoints;
struct IConnectionPoint;
struct IConnectionPointContainer;

// Method order fixes the vtable slots, so inserting or reordering virtual methods breaks binary
// callers. There is no virtual destructor: objects end through Release, not through delete on an
// interface pointer.
struct IUnknown {
  // A pointer returned on success carries a reference that the caller must release.
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  // The count is not a reliable measure of lifetime; the global interface table, for one, returns
  // a constant.
  virtual ULONG Release() = 0;

  // Takes the IID from the pointer's type, so the two cannot disagree. It is not virtual and adds
  // no slot. A class that overrides QueryInterface hides it, so call it through an interface
  // pointer.
  template <class Q>
  HRESULT QueryInterface(Q** pp)
  {
    return QueryInterface(quarn::com::uuid_of<Q>(), reinterpret_cast<void**>(pp));
  }
};
// Stands in the interface's own namespace because uuid_of finds it by argument-dependent lookup.
QUARN_COM_INTERFACE_ID(IUnknown, "00000000-0000-0000-c000-000000000046")
using LPUNKNOWN = IUnknown*;

// Marks an object that may be called from any thread (no methods of its own). Objects of
// the multithreaded model answer it without listing it in their interface map.
struct IAgileObject : IUnknown {};
// Only the success of the query matters: with no methods of its own, a pointer to another
// interface of the object can serve as the answer, as CRemoteDispatch does.
QUARN_COM_INTERFACE_ID(IAgileObject, "94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90")
inline constexpr IID IID_IAgileObject = quarn::com::uuid_of<IAgileObject>();

struct IClassFactory : IUnknown {
  // A non-null outer asks for aggregation, which both factories in the global table and local
  // server code refuse with CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
QUARN_COM_INTERFACE_ID(IClassFactory, "00000001-0000-0000-c000-000000000046")

struct IDispatch : IUnknown {
  // A count of 0 means no type information; CRemoteDispatch answers so and returns E_NOTIMPL from
  // GetTypeInfo.
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  // names[0] is the member and the rest are its parameter names; dispids needs room for count
  // entries.
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) = 0;
  // Arguments stand in params in reverse order, so for f(a, b) rgvarg[0] is b, and argErr is an
  // index into that array. result may be null when no value is wanted. The caller frees the
  // strings left in excepInfo.
  virtual HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;
};
QUARN_COM_INTERFACE_ID(IDispatch, "00020400-0000-0000-c000-000000000046")
using LPDISPATCH = IDispatch*;

// ---- Type information ---------------------------------------------------------------------
using HREFTYPE = DWORD;

// Values follow from position: TKIND_COCLASS is 5 and TKIND_MAX, the number of kinds, is 8.
// Inserting a kind would renumber those after it.
enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
  TKIND_MAX
};

// Separate bits, so kinds can be combined in a mask: either form of property put is 4 | 8 = 12.
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };

enum FUNCKIND { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
// The gap in the numbers keeps the standard values; do not close it.
enum CALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 };
enum VARKIND { VAR_PERINSTANCE = 0, VAR_STATIC, VAR_CONST, VAR_DISPATCH };
enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 };

// TYPEDESC points to ARRAYDESC, which holds a TYPEDESC by value, so this name must come first.
struct ARRAYDESC;
// vt selects the union member: lptdesc for VT_PTR and VT_SAFEARRAY, lpadesc for VT_CARRAY,
// hreftype for VT_USERDEFINED; simple types use none. Descriptions nest: a long* is VT_PTR whose
// lptdesc has VT_I4.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;
    ARRAYDESC* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};
struct ARRAYDESC {
  TYPEDESC tdescElem;
  USHORT cDims;
  // Really cDims entries long, allocated past the end of the struct: three dimensions need room
  // for two more bounds. Copying an ARRAYDESC by value keeps just the first.
  SAFEARRAYBOUND rgbounds[1];
};

struct PARAMDESCEX {
  ULONG cBytes;
  VARIANTARG varDefaultValue;
};
struct PARAMDESC {
  // Meaningful only when wParamFlags has PARAMFLAG_FHASDEFAULT; test the flag before following it.
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
};
// Bits to be combined: a return value is FOUT | FRETVAL = 0xA, an optional input with a default
// FIN | FOPT | FHASDEFAULT = 0x31.
inline constexpr USHORT PARAMFLAG_NONE = 0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FLCID = 0x4;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
inline constexpr USHORT PARAMFLAG_FOPT = 0x10;
inline constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;

struct IDLDESC {
  // Pointer-sized like PARAMDESC's first field, so the flags of both structs lie at the same
  // offset in ELEMDESC's union.
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

// Obtained from GetTypeAttr and given back with ReleaseTypeAttr on the same ITypeInfo.
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  // The three counts bound the indexes of GetFuncDesc, GetVarDesc and GetRefTypeOfImplType: valid
  // ones run from 0 to count - 1.
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  // Describes the aliased type, so it has a meaning only when typekind is TKIND_ALIAS.
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

struct FUNCDESC {
  MEMBERID memid;
  // Has cScodes entries, while lprgelemdescParam has cParams; neither array carries its own
  // length.
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  // -1 marks a variable argument list, so do not use this as a plain count.
  SHORT cParamsOpt;
  // A byte offset, not a slot number: with 8-byte pointers IDispatch::Invoke, in slot 6, is at 48.
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  // varkind decides: lpvarValue for VAR_CONST, oInst for VAR_PERINSTANCE. Reading the wrong one
  // would treat an offset as a pointer.
  union {
    ULONG oInst;
    VARIANT* lpvarValue;
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// Passed as a member id, for example to GetDocumentation, it means the type itself and not one of
// its members.
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;
// Bits again: a coclass's default event interface has FDEFAULT | FSOURCE = 3.
inline constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;

// Descriptors it hands out belong to it: each successful GetTypeAttr, GetFuncDesc or GetVarDesc
// needs the matching Release method on the same object, not a general free.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
  // names[0] receives the member's name and later entries its parameters' names; *count says how
  // many were filled, and the caller frees those.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) = 0;
  // The handle means something only to this type info; GetRefTypeInfo turns it into an ITypeInfo.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dllName, BSTR* name, WORD* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(VARDESC* desc) = 0;
};
QUARN_COM_INTERFACE_ID(ITypeInfo, "00020401-0000-0000-c000-000000000046")

struct ITypeLib : IUnknown {
  // Returns the count itself, not an HRESULT, so do not test it with FAILED.
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  // The index is signed because -1 asks for the library's own documentation.
  virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  // *found goes both ways: on entry the room in infos and memids, on return the number of matches
  // stored. Each stored ITypeInfo must be released.
  virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* memids, USHORT* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;
};
QUARN_COM_INTERFACE_ID(ITypeLib, "00020402-0000-0000-c000-000000000046")

// Binding through ITypeComp is not offered; the interface exists for GetTypeComp's signature.
struct ITypeComp : IUnknown {};
QUARN_COM_INTERFACE_ID(ITypeComp, "00020403-0000-0000-c000-000000000046")

inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};
QUARN_COM_INTERFACE_ID(IProvideClassInfo, "b196b283-bab4-101a-b69c-00aa00341d07")

struct IProvideClassInfo2 : IProvideClassInfo {
  // guidKind is GUIDKIND_DEFAULT_SOURCE_DISP_IID to ask for the default event interface's IID.
  virtual HRESULT GetGUID(DWORD guidKind, GUID* guid) = 0;
};
QUARN_COM_INTERFACE_ID(IProvideClassInfo2, "a6bc3ac0-dbaa-11ce-9de3-00aa004bb851")

// ---- Error information ----------------------------------------------------------------------
struct IErrorInfo : IUnknown {
  // The strings returned by these getters belong to the caller; the local server moves them into
  // an EXCEPINFO and frees them with SysFreeString.
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};
QUARN_COM_INTERFACE_ID(IErrorInfo, "1cf2b120-547d-101b-8e65-08002b2bd119")

struct ICreateErrorInfo : IUnknown {
  // The writing side of an error object. Query the filled object for IErrorInfo before passing it
  // to SetErrorInfo.
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;
};
QUARN_COM_INTERFACE_ID(ICreateErrorInfo, "22f03340-547d-101b-8e65-08002b2bd119")

struct ISupportErrorInfo : IUnknown {
  // Both answers, S_OK and S_FALSE, pass SUCCEEDED, so compare with S_OK.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};
QUARN_COM_INTERFACE_ID(ISupportErrorInfo, "df0b3d60-548f-101b-8e65-08002b2bd119")

// ---- Connection points ----------------------------------------------------------------------
struct CONNECTDATA {
  // An entry filled by IEnumConnections::Next carries a reference here that the caller releases;
  // dwCookie is the value Unadvise takes.
  IUnknown* pUnk;
  DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

struct IEnumConnections : IUnknown {
  // Fewer items than asked for gives S_FALSE, which is no failure: with 3 left, a request for 10
  // sets *fetched to 3.
  virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  // The copy starts at the current position and then moves independently.
  virtual HRESULT Clone(IEnumConnections** copy) = 0;
};
QUARN_COM_INTERFACE_ID(IEnumConnections, "b196b287-bab4-101a-b69c-00aa00341d07")

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The connection point keeps a reference to the sink until Unadvise gets this cookie; a sink
  // that also holds the source forms a cycle which only Unadvise breaks.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};
QUARN_COM_INTERFACE_ID(IConnectionPoint, "b196b286-bab4-101a-b69c-00aa00341d07")

struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;
};
QUARN_COM_INTERFACE_ID(IEnumConnectionPoints, "b196b285-bab4-101a-b69c-00aa00341d07")

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  // Looks up by the outgoing interface, the one the sink implements, not one the container itself
  // offers.
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;
};
QUARN_COM_INTERFACE_ID(IConnectionPointContainer, "b196b284-bab4-101a-b69c-00aa00341d07")

// ---- Collections, safety, global interface table ---------------------------------------------
struct IEnumVARIANT : IUnknown {
  // Filled items belong to the caller, who clears each with VariantClear.
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;
};
QUARN_COM_INTERFACE_ID(IEnumVARIANT, "00020404-0000-0000-c000-000000000046")

inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

struct IObjectSafety : IUnknown {
  virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) = 0;
  // mask names the options to change and enabled gives their new values: mask 3 with enabled 1
  // turns the first on and the second off.
  virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) = 0;
};
QUARN_COM_INTERFACE_ID(IObjectSafety, "cb5bdc81-93c1-11cf-8f20-00805f2cd064")

struct IGlobalInterfaceTable : IUnknown {
  // The cookie can be fetched repeatedly, from different threads, until it is revoked. The table
  // holds its own reference, so the registering caller may release its pointer.
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  // Returns a reference of its own, so a pointer already fetched is still to be released after the
  // cookie is revoked.
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) = 0;
};
QUARN_COM_INTERFACE_ID(IGlobalInterfaceTable, "00000146-0000-0000-c000-000000000046")

inline constexpr CLSID CLSID_StdGlobalInterfaceTable = quarn::com::MakeGuid("00000323-0000-0000-c000-000000000046");

// IID_xxx constants of the standard interfaces (the same values as uuid_of<xxx>()).
inline constexpr IID IID_IUnknown = quarn::com::uuid_of<IUnknown>();
// Being inline, each constant is one object with one address across the program, so it can serve
// as a template argument such as ISupportErrorInfoImpl's piid. Each needs the interface's ID
// declaration above it.
inline constexpr IID IID_IClassFactory = quarn::com::uuid_of<IClassFactory>();
inline constexpr IID IID_IDispatch = quarn::com::uuid_of<IDispatch>();
inline constexpr IID IID_ITypeInfo = quarn::com::uuid_of<ITypeInfo>();
inline constexpr IID IID_ITypeLib = quarn::com::uuid_of<ITypeLib>();
inline constexpr IID IID_ITypeComp = quarn::com::uuid_of<ITypeComp>();
inline constexpr IID IID_IProvideClassInfo = quarn::com::uuid_of<IProvideClassInfo>();
inline constexpr IID IID_IProvideClassInfo2 = quarn::com::uuid_of<IProvideClassInfo2>();
inline constexpr IID IID_IErrorInfo = quarn::com::uuid_of<IErrorInfo>();
inline constexpr IID IID_ICreateErrorInfo = quarn::com::uuid_of<ICreateErrorInfo>();
inline constexpr IID IID_ISupportErrorInfo = quarn::com::uuid_of<ISupportErrorInfo>();
inline constexpr IID IID_IEnumConnections = quarn::com::uuid_of<IEnumConnections>();
inline constexpr IID IID_IConnectionPoint = quarn::com::uuid_of<IConnectionPoint>();
inline constexpr IID IID_IEnumConnectionPoints = quarn::com::uuid_of<IEnumConnectionPoints>();
inline constexpr IID IID_IConnectionPointContainer = quarn::com::uuid_of<IConnectionPointContainer>();
inline constexpr IID IID_IEnumVARIANT = quarn::com::uuid_of<IEnumVARIANT>();
inline constexpr IID IID_IObjectSafety = quarn::com::uuid_of<IObjectSafety>();
inline constexpr IID IID_IGlobalInterfaceTable = quarn::com::uuid_of<IGlobalInterfaceTable>();
