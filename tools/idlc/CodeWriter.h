// Writes the C++ of a Model: a header with the declarations (enums, interfaces with their
// IIDs, coclasses with their CLSIDs, the LIBID) and a source with the dispatch tables, the
// call thunks that reach each method from IDispatch::Invoke, and a cross-apartment proxy
// per interface.
#pragma once

#include "IdlModel.h"

#include <string>

namespace quarn::idlc {

class CodeWriter {
public:
  // Checks the model (types, bases, retvals); throws std::runtime_error on a fault.
  explicit CodeWriter(const Model& model);

  // Puts every declaration and table into this C++ namespace (empty: the global one), so two
  // libraries with interfaces of the same name can live in one program.
  void SetNamespace(std::string name) { m_namespace = std::move(name); }

  std::string Header() const;
  // headerName: how the source includes the header.
  std::string Source(const std::string& headerName) const;
  // A header with a not-implemented base per interface, for stand-ins in tests: <I>NotImpl<Base>
  // answers E_NOTIMPL from every method that I declares itself, over Base (which derives from
  // I); Base defaults to the not-implemented bases of I's own bases, down to IDispatch, over I.
  // IUnknown is left to the stand-in. headerName: how it includes the header.
  std::string NotImplemented(const std::string& headerName) const;

private:
  std::string m_namespace;
  struct TypeMap {
    std::string cpp;                 // C++ type of the value (without the out pointer)
    std::string vt;                  // VT_ constant of the table
    const Interface* itf = nullptr;  // interface types
    bool isEnum = false;
    bool isVariant = false;
    bool raw = false;         // [in] pointer to a value: a buffer, not reachable through IDispatch
    bool variantPtr = false;  // [in] VARIANT*: the caller's VARIANT by address
  };
  bool Callable(const Interface& itf, const Method& m) const;

  TypeMap Map(const TypeRef& type, bool byRef, int line) const;
  int Depth(const Interface& itf) const;
  std::vector<const Method*> Flatten(const Interface& itf) const;
  std::int64_t DispidOf(const Interface& owner, const Method& m) const;
  const Interface& OwnerOf(const Interface& itf, const Method* m) const;
  std::string CppMethodName(const Method& m) const;
  // named: with the parameters' names (a declaration), else without (a definition that uses none).
  std::string Signature(const Method& m, bool named = true) const;
  bool Dispatchable(const Interface& itf) const;
  void Check() const;

  void WriteTables(std::string& out, const Interface& itf) const;
  void WriteProxy(std::string& out, const Interface& itf) const;

  const Model& m_model;
};

}  // namespace quarn::idlc
