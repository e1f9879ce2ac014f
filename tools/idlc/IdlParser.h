// Reads an IDL file (and the IDL files it imports) into a Model.
#pragma once

#include "IdlLexer.h"
#include "IdlModel.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarn::idlc {

class IdlParser {
public:
  // A constant: an integer or a real.
  struct Value {
    bool real = false;
    std::int64_t integer = 0;
    double dbl = 0;
  };

  explicit IdlParser(std::vector<std::string> includeDirs = {});

  // Parses a file; throws std::runtime_error "<file>:<line>: error: <message>".
  Model ParseFile(const std::string& path);
  // Parses text as if read from a file of the given name (imports resolve against includeDirs).
  Model ParseText(const std::string& text, const std::string& name);

private:
  struct Attr {
    std::string name;
    std::vector<Token> args;
    int line = 0;
  };
  void ParseInto(const std::string& text, const std::string& path, bool imported);
  void ParseItems(bool insideLibrary);
  void ParseImport();
  void ParseLibrary(const std::vector<Attr>& attrs);
  void ParseInterface(const std::vector<Attr>& attrs, bool dispinterface);
  void ParseCoclass(const std::vector<Attr>& attrs);
  void ParseEnum(const std::vector<Attr>& attrs, bool typedefed);
  Method ParseMethod(const std::vector<Attr>& attrs, bool inDispinterface);
  Param ParseParam();
  TypeRef ParseType();
  std::vector<Attr> ParseAttributes();

  Value Evaluate(const std::vector<Token>& tokens, int line);
  Value EvalOr();
  Value EvalXor();
  Value EvalAnd();
  Value EvalShift();
  Value EvalAdd();
  Value EvalMul();
  Value EvalUnary();
  Value EvalPrimary();

  const Token& Peek(std::size_t ahead = 0) const;
  const Token& Next();
  bool Accept(const std::string& text);
  void Expect(const std::string& text);
  std::string ExpectIdentifier(const char* what);
  [[noreturn]] void Fail(const std::string& message) const;

  static std::string FindString(const std::vector<Attr>& attrs, const char* name);
  static std::string FindUuid(const std::vector<Attr>& attrs);
  static bool Has(const std::vector<Attr>& attrs, const char* name);

  std::vector<std::string> m_includeDirs;
  Model m_model;
  bool m_imported = false;
  std::vector<Token> m_tokens;
  std::size_t m_pos = 0;
  std::string m_path;
  std::set<std::string> m_seenFiles;
  std::map<std::string, std::int64_t> m_constants;  // enumerators declared so far

  // Expression evaluation state.
  const std::vector<Token>* m_expr = nullptr;
  std::size_t m_exprPos = 0;
  int m_exprLine = 0;
};

}  // namespace quarn::idlc
