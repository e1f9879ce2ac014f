#include "CodeWriter.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quarn::idlc {

namespace {

struct Scalar {
  const char* cpp;
  const char* vt;
};

const std::map<std::string, Scalar>& Scalars()
{
  static const std::map<std::string, Scalar> table = {
      {"BSTR", {"BSTR", "VT_BSTR"}},
      {"VARIANT", {"VARIANT", "VT_VARIANT"}},
      {"VARIANT_BOOL", {"VARIANT_BOOL", "VT_BOOL"}},
      {"long", {"LONG", "VT_I4"}},
      {"LONG", {"LONG", "VT_I4"}},
      {"int", {"INT", "VT_I4"}},
      {"INT", {"INT", "VT_I4"}},
      {"short", {"SHORT", "VT_I2"}},
      {"SHORT", {"SHORT", "VT_I2"}},
      {"char", {"CHAR", "VT_I1"}},
      {"CHAR", {"CHAR", "VT_I1"}},
      {"unsigned char", {"BYTE", "VT_UI1"}},
      {"BYTE", {"BYTE", "VT_UI1"}},
      {"unsigned short", {"USHORT", "VT_UI2"}},
      {"USHORT", {"USHORT", "VT_UI2"}},
      {"WORD", {"USHORT", "VT_UI2"}},
      {"unsigned long", {"ULONG", "VT_UI4"}},
      {"ULONG", {"ULONG", "VT_UI4"}},
      {"DWORD", {"ULONG", "VT_UI4"}},
      {"unsigned int", {"UINT", "VT_UI4"}},
      {"UINT", {"UINT", "VT_UI4"}},
      {"double", {"double", "VT_R8"}},
      {"DOUBLE", {"double", "VT_R8"}},
      {"float", {"FLOAT", "VT_R4"}},
      {"FLOAT", {"FLOAT", "VT_R4"}},
      {"DATE", {"DATE", "VT_DATE"}},
      {"SCODE", {"SCODE", "VT_ERROR"}},
      {"__int64", {"LONG64", "VT_I8"}},
      {"hyper", {"LONG64", "VT_I8"}},
      {"LONGLONG", {"LONG64", "VT_I8"}},
      {"unsigned __int64", {"ULONG64", "VT_UI8"}},
      {"unsigned hyper", {"ULONG64", "VT_UI8"}},
      {"ULONGLONG", {"ULONG64", "VT_UI8"}},
  };
  return table;
}

[[noreturn]] void Fail(int line, const std::string& message)
{
  throw std::runtime_error((line ? std::string("line ").append(std::to_string(line)).append(": ") : std::string()) +
                           "error: " + message);
}

// A UTF-16 literal with the text (UTF-8) escaped for C++.
std::string Wide(const std::string& text)
{
  std::string out = "u\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string WideOrNull(const std::string& text)
{
  return text.empty() ? "nullptr" : Wide(text);
}

std::string Folded(const std::string& s)
{
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string Hex(std::int64_t v)
{
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(v)));
  return buf;
}

std::string Int32Literal(std::int64_t v)
{
  auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  if (x < -0xFFFF)
    return "static_cast<LONG>(" + Hex(x) + "u)";
  if (x > 0xFFFF)
    return Hex(x);
  return std::to_string(x);
}

const char* KindName(Method::Kind k)
{
  switch (k) {
  case Method::Kind::PropGet:
    return "::quarn::com::kInvokePropertyGet";
  case Method::Kind::PropPut:
    return "::quarn::com::kInvokePropertyPut";
  case Method::Kind::PropPutRef:
    return "::quarn::com::kInvokePropertyPutRef";
  default:
    return "::quarn::com::kInvokeFunc";
  }
}

std::string Prefix(const Interface& itf)
{
  return "QuarnIdl_" + itf.name;
}

}  // namespace

CodeWriter::CodeWriter(const Model& model) : m_model(model)
{
  Check();
}

bool CodeWriter::Callable(const Interface& itf, const Method& m) const
{
  if (itf.local || itf.dispinterface)
    return false;
  for (const Param& p : m.params)
    if (Map(p.type, p.out, m.line).raw)
      return false;
  return true;
}

bool CodeWriter::Dispatchable(const Interface& itf) const
{
  if (itf.dispinterface || itf.base == "IDispatch")
    return true;
  if (itf.base == "IUnknown")
    return false;
  const Interface* b = m_model.FindInterface(itf.base);
  return b && Dispatchable(*b);
}

int CodeWriter::Depth(const Interface& itf) const
{
  if (itf.base == "IUnknown")
    return 1;
  if (itf.base == "IDispatch")
    return 2;
  return Depth(*m_model.FindInterface(itf.base)) + 1;
}

CodeWriter::TypeMap CodeWriter::Map(const TypeRef& type, bool byRef, int line) const
{
  TypeMap m;
  int expected = byRef ? 1 : 0;
  if (type.name == "IDispatch" || type.name == "IUnknown" || m_model.FindInterface(type.name)) {
    expected += 1;
    m.cpp = type.name + "*";
    if (type.name == "IDispatch")
      m.vt = "VT_DISPATCH";
    else if (type.name == "IUnknown")
      m.vt = "VT_UNKNOWN";
    else {
      m.itf = m_model.FindInterface(type.name);
      m.vt = Dispatchable(*m.itf) ? "VT_DISPATCH" : "VT_UNKNOWN";
    }
  } else if (const Enum* e = m_model.FindEnum(type.name)) {
    m.cpp = e->name;
    m.vt = "VT_I4";
    m.isEnum = true;
  } else {
    auto it = Scalars().find(type.name);
    if (it == Scalars().end())
      Fail(line, "unknown type '" + type.name + "'");
    m.cpp = it->second.cpp;
    m.vt = it->second.vt;
    m.isVariant = type.name == "VARIANT";
  }
  if (!byRef && !m.itf && m.vt != "VT_DISPATCH" && m.vt != "VT_UNKNOWN" && type.pointers == 1) {
    // [in] VARIANT* passes the caller's value by address; any other [in] pointer is a buffer.
    if (m.isVariant) {
      m.variantPtr = true;
      m.cpp = "VARIANT*";
    } else {
      m.raw = true;
      m.cpp += "*";
    }
    return m;
  }
  if (type.pointers != expected)
    Fail(line, "parameter type '" + type.name + std::string(static_cast<std::size_t>(type.pointers), '*') +
                   "' is not supported " + (byRef ? "for an [out] parameter" : "for an [in] parameter"));
  return m;
}

void CodeWriter::Check() const
{
  std::set<std::string> names;
  for (const Interface& itf : m_model.interfaces) {
    if (!itf.defined)
      Fail(itf.line, "interface " + itf.name + " is declared but never defined");
    if (itf.base != "IUnknown" && itf.base != "IDispatch") {
      const Interface* b = m_model.FindInterface(itf.base);
      if (!b || b->dispinterface)
        Fail(itf.line, "unknown base interface " + itf.base + " of " + itf.name);
      // Bases come first, so the chain cannot loop.
      if (b - &m_model.interfaces[0] >= &itf - &m_model.interfaces[0])
        Fail(itf.line, "base interface " + itf.base + " must be defined before " + itf.name);
    }
    for (const Method& m : itf.methods) {
      for (std::size_t i = 0; i < m.params.size(); ++i) {
        const Param& p = m.params[i];
        if (p.retval && (!p.out || i + 1 != m.params.size()))
          Fail(m.line, m.name + ": the [out, retval] parameter must be the last one");
        if (p.optional && p.out)
          Fail(m.line, m.name + ": an [out] parameter cannot be optional");
        if (p.defaultValue.kind != DefaultValue::Kind::None && p.out)
          Fail(m.line, m.name + ": an [out] parameter cannot have a default value");
        TypeMap t = Map(p.type, p.out, m.line);
        if (p.defaultValue.kind == DefaultValue::Kind::String && !t.isVariant && t.vt != "VT_BSTR")
          Fail(m.line, m.name + ": a text default needs a BSTR or VARIANT parameter");
        if (p.defaultValue.kind != DefaultValue::Kind::None && t.itf)
          Fail(m.line, m.name + ": an interface parameter cannot have a default value");
      }
      if ((m.kind == Method::Kind::PropPut || m.kind == Method::Kind::PropPutRef) &&
          (m.params.empty() || m.params.back().out))
        Fail(m.line, m.name + ": a property put needs the value as its last [in] parameter");
      if (m.kind == Method::Kind::PropGet && !m.params.empty() && !m.params.back().retval && !itf.dispinterface)
        Fail(m.line, m.name + ": a property get needs an [out, retval] parameter");
    }
  }
  for (const Coclass& c : m_model.coclasses)
    for (const CoclassItem& i : c.interfaces)
      if (!m_model.FindInterface(i.name) && i.name != "IDispatch" && i.name != "IUnknown")
        Fail(0, "coclass " + c.name + " names unknown interface " + i.name);
  // A property name may carry get and put, but no two members of one kind share a name.
  for (const Interface& itf : m_model.interfaces) {
    std::set<std::pair<std::string, int>> seen;
    for (const Method* m : Flatten(itf))
      if (!seen.insert({Folded(m->name), static_cast<int>(m->kind)}).second)
        Fail(m->line, "member " + m->name + " of " + itf.name + " is declared twice");
  }
}

std::vector<const Method*> CodeWriter::Flatten(const Interface& itf) const
{
  std::vector<const Method*> all;
  if (itf.base != "IUnknown" && itf.base != "IDispatch" && !itf.dispinterface)
    all = Flatten(*m_model.FindInterface(itf.base));
  for (const Method& m : itf.methods)
    all.push_back(&m);
  return all;
}

const Interface& CodeWriter::OwnerOf(const Interface& itf, const Method* m) const
{
  for (const Method& own : itf.methods)
    if (&own == m)
      return itf;
  return OwnerOf(*m_model.FindInterface(itf.base), m);
}

std::int64_t CodeWriter::DispidOf(const Interface& owner, const Method& m) const
{
  if (m.hasId)
    return m.dispid;
  // The accessors of one property share the id of the first one declared.
  if (m.kind != Method::Kind::Function)
    for (const Method& other : owner.methods) {
      if (&other == &m)
        break;
      if (other.kind != Method::Kind::Function && other.name == m.name)
        return DispidOf(owner, other);
    }
  // Members without an id get 0x60000000 + (depth of the interface << 16) + their index.
  std::int64_t index = &m - &owner.methods[0];
  return 0x60000000LL + (static_cast<std::int64_t>(Depth(owner)) << 16) + index;
}

std::string CodeWriter::CppMethodName(const Method& m) const
{
  switch (m.kind) {
  case Method::Kind::PropGet:
    return "get_" + m.name;
  case Method::Kind::PropPut:
    return "put_" + m.name;
  case Method::Kind::PropPutRef:
    return "putref_" + m.name;
  default:
    return m.name;
  }
}

std::string CodeWriter::Signature(const Method& m, bool named) const
{
  std::string s = CppMethodName(m) + "(";
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const Param& p = m.params[i];
    TypeMap t = Map(p.type, p.out, m.line);
    if (i)
      s += ", ";
    s += t.cpp + (p.out ? "*" : "");
    if (named)
      s += " " + (p.name.empty() ? std::string("p").append(std::to_string(i)) : p.name);
  }
  return s + ")";
}

std::string CodeWriter::Header() const
{
  std::ostringstream o;
  o << "// Generated by idlc from " << m_model.sourceName << ".idl. Do not edit.\n";
  o << "#pragma once\n\n#include \"platform/com/Com.h\"\n#include \"platform/com/TypeInfoTables.h\"\n";
  for (const std::string& imp : m_model.imports)
    o << "#include \"" << imp << ".h\"\n";
  o << "\n";
  if (!m_namespace.empty())
    o << "namespace " << m_namespace << " {\n\n";
  for (const Enum& e : m_model.enums) {
    if (e.imported)
      continue;
    if (!e.help.empty())
      o << "// " << e.help << "\n";
    o << "enum " << e.name << " : LONG {\n";
    for (const Enumerator& v : e.values) {
      o << "  " << v.name << " = " << Int32Literal(v.value) << ",";
      if (!v.help.empty())
        o << "  // " << v.help;
      o << "\n";
    }
    o << "};\n\n";
  }
  for (const Interface& itf : m_model.interfaces)
    if (!itf.imported)
      o << "struct " << itf.name << ";\n";
  o << "\n";
  if (!m_model.library.name.empty())
    o << "inline constexpr GUID LIBID_" << m_model.library.name << " = ::quarn::com::MakeGuid(\""
      << m_model.library.uuid << "\");\n\n";
  for (const Interface& itf : m_model.interfaces) {
    if (itf.imported)
      continue;
    if (!itf.help.empty())
      o << "// " << itf.help << "\n";
    if (itf.dispinterface) {
      o << "// Events: reached through IDispatch::Invoke by DISPID only.\n";
      o << "struct " << itf.name << " : public IDispatch {};\n";
    } else {
      o << "struct " << itf.name << " : public " << itf.base << " {\n";
      for (const Method& m : itf.methods)
        o << "  virtual HRESULT " << Signature(m) << " = 0;\n";
      o << "};\n";
    }
    o << "QUARN_COM_INTERFACE_ID(" << itf.name << ", \"" << itf.uuid << "\")\n";
    o << "inline constexpr IID " << (itf.dispinterface ? "DIID_" : "IID_") << itf.name << " = ::quarn::com::uuid_of<"
      << itf.name << ">();\n";
    o << "extern const ::quarn::com::InterfaceInfo " << Prefix(itf) << "_Info QUARN_COM_MODULE_LOCAL;\n";
    o << "inline const ::quarn::com::InterfaceInfo& quarn_com_info_of(::quarn::com::IidTag<" << itf.name
      << ">) { return " << Prefix(itf) << "_Info; }\n\n";
  }
  for (const Coclass& c : m_model.coclasses) {
    if (c.imported)
      continue;
    if (!c.help.empty())
      o << "// " << c.help << "\n";
    o << "class " << c.name << ";\n";
    o << "inline constexpr CLSID CLSID_" << c.name << " = ::quarn::com::MakeGuid(\"" << c.uuid << "\");\n";
    o << "extern const ::quarn::com::CoclassInfo QuarnIdl_" << c.name << "_Coclass QUARN_COM_MODULE_LOCAL;\n\n";
  }
  if (!m_model.library.name.empty()) {
    const std::string& lib = m_model.library.name;
    o << "extern const ::quarn::com::TypeLibInfo QuarnIdl_" << lib << "_TypeLib QUARN_COM_MODULE_LOCAL;\n";
    o << "// Makes the tables known to the runtime (proxies, type information) while loaded. Each\n"
         "// module (program or shared object) has its own copy of the tables.\n";
    o << "inline const ::quarn::com::TypeLibRegistration QuarnIdl_" << lib
      << "_Registration QUARN_COM_MODULE_LOCAL{QuarnIdl_" << lib << "_TypeLib};\n";
  }
  if (!m_namespace.empty())
    o << "\n}  // namespace " << m_namespace << "\n";
  return o.str();
}

std::string CodeWriter::NotImplemented(const std::string& headerName) const
{
  std::ostringstream o;
  o << "// Generated by idlc from " << m_model.sourceName << ".idl. Do not edit.\n";
  o << "// Not-implemented bases of the interfaces, for stand-ins in tests: <I>NotImpl<Base> answers\n"
       "// E_NOTIMPL from every method I declares itself, over Base (by default the not-implemented\n"
       "// bases of I's own bases, over I); a stand-in overrides what it uses and supplies IUnknown.\n";
  o << "#pragma once\n\n#include \"" << headerName << "\"\n";
  for (const std::string& imp : m_model.imports)
    o << "#include \"" << imp << "NotImpl.h\"\n";
  o << "\n#ifndef QUARN_IDL_DISPATCH_NOT_IMPLEMENTED\n#define QUARN_IDL_DISPATCH_NOT_IMPLEMENTED\n";
  o << "template <class Base>\nclass IDispatchNotImpl : public Base {\npublic:\n"
       "  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }\n"
       "  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }\n"
       "  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }\n"
       "  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override\n"
       "  {\n    return E_NOTIMPL;\n  }\n};\n#endif\n\n";
  if (!m_namespace.empty())
    o << "namespace " << m_namespace << " {\n\n";
  // The not-implemented bases under an interface's own methods, over `over`.
  auto chain = [&](const Interface& itf, const std::string& over) {
    std::vector<std::string> bases;  // the direct base first
    for (std::string base = itf.base; base != "IUnknown";) {
      bases.push_back(base);
      if (base == "IDispatch")
        break;
      base = m_model.FindInterface(base)->base;
    }
    std::string text = over;
    for (auto base = bases.rbegin(); base != bases.rend(); ++base)
      text = *base + "NotImpl<" + text + ">";
    return text;
  };
  for (const Interface& itf : m_model.interfaces) {
    if (itf.imported || itf.dispinterface)
      continue;
    o << "template <class Base = " << chain(itf, itf.name) << ">\n";
    o << "class " << itf.name << "NotImpl : public Base {\npublic:\n";
    for (const Method& m : itf.methods)
      o << "  HRESULT " << Signature(m, false) << " override { return E_NOTIMPL; }\n";
    o << "};\n\n";
  }
  if (!m_namespace.empty())
    o << "}  // namespace " << m_namespace << "\n";
  return o.str();
}

void CodeWriter::WriteTables(std::string& out, const Interface& itf) const
{
  std::ostringstream o;
  const std::string pre = Prefix(itf);
  std::vector<const Method*> members = Flatten(itf);
  std::vector<std::int64_t> dispids;
  for (std::size_t k = 0; k < members.size(); ++k) {
    const Method& m = *members[k];
    dispids.push_back(DispidOf(OwnerOf(itf, &m), m));
    std::string mp = pre + "_" + std::to_string(k);
    if (!m.params.empty()) {
      o << "const ::quarn::com::ParamInfo " << mp << "_Params[] = {\n";
      for (std::size_t i = 0; i < m.params.size(); ++i) {
        const Param& p = m.params[i];
        TypeMap t = Map(p.type, p.out, m.line);
        std::string flags;
        auto add = [&](const char* f) { flags += std::string(flags.empty() ? "" : " | ") + "::quarn::com::" + f; };
        if (p.in)
          add("kParamIn");
        if (p.out)
          add("kParamOut");
        if (p.retval)
          add("kParamRetval");
        if (p.optional || p.defaultValue.kind != DefaultValue::Kind::None)
          add("kParamOptional");
        if (p.defaultValue.kind != DefaultValue::Kind::None)
          add("kParamHasDefault");
        const char* kinds[] = {"None", "Integer", "Real", "String"};
        char real[40];
        std::snprintf(real, sizeof real, "%.17g", p.defaultValue.real);
        std::string realText = real;
        if (realText.find_first_of(".en") == std::string::npos)
          realText += ".0";
        o << "    {" << WideOrNull(p.name) << ", " << t.vt << ", static_cast<BYTE>(" << flags << "), "
          << (t.itf ? std::string("&").append(t.itf->dispinterface ? "DIID_" : "IID_").append(t.itf->name)
                    : std::string("nullptr"))
          << ", ::quarn::com::DefaultKind::" << kinds[static_cast<int>(p.defaultValue.kind)] << ", "
          << p.defaultValue.integer << "LL, " << realText << ", "
          << (p.defaultValue.kind == DefaultValue::Kind::String ? Wide(p.defaultValue.text) : "nullptr") << "},\n";
      }
      o << "};\n";
    }
    if (!Callable(OwnerOf(itf, &m), m))
      continue;
    // The thunk: the caller's parameters arrive coerced, in declared order.
    o << "HRESULT " << mp << "_Call(void* self, VARIANTARG* a, VARIANT* r)\n{\n";
    bool hasRetval = !m.params.empty() && m.params.back().retval;
    if (hasRetval) {
      TypeMap t = Map(m.params.back().type, true, m.line);
      o << "  ::quarn::com::DispRetval rv(" << t.vt << ");\n";
    } else {
      o << "  (void)r;\n";
    }
    if (m.params.empty() || (hasRetval && m.params.size() == 1))
      o << "  (void)a;\n";
    o << "  HRESULT hr = static_cast<" << itf.name << "*>(self)->" << CppMethodName(m) << "(";
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const Param& p = m.params[i];
      TypeMap t = Map(p.type, p.out, m.line);
      if (i)
        o << ", ";
      std::string arg = std::string("a[").append(std::to_string(i)).append("]");
      if (p.retval)
        o << "rv.As<" << t.cpp << ">()";
      else if (p.out)
        o << "static_cast<" << t.cpp << "*>(" << arg << ".byref)";
      else if (t.itf)
        o << "static_cast<" << t.cpp << ">(" << arg << ".byref)";
      else if (t.isEnum)
        o << "static_cast<" << t.cpp << ">(" << arg << ".lVal)";
      else if (t.variantPtr)
        o << "&" << arg;
      else if (t.isVariant)
        o << arg;
      else {
        static const std::map<std::string, std::string> field = {
            {"VT_BSTR", "bstrVal"},      {"VT_BOOL", "boolVal"},    {"VT_I4", "lVal"},   {"VT_I2", "iVal"},
            {"VT_I1", "cVal"},           {"VT_UI1", "bVal"},        {"VT_UI2", "uiVal"}, {"VT_UI4", "ulVal"},
            {"VT_R8", "dblVal"},         {"VT_R4", "fltVal"},       {"VT_DATE", "date"}, {"VT_ERROR", "scode"},
            {"VT_DISPATCH", "pdispVal"}, {"VT_UNKNOWN", "punkVal"}, {"VT_I8", "llVal"},  {"VT_UI8", "ullVal"}};
        std::string f = field.at(t.vt);
        if (t.cpp == "INT")
          o << "static_cast<INT>(" << arg << ".lVal)";
        else if (t.cpp == "UINT")
          o << "static_cast<UINT>(" << arg << ".ulVal)";
        else
          o << arg << "." << f;
      }
    }
    o << ");\n";
    o << (hasRetval ? "  return rv.Finish(hr, r);\n" : "  return hr;\n") << "}\n";
  }

  // Members.
  o << "const ::quarn::com::MemberInfo " << pre << "_Members[] = {\n";
  for (std::size_t k = 0; k < members.size(); ++k) {
    const Method& m = *members[k];
    std::string mp = pre + "_" + std::to_string(k);
    std::string flags = "0";
    if (m.hidden && m.restricted)
      flags = "::quarn::com::kMemberHidden | ::quarn::com::kMemberRestricted";
    else if (m.hidden)
      flags = "::quarn::com::kMemberHidden";
    else if (m.restricted)
      flags = "::quarn::com::kMemberRestricted";
    bool hasRetval = !m.params.empty() && m.params.back().retval;
    o << "    {" << Wide(m.name) << ", " << Int32Literal(dispids[k]) << ", " << KindName(m.kind) << ", " << flags
      << ", " << (m.params.empty() ? "nullptr" : mp + "_Params") << ", " << m.params.size() << ", "
      << (m.params.size() - (hasRetval ? 1 : 0)) << ", " << WideOrNull(m.help) << ", "
      << (Callable(OwnerOf(itf, &m), m) ? mp + "_Call" : "nullptr") << "},\n";
  }
  if (members.empty())
    o << "    {u\"\", 0, 0, 0, nullptr, 0, 0, nullptr, nullptr},\n";
  o << "};\n";

  // Lookup orders.
  std::vector<std::size_t> byName(members.size()), byId(members.size());
  for (std::size_t k = 0; k < members.size(); ++k)
    byName[k] = byId[k] = k;
  std::stable_sort(byName.begin(), byName.end(),
                   [&](std::size_t x, std::size_t y) { return Folded(members[x]->name) < Folded(members[y]->name); });
  std::stable_sort(byId.begin(), byId.end(), [&](std::size_t x, std::size_t y) {
    return static_cast<std::int32_t>(dispids[x]) < static_cast<std::int32_t>(dispids[y]);
  });
  auto writeOrder = [&](const char* name, const std::vector<std::size_t>& order) {
    o << "const WORD " << pre << name << "[] = {";
    for (std::size_t k : order)
      o << k << ", ";
    if (order.empty())
      o << "0";
    o << "};\n";
  };
  writeOrder("_ByName", byName);
  writeOrder("_ByDispid", byId);
  out += o.str();
}

void CodeWriter::WriteProxy(std::string& out, const Interface& itf) const
{
  std::ostringstream o;
  const std::string pre = Prefix(itf);
  bool disp = Dispatchable(itf);
  o << "// Runs every call on the apartment thread of the object.\n";
  std::string base = "::quarn::com::CProxyImpl<" + itf.name + ", " + (disp ? "true" : "false") + ">";
  o << "class " << pre << "_Proxy final : public " << base << "\n{\n  using Base = " << base
    << ";\n\npublic:\n  using Base::Base;\n";
  for (const Method* m : Flatten(itf)) {
    o << "  HRESULT " << Signature(*m) << " override\n  {\n";
    std::string call = CppMethodName(*m) + "(";
    std::string after;
    for (std::size_t i = 0; i < m->params.size(); ++i) {
      const Param& p = m->params[i];
      TypeMap t = Map(p.type, p.out, m->line);
      std::string name = p.name.empty() ? std::string("p").append(std::to_string(i)) : p.name;
      if (i)
        call += ", ";
      bool isItf = t.itf || t.vt == "VT_DISPATCH" || t.vt == "VT_UNKNOWN";
      if (!p.out && isItf) {
        o << "    ::quarn::com::MarshalIn<" << t.cpp.substr(0, t.cpp.size() - 1) << "> m" << i << "(" << name << ");\n";
        call.append("m").append(std::to_string(i)).append(".get()");
      } else if (!p.out && t.isVariant && !t.variantPtr) {
        o << "    ::quarn::com::MarshalInVariant m" << i << "(" << name << ");\n";
        call.append("m").append(std::to_string(i)).append(".get()");
      } else {
        call += name;
        if (p.out && isItf)
          after += "      hr = ::quarn::com::MarshalOut(hr, " + name + ", home);\n";
        else if (p.out && t.isVariant)
          after += "      hr = ::quarn::com::MarshalOutVariant(hr, " + name + ", home);\n";
      }
    }
    call += ")";
    if (after.empty()) {
      o << "    return Forward([&](" << itf.name
        << "* target, const std::shared_ptr<::quarn::com::CApartment>&) { return target->" << call << "; });\n";
    } else {
      o << "    return Forward([&](" << itf.name
        << "* target, const std::shared_ptr<::quarn::com::CApartment>& home) {\n"
        << "      HRESULT hr = target->" << call << ";\n"
        << after << "      return hr;\n    });\n";
    }
    o << "  }\n";
  }
  o << "};\n";
  o << "HRESULT " << pre
    << "_MakeProxy(IUnknown* target, const std::shared_ptr<::quarn::com::CApartment>& home, void** ppv)\n{\n"
    << "  return ::quarn::com::CreateProxy<" << pre << "_Proxy>(static_cast<" << itf.name
    << "*>(static_cast<void*>(target)), home, ppv);\n}\n";
  out += o.str();
}

std::string CodeWriter::Source(const std::string& headerName) const
{
  std::string out = "// Generated by idlc from " + m_model.sourceName + ".idl. Do not edit.\n";
  out += "#include \"" + headerName +
         "\"\n\n#include \"platform/com/DispatchImpl.h\"\n#include \"platform/com/Proxy.h\"\n\n";
  if (!m_namespace.empty())
    out += "namespace " + m_namespace + " {\n\n";
  out += "namespace {\n\n";
  for (const Interface& itf : m_model.interfaces) {
    if (itf.imported)
      continue;
    out += "// " + itf.name + "\n";
    WriteTables(out, itf);
    if (!itf.dispinterface)
      WriteProxy(out, itf);
    out += "\n";
  }
  out += "}  // namespace\n\n";
  for (const Interface& itf : m_model.interfaces) {
    if (itf.imported)
      continue;
    std::string pre = Prefix(itf);
    std::string flags = "0";
    auto add = [&](bool on, const char* f) {
      if (on)
        flags = (flags == "0" ? "" : flags + " | ") + "::quarn::com::" + f;
    };
    add(itf.dual, "kItfDual");
    add(itf.dispinterface, "kItfDispinterface");
    add(itf.oleautomation, "kItfOleAutomation");
    add(itf.hidden, "kItfHidden");
    add(itf.nonextensible, "kItfNonextensible");
    add(Dispatchable(itf), "kItfDispatchable");
    std::string base = (itf.base == "IUnknown" || itf.base == "IDispatch" || itf.dispinterface)
                           ? "nullptr"
                           : std::string("&").append(Prefix(*m_model.FindInterface(itf.base))).append("_Info");
    out += "extern const ::quarn::com::InterfaceInfo " + pre + "_Info = {\n    &" +
           (itf.dispinterface ? "DIID_" : "IID_") + itf.name + ", " + Wide(itf.name) + ", " + base +
           ", static_cast<WORD>(" + flags + "), " + pre + "_Members, " + std::to_string(Flatten(itf).size()) + ", " +
           pre + "_ByName, " + pre + "_ByDispid, " + WideOrNull(itf.help) + ", " +
           (itf.dispinterface ? "nullptr" : pre + "_MakeProxy") + "};\n";
  }
  for (const Coclass& c : m_model.coclasses) {
    if (c.imported)
      continue;
    std::string def = "nullptr", src = "nullptr";
    for (const CoclassItem& i : c.interfaces) {
      const Interface* itf = m_model.FindInterface(i.name);
      if (!itf || !i.isDefault)
        continue;
      if (i.source && src == "nullptr")
        src = std::string("&").append(Prefix(*itf)).append("_Info");
      if (!i.source && def == "nullptr")
        def = std::string("&").append(Prefix(*itf)).append("_Info");
    }
    out += "extern const ::quarn::com::CoclassInfo QuarnIdl_" + c.name + "_Coclass = {&CLSID_" + c.name + ", " +
           Wide(c.name) + ", " + WideOrNull(c.help) + ", " + def + ", " + src + "};\n";
  }
  if (!m_model.library.name.empty()) {
    const std::string& lib = m_model.library.name;
    out += "\nnamespace {\nconst ::quarn::com::InterfaceInfo* const QuarnIdl_" + lib + "_Interfaces[] = {\n";
    std::size_t n = 0, nc = 0;
    for (const Interface& itf : m_model.interfaces)
      if (!itf.imported) {
        out += "    &" + Prefix(itf) + "_Info,\n";
        ++n;
      }
    if (!n)
      out += "    nullptr,\n";
    out += "};\nconst ::quarn::com::CoclassInfo* const QuarnIdl_" + lib + "_Coclasses[] = {\n";
    for (const Coclass& c : m_model.coclasses)
      if (!c.imported) {
        out += "    &QuarnIdl_" + c.name + "_Coclass,\n";
        ++nc;
      }
    if (!nc)
      out += "    nullptr,\n";
    out += "};\n}  // namespace\n\n";
    out += "extern const ::quarn::com::TypeLibInfo QuarnIdl_" + lib + "_TypeLib = {&LIBID_" + lib + ", " + Wide(lib) +
           ", " + WideOrNull(m_model.library.help) + ", " + std::to_string(m_model.library.major) + ", " +
           std::to_string(m_model.library.minor) + ", QuarnIdl_" + lib + "_Interfaces, " + std::to_string(n) +
           ", QuarnIdl_" + lib + "_Coclasses, " + std::to_string(nc) + "};\n";
  }
  if (!m_namespace.empty())
    out += "\n}  // namespace " + m_namespace + "\n";
  return out;
}

}  // namespace quarn::idlc
