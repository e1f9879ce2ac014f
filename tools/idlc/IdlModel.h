// What an IDL file declares: the library, its enums, interfaces, dispinterfaces and coclasses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::idlc {

struct TypeRef {
  std::string name;  // "BSTR", "long", "unsigned char", an enum or an interface name
  int pointers = 0;  // number of '*'
};

struct DefaultValue {
  enum class Kind { None, Integer, Real, String } kind = Kind::None;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // UTF-8
};

struct Param {
  std::string name;
  TypeRef type;
  bool in = false;
  bool out = false;
  bool retval = false;
  bool optional = false;
  DefaultValue defaultValue;
};

struct Method {
  enum class Kind { Function, PropGet, PropPut, PropPutRef };
  std::string name;
  Kind kind = Kind::Function;
  bool hasId = false;
  std::int64_t dispid = 0;
  bool hidden = false;
  bool restricted = false;
  std::string help;
  TypeRef returns;  // HRESULT or void
  std::vector<Param> params;
  int line = 0;
};

struct Interface {
  std::string name;
  std::string uuid;
  std::string base;  // "IUnknown", "IDispatch" or another interface of the model
  std::string help;
  bool dispinterface = false;
  bool dual = false;
  bool oleautomation = false;
  bool hidden = false;
  bool nonextensible = false;
  bool local = false;     // in-process only: not reachable through IDispatch
  bool defined = false;   // false for a forward declaration only
  bool imported = false;  // declared by an imported file: no code is generated for it
  std::vector<Method> methods;
  int line = 0;
};

struct Enumerator {
  std::string name;
  std::int64_t value = 0;
  std::string help;
};

struct Enum {
  std::string name;
  std::string uuid;
  std::string help;
  bool imported = false;
  std::vector<Enumerator> values;
};

struct CoclassItem {
  std::string name;
  bool isDefault = false;
  bool source = false;
};

struct Coclass {
  std::string name;
  std::string uuid;
  std::string help;
  bool imported = false;
  std::vector<CoclassItem> interfaces;
};

struct Library {
  std::string name;
  std::string uuid;
  std::string help;
  int major = 0;
  int minor = 0;
};

struct Model {
  std::string sourceName;            // base name of the IDL file without extension
  std::vector<std::string> imports;  // base names of imported IDL files (their headers are included)
  Library library;                   // empty name when the file has no library block
  std::vector<Enum> enums;
  std::vector<Interface> interfaces;  // in declaration order
  std::vector<Coclass> coclasses;

  const Interface* FindInterface(const std::string& name) const;
  const Enum* FindEnum(const std::string& name) const;
};

}  // namespace quarn::idlc
