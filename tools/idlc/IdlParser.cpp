/*
 * Turns IDL text into a Model by recursive descent over a token list, where each parse method
 * consumes its construct through Peek, Next, Accept and Expect. ParseFile and ParseText reset the
 * model and hand over to ParseInto, which tokenizes and runs ParseItems. Imports re-enter
 * ParseInto, so declarations from every file land in the same m_model and m_constants, while the
 * token cursor, path and imported flag are swapped per file. Syntax errors travel as IdlError with
 * a line until ParseInto adds the file name. Constant expressions are copied out of the token
 * stream and run through a separate chain of Eval methods with its own cursor.
 */
#include "IdlParser.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarn::idlc {

namespace fs = std::filesystem;

namespace {

// Files of the platform's own IDL set: their declarations are built into the runtime.
const std::set<std::string> kSystemImports = {"oaidl.idl",  "ocidl.idl",  "unknwn.idl",  "objidl.idl",
                                              "wtypes.idl", "oleidl.idl", "servprov.idl"};

// The error thrown here already names the path and is not an IdlError, so ParseInto lets it
// through without adding a line.
std::string ReadFile(const std::string& path)
{
  // Binary mode keeps the bytes as they are on disk, without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error(path + ": error: cannot open file");
  std::ostringstream text;
  // For an empty file this sets the fail bit of the string stream, but str() still returns an
  // empty string, so emptiness is not an error here.
  text << in.rdbuf();
  return text.str();
}

// Drops the directory and the last extension only: "dir/a.b.idl" gives "a.b".
std::string StemOf(const std::string& path)
{
  return fs::path(path).stem().string();
}

}  // namespace

// Linear search returning the first match, or nullptr. The result may be a mere forward
// declaration or an imported interface, so check the flags before relying on its methods. The
// pointer dies when the vector grows.
const Interface* Model::FindInterface(const std::string& name) const
{
  for (const Interface& itf : interfaces)
    if (itf.name == name)
      return &itf;
  return nullptr;
}

// ParseEnum uses this to reject duplicates, so it must look through imported enums as well as
// local ones.
const Enum* Model::FindEnum(const std::string& name) const
{
  for (const Enum& e : enums)
    if (e.name == name)
      return &e;
  return nullptr;
}

IdlParser::IdlParser(std::vector<std::string> includeDirs) : m_includeDirs(std::move(includeDirs)) {}

// The returned model is moved out of the member, which is why each parse starts by assigning a
// fresh Model.
Model IdlParser::ParseFile(const std::string& path)
{
  m_model = Model{};
  m_model.sourceName = StemOf(path);
  // The root file is registered before parsing, so an import cycle that leads back to it ends in
  // ParseImport instead of parsing it again as an imported file.
  m_seenFiles.insert(fs::weakly_canonical(path).string());
  ParseInto(ReadFile(path), path, false);
  return std::move(m_model);
}

Model IdlParser::ParseText(const std::string& text, const std::string& name)
{
  m_model = Model{};
  m_model.sourceName = StemOf(name);
  ParseInto(text, name, false);
  return std::move(m_model);
}

// Re-entrant: an import calls this in the middle of another file's token list. The caller's cursor
// state is parked in locals and put back at the end, so the outer file resumes right after the
// file name it imported.
void IdlParser::ParseInto(const std::string& text, const std::string& path, bool imported)
{
  std::vector<Token> savedTokens = std::move(m_tokens);
  std::size_t savedPos = m_pos;
  std::string savedPath = m_path;
  bool savedImported = m_imported;
  // The path and flag must be set before ParseItems: the path anchors relative imports, and the
  // flag is copied into each declaration.
  m_path = path;
  m_imported = imported;
  m_pos = 0;
  try {
    m_tokens = IdlLexer::Tokenize(text);
    ParseItems(false);
  } catch (const IdlError& e) {
    // The new exception is a plain runtime_error, which the handlers of enclosing ParseInto calls
    // do not catch. An error in a nested import therefore keeps the path of the file it occurred
    // in.
    throw std::runtime_error(path + ":" + std::to_string(e.line()) + ": error: " + e.what());
  }
  m_tokens = std::move(savedTokens);
  m_pos = savedPos;
  m_path = savedPath;
  m_imported = savedImported;
}

// Looking past the end yields the last token, so callers can look ahead without a bounds check.
// The token list must not be empty. The reference is good only while m_tokens holds the same list.
const Token& IdlParser::Peek(std::size_t ahead) const
{
  std::size_t i = m_pos + ahead;
  return i < m_tokens.size() ? m_tokens[i] : m_tokens.back();
}

// The last token is returned but never stepped over. Loops that skip tokens must therefore test
// for the End kind themselves, or they would spin on it forever.
const Token& IdlParser::Next()
{
  const Token& t = Peek();
  if (m_pos < m_tokens.size() - 1)
    ++m_pos;
  return t;
}

// Keywords are ordinary identifiers to the parser and are told apart by text alone. Checking the
// kind keeps a string literal such as "import" from passing as the keyword.
bool IdlParser::Accept(const std::string& text)
{
  const Token& t = Peek();
  if ((t.kind == Token::Kind::Punct || t.kind == Token::Kind::Identifier) && t.text == text) {
    Next();
    return true;
  }
  return false;
}

void IdlParser::Expect(const std::string& text)
{
  if (!Accept(text))
    Fail("expected '" + text + "' but found '" + Peek().text + "'");
}

std::string IdlParser::ExpectIdentifier(const char* what)
{
  if (Peek().kind != Token::Kind::Identifier)
    Fail(std::string("expected ") + what + " but found '" + Peek().text + "'");
  return Next().text;
}

// Reports the line of the next unread token. Where the offending token has already been consumed,
// code throws IdlError with a saved line instead.
void IdlParser::Fail(const std::string& message) const
{
  throw IdlError(Peek().line, message);
}

// Returns an empty list both when there is no bracket and for "[]". Attribute names are not
// checked here; the callers pick those they know and pass over the rest.
std::vector<IdlParser::Attr> IdlParser::ParseAttributes()
{
  std::vector<Attr> attrs;
  if (!Accept("["))
    return attrs;
  if (Accept("]"))
    return attrs;
  do {
    Attr a;
    a.line = Peek().line;
    // A uuid token can stand in the list by itself; it is stored as a normal "uuid" attribute so
    // that FindUuid finds it.
    if (Peek().kind == Token::Kind::Uuid) {
      a.name = "uuid";
      a.args.push_back(Next());
    } else {
      a.name = ExpectIdentifier("an attribute");
      if (Accept("(")) {
        // The depth count lets arguments contain parentheses. For id((1+2)) the stored tokens are
        // "(", "1", "+", "2", ")": the inner pair takes depth to 2 and back to 1, and the final
        // one reaches 0 and is dropped.
        int depth = 1;
        while (true) {
          const Token& t = Peek();
          if (t.kind == Token::Kind::End)
            Fail("unterminated attribute '" + a.name + "'");
          if (t.kind == Token::Kind::Punct && t.text == "(")
            ++depth;
          if (t.kind == Token::Kind::Punct && t.text == ")" && --depth == 0) {
            Next();
            break;
          }
          a.args.push_back(Next());
        }
      }
    }
    attrs.push_back(std::move(a));
  } while (Accept(","));
  Expect("]");
  return attrs;
}

// Returns an empty string when the attribute is absent. If it is repeated, the first one counts.
std::string IdlParser::FindString(const std::vector<Attr>& attrs, const char* name)
{
  for (const Attr& a : attrs)
    if (a.name == name) {
      // The argument must be a single string token; adjacent literals are not joined.
      if (a.args.size() != 1 || a.args[0].kind != Token::Kind::String)
        throw IdlError(a.line, std::string(name) + " needs one string");
      return a.args[0].text;
    }
  return {};
}

// An empty result means no uuid was given. Libraries, interfaces and coclasses turn that into an
// error, while enums accept it.
std::string IdlParser::FindUuid(const std::vector<Attr>& attrs)
{
  for (const Attr& a : attrs)
    if (a.name == "uuid")
      return a.args.at(0).text;
  return {};
}

bool IdlParser::Has(const std::vector<Attr>& attrs, const char* name)
{
  for (const Attr& a : attrs)
    if (a.name == name)
      return true;
  return false;
}

// Serves both the top level and the body of a library. Inside a library it consumes the closing
// brace and an optional semicolon; at top level a stray "}" ends up in the unexpected-token error.
void IdlParser::ParseItems(bool insideLibrary)
{
  while (true) {
    const Token& t = Peek();
    if (t.kind == Token::Kind::End) {
      if (insideLibrary)
        Fail("unterminated library block");
      return;
    }
    if (insideLibrary && Accept("}")) {
      Accept(";");
      return;
    }
    if (Accept(";"))
      continue;
    if (Accept("import")) {
      ParseImport();
      continue;
    }
    if (Accept("importlib")) {  // type libraries of the platform: nothing to read
      Expect("(");
      if (Next().kind != Token::Kind::String)
        Fail("importlib needs a file name");
      Expect(")");
      Expect(";");
      continue;
    }
    if (Accept("midl_pragma")) {
      while (Peek().kind != Token::Kind::End && !Accept(";"))
        Next();
      continue;
    }
    // The attributes of a typedef follow the keyword, so it has to be recognised before the
    // general attribute list is read. Enums are the sole typedefs accepted.
    if (Accept("typedef")) {
      std::vector<Attr> attrs = ParseAttributes();
      Expect("enum");
      ParseEnum(attrs, true);
      continue;
    }
    std::vector<Attr> attrs = ParseAttributes();
    if (Accept("library")) {
      if (insideLibrary)
        Fail("nested library");
      ParseLibrary(attrs);
    } else if (Accept("interface")) {
      ParseInterface(attrs, false);
    } else if (Accept("dispinterface")) {
      ParseInterface(attrs, true);
    } else if (Accept("coclass")) {
      ParseCoclass(attrs);
    } else if (Accept("enum")) {
      ParseEnum(attrs, false);
    } else {
      Fail("unexpected '" + Peek().text + "'");
    }
  }
}

// In this do-while, continue jumps to the Accept(",") test, so skipping a file still consumes the
// comma and moves on to the next name in the list.
void IdlParser::ParseImport()
{
  do {
    const Token& file = Next();
    if (file.kind != Token::Kind::String)
      Fail("import needs a file name");
    std::string name = file.text;
    // The importing file's own directory is searched first, then the include directories in the
    // order given; the first existing file wins.
    std::vector<fs::path> dirs{fs::path(m_path).parent_path()};
    for (const std::string& d : m_includeDirs)
      dirs.emplace_back(d);
    std::string found;
    for (const fs::path& d : dirs) {
      fs::path candidate = d / name;
      if (fs::exists(candidate)) {
        found = candidate.string();
        break;
      }
    }
    if (found.empty()) {
      // The built-in list is consulted only after the search fails, so a file of the same name
      // found on disk is parsed like any other.
      if (kSystemImports.count(fs::path(name).filename().string()))
        continue;
      // The cursor has already passed the name, so the line is taken from its token rather than
      // from the next one.
      throw IdlError(file.line, "cannot find imported file '" + name + "'");
    }
    // The canonical form makes different relative spellings of one file share a single key.
    std::string canonical = fs::weakly_canonical(found).string();
    // Registering the file before parsing it is what stops circular imports and makes a file
    // reached by two routes contribute its declarations once.
    if (!m_seenFiles.insert(canonical).second)
      continue;
    // Added before descending, so an importer precedes what it imports: if a imports b and b
    // imports c, the list is b, c. Indirect imports are listed too.
    m_model.imports.push_back(StemOf(found));
    ParseInto(ReadFile(found), found, true);
  } while (Accept(","));
  Expect(";");
}

// An imported library's name, uuid and version are ignored, but its body is still parsed, because
// the types declared in it must be known to the importing file.
void IdlParser::ParseLibrary(const std::vector<Attr>& attrs)
{
  std::string name = ExpectIdentifier("a library name");
  if (!m_imported) {
    if (!m_model.library.name.empty())
      Fail("a second library in one file");
    m_model.library.name = name;
    m_model.library.uuid = FindUuid(attrs);
    m_model.library.help = FindString(attrs, "helpstring");
    if (m_model.library.uuid.empty())
      Fail("library " + name + " has no uuid");
    for (const Attr& a : attrs)
      if (a.name == "version") {
        if (a.args.size() != 1 || a.args[0].kind != Token::Kind::Number)
          throw IdlError(a.line, "version needs major.minor");
        // The version is split as text, not read as a real, so 1.10 gives minor 10 rather than 1.
        // A version without a dot, such as 2, gives 2 and 0.
        const std::string& v = a.args[0].text;
        std::size_t dot = v.find('.');
        m_model.library.major = std::atoi(v.substr(0, dot).c_str());
        m_model.library.minor = dot == std::string::npos ? 0 : std::atoi(v.substr(dot + 1).c_str());
      }
  }
  Expect("{");
  ParseItems(true);
}

// A definition fills in the entry left by an earlier forward declaration, so the interface keeps
// the position where its name first appeared.
void IdlParser::ParseInterface(const std::vector<Attr>& attrs, bool dispinterface)
{
  int line = Peek().line;
  std::string name = ExpectIdentifier("an interface name");
  Interface* itf = nullptr;
  for (Interface& existing : m_model.interfaces)
    if (existing.name == name)
      itf = &existing;
  if (Accept(";")) {  // forward declaration or a reference inside the library block
    // A known name is left untouched, so naming an interface again in a library block neither
    // duplicates it nor resets its definition.
    if (!itf) {
      Interface fwd;
      fwd.name = name;
      fwd.dispinterface = dispinterface;
      fwd.imported = m_imported;
      fwd.line = line;
      m_model.interfaces.push_back(fwd);
    }
    return;
  }
  if (itf && itf->defined)
    Fail("interface " + name + " is defined twice");
  if (!itf) {
    m_model.interfaces.emplace_back();
    itf = &m_model.interfaces.back();
  }
  // This reference points into m_model.interfaces and is used until the closing brace. Nothing
  // called while parsing the body may append to that vector, or the reference would dangle.
  Interface& d = *itf;
  d.name = name;
  d.line = line;
  d.defined = true;
  // The file holding the definition decides this flag, replacing the value set by a forward
  // declaration in another file.
  d.imported = m_imported;
  d.dispinterface = dispinterface;
  d.uuid = FindUuid(attrs);
  d.help = FindString(attrs, "helpstring");
  d.dual = Has(attrs, "dual");
  // A dual interface is treated as oleautomation even when that attribute is not written.
  d.oleautomation = Has(attrs, "oleautomation") || d.dual;
  d.hidden = Has(attrs, "hidden");
  d.nonextensible = Has(attrs, "nonextensible");
  d.local = Has(attrs, "local");
  if (d.uuid.empty())
    Fail("interface " + name + " has no uuid");
  if (dispinterface) {
    // A dispinterface has no base clause in the syntax, so its base is fixed here. The base of an
    // ordinary interface is recorded by name and not looked up.
    d.base = "IDispatch";
  } else {
    Expect(":");
    d.base = ExpectIdentifier("a base interface");
  }
  Expect("{");
  if (dispinterface) {
    // An empty "properties:" section is accepted and skipped, so the next token has to be
    // "methods" or the closing brace.
    if (Accept("properties")) {
      Expect(":");
      if (Peek().text != "methods" && Peek().text != "}")
        Fail("dispinterface properties are not supported; declare propget methods instead");
    }
    if (Accept("methods"))
      Expect(":");
  }
  while (!Accept("}")) {
    if (Peek().kind == Token::Kind::End)
      Fail("unterminated interface " + name);
    std::vector<Attr> mattrs = ParseAttributes();
    d.methods.push_back(ParseMethod(mattrs, dispinterface));
  }
  Accept(";");
}

// The attributes were read by the caller, as they precede the return type. HRESULT is the one
// return type allowed everywhere; void is accepted in a dispinterface only, and neither may be a
// pointer.
Method IdlParser::ParseMethod(const std::vector<Attr>& attrs, bool inDispinterface)
{
  Method m;
  m.line = Peek().line;
  m.returns = ParseType();
  if (!(m.returns.name == "HRESULT" && m.returns.pointers == 0) &&
      !(inDispinterface && m.returns.name == "void" && m.returns.pointers == 0))
    Fail("methods must return HRESULT");
  m.name = ExpectIdentifier("a method name");
  for (const Attr& a : attrs) {
    if (a.name == "id") {
      Value v = Evaluate(a.args, a.line);
      if (v.real)
        throw IdlError(a.line, "id needs an integer");
      m.hasId = true;
      // Narrows to 32 bits and reinterprets the sign, so 0xFFFFFFFC and -4 both give dispid -4.
      m.dispid = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.integer));
    } else if (a.name == "propget") {
      m.kind = Method::Kind::PropGet;
    } else if (a.name == "propput") {
      m.kind = Method::Kind::PropPut;
    } else if (a.name == "propputref") {
      m.kind = Method::Kind::PropPutRef;
    } else if (a.name == "hidden") {
      m.hidden = true;
    } else if (a.name == "restricted") {
      m.restricted = true;
    }
  }
  m.help = FindString(attrs, "helpstring");
  Expect("(");
  // Two tokens are needed to tell an empty "(void)" from a first parameter such as "(void* p)".
  // Both "(void)" and "()" leave the parameter list empty.
  if (!(Peek().text == "void" && Peek(1).text == ")") && Peek().text != ")") {
    do {
      m.params.push_back(ParseParam());
    } while (Accept(","));
  } else {
    Accept("void");
  }
  Expect(")");
  Expect(";");
  return m;
}

// The name is optional and stays empty when the type is followed directly by a comma or
// parenthesis.
Param IdlParser::ParseParam()
{
  Param p;
  std::vector<Attr> attrs = ParseAttributes();
  for (const Attr& a : attrs) {
    if (a.name == "in")
      p.in = true;
    else if (a.name == "out")
      p.out = true;
    else if (a.name == "retval")
      p.retval = true;
    else if (a.name == "optional")
      p.optional = true;
    else if (a.name == "defaultvalue") {
      // A lone string literal is kept as text; anything else must be a constant expression. Both
      // number fields are copied, and kind tells which one holds the value.
      if (a.args.size() == 1 && a.args[0].kind == Token::Kind::String) {
        p.defaultValue.kind = DefaultValue::Kind::String;
        p.defaultValue.text = a.args[0].text;
      } else {
        Value v = Evaluate(a.args, a.line);
        p.defaultValue.kind = v.real ? DefaultValue::Kind::Real : DefaultValue::Kind::Integer;
        p.defaultValue.integer = v.integer;
        p.defaultValue.real = v.dbl;
      }
    }
  }
  // A parameter with no direction counts as [in]. This runs after the attribute loop because [out]
  // may come anywhere in the list.
  if (!p.in && !p.out)
    p.in = true;
  p.type = ParseType();
  if (Peek().kind == Token::Kind::Identifier)
    p.name = Next().text;
  if (Accept("[")) {
    Fail("array parameters are not supported");
  }
  return p;
}

// Folds multi-word types into one spelling, so "long int" becomes "long" and "unsigned long int"
// becomes "unsigned long". A leading const is consumed and not recorded.
TypeRef IdlParser::ParseType()
{
  TypeRef t;
  Accept("const");
  if (Peek().text == "SAFEARRAY")
    Fail("SAFEARRAY parameters are not supported; pass a VARIANT");
  if (Accept("unsigned")) {
    std::string w = Peek().text;
    if (w == "char" || w == "short" || w == "long" || w == "int" || w == "__int64" || w == "hyper") {
      Next();
      // The empty body is intentional: the call to Accept consumes the redundant "int".
      if (w == "long" && Accept("int")) {
      }
      t.name = "unsigned " + w;
    } else {
      // The word after a bare "unsigned" is not consumed, so in "unsigned x" the x remains for
      // ParseParam to take as the name.
      t.name = "unsigned int";
    }
  } else if (Accept("signed")) {
    t.name = ExpectIdentifier("a type");
  } else if (Accept("__int64")) {
    t.name = "__int64";
  } else {
    t.name = ExpectIdentifier("a type");
    if (t.name == "long" && Accept("int")) {
    }
  }
  while (Accept("*"))
    ++t.pointers;
  return t;
}

// Listed interfaces are stored by name without checking that they exist, and the coclass joins the
// model once its whole body has parsed.
void IdlParser::ParseCoclass(const std::vector<Attr>& attrs)
{
  Coclass c;
  c.name = ExpectIdentifier("a coclass name");
  c.uuid = FindUuid(attrs);
  c.help = FindString(attrs, "helpstring");
  c.imported = m_imported;
  if (c.uuid.empty())
    Fail("coclass " + c.name + " has no uuid");
  Expect("{");
  while (!Accept("}")) {
    std::vector<Attr> iattrs = ParseAttributes();
    if (!Accept("interface") && !Accept("dispinterface"))
      Fail("expected an interface of coclass " + c.name);
    CoclassItem item;
    item.name = ExpectIdentifier("an interface name");
    item.isDefault = Has(iattrs, "default");
    item.source = Has(iattrs, "source");
    Expect(";");
    c.interfaces.push_back(item);
  }
  Accept(";");
  m_model.coclasses.push_back(std::move(c));
}

// Handles both "enum Name {...};" and "typedef enum {...} Name;". With a typedef that has both a
// tag and an alias, the tag becomes the name; the alias is used when there is no tag.
void IdlParser::ParseEnum(const std::vector<Attr>& attrs, bool typedefed)
{
  Enum e;
  e.uuid = FindUuid(attrs);
  e.help = FindString(attrs, "helpstring");
  e.imported = m_imported;
  if (Peek().kind == Token::Kind::Identifier)
    e.name = Next().text;
  Expect("{");
  std::int64_t next = 0;
  while (!Accept("}")) {
    std::vector<Attr> vattrs = ParseAttributes();
    Enumerator v;
    v.name = ExpectIdentifier("an enumerator");
    v.help = FindString(vattrs, "helpstring");
    if (Accept("=")) {
      std::vector<Token> expr;
      int line = Peek().line;
      // The expression runs up to the next comma or closing brace, which stays unread for the code
      // that ends the enumerator.
      while (Peek().kind != Token::Kind::End && Peek().text != "," && Peek().text != "}")
        expr.push_back(Next());
      Value val = Evaluate(expr, line);
      if (val.real)
        Fail("enumerator " + v.name + " needs an integer");
      next = val.integer;
    }
    // Values wrap to signed 32 bits: 0xFFFFFFFF is stored as -1, and the enumerator after it gets
    // 0.
    v.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(next));
    // Enumerator names share one map across enums and files, so the same name in two different
    // enums is an error.
    if (m_constants.count(v.name))
      Fail("enumerator " + v.name + " is declared twice");
    // Registered at once, so a later enumerator can refer to it even within the same enum, as in B
    // = A + 1.
    m_constants[v.name] = v.value;
    next = v.value + 1;
    e.values.push_back(v);
    // After a comma the loop tests for "}" again, which permits a trailing comma.
    if (!Accept(",")) {
      Expect("}");
      break;
    }
  }
  if (typedefed) {
    std::string alias = ExpectIdentifier("the enum's type name");
    if (e.name.empty())
      e.name = alias;
  }
  if (e.name.empty())
    Fail("an enum needs a name");
  Expect(";");
  if (m_model.FindEnum(e.name))
    Fail("enum " + e.name + " is declared twice");
  m_model.enums.push_back(std::move(e));
}

// Constant expressions of id(), defaultvalue() and enumerators.
IdlParser::Value IdlParser::Evaluate(const std::vector<Token>& tokens, int line)
{
  if (tokens.empty())
    throw IdlError(line, "expected a value");
  // The Eval methods read through this pointer into the caller's vector, so it is meaningful only
  // until this call returns.
  m_expr = &tokens;
  m_exprPos = 0;
  m_exprLine = line;
  Value v = EvalOr();
  // Leftover tokens mean the input was not one complete expression, as in "1 2".
  if (m_exprPos != tokens.size())
    throw IdlError(line, "unexpected '" + tokens[m_exprPos].text + "' in expression");
  return v;
}

// Generates one left-associative precedence level: 10 - 4 - 3 is folded as (10 - 4) - 3 = 3. Shift
// operators are assembled from two equal one-character tokens, so the length of the operator is
// also the number of tokens to skip. An operator of another level ends the loop and is left to the
// callers.
#define QUARN_IDLC_BINARY(Name, Lower, ...)                                                                  \
  IdlParser::Value IdlParser::Name()                                                                         \
  {                                                                                                          \
    Value v = Lower();                                                                                       \
    while (m_exprPos < m_expr->size() && (*m_expr)[m_exprPos].kind == Token::Kind::Punct) {                  \
      const std::string& op = (*m_expr)[m_exprPos].text;                                                     \
      std::string full = op;                                                                                 \
      if ((op == "<" || op == ">") && m_exprPos + 1 < m_expr->size() && (*m_expr)[m_exprPos + 1].text == op) \
        full += op;                                                                                          \
      static const std::set<std::string> ops{__VA_ARGS__};                                                   \
      if (!ops.count(full))                                                                                  \
        break;                                                                                               \
      m_exprPos += full.size();                                                                              \
      Value r = Lower();                                                                                     \
      v = Apply(full, v, r, m_exprLine);                                                                     \
    }                                                                                                        \
    return v;                                                                                                \
  }

namespace {
// One real operand makes the whole operation real, so 1 / 2 is 0 but 1 / 2.0 is 0.5. Bitwise,
// shift and remainder operators have no real form and throw.
IdlParser::Value Apply(const std::string& op, IdlParser::Value a, IdlParser::Value b, int line)
{
  IdlParser::Value r;
  if (a.real || b.real) {
    double x = a.real ? a.dbl : static_cast<double>(a.integer);
    double y = b.real ? b.dbl : static_cast<double>(b.integer);
    r.real = true;
    if (op == "+")
      r.dbl = x + y;
    else if (op == "-")
      r.dbl = x - y;
    else if (op == "*")
      r.dbl = x * y;
    else if (op == "/" && y != 0)
      r.dbl = x / y;
    else
      throw IdlError(line, "operator " + op + " needs integers");
    return r;
  }
  std::int64_t x = a.integer, y = b.integer;
  if (op == "|")
    r.integer = x | y;
  else if (op == "^")
    r.integer = x ^ y;
  else if (op == "&")
    r.integer = x & y;
  else if (op == "<<" && y >= 0 && y < 63)
    r.integer = static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << y);
  else if (op == ">>" && y >= 0 && y < 63)
    r.integer = x >> y;
  else if (op == "+")
    r.integer = x + y;
  else if (op == "-")
    r.integer = x - y;
  else if (op == "*")
    r.integer = x * y;
  else if ((op == "/" || op == "%") && y != 0)
    r.integer = op == "/" ? x / y : x % y;
  else
    throw IdlError(line, "invalid operation " + op);
  return r;
}
}  // namespace

// Levels run from the loosest to the tightest binding, each calling the next for its operands. In
// 1 | 2 + 3 * 4 the product gives 12, the sum 14 and the result is 15; 1 << 2 + 1 is 1 << 3 = 8.
QUARN_IDLC_BINARY(EvalOr, EvalXor, "|")
QUARN_IDLC_BINARY(EvalXor, EvalAnd, "^")
QUARN_IDLC_BINARY(EvalAnd, EvalShift, "&")
QUARN_IDLC_BINARY(EvalShift, EvalAdd, "<<", ">>")
QUARN_IDLC_BINARY(EvalAdd, EvalMul, "+", "-")
QUARN_IDLC_BINARY(EvalMul, EvalUnary, "*", "/", "%")
#undef QUARN_IDLC_BINARY

IdlParser::Value IdlParser::EvalUnary()
{
  // Signs bind tighter than any binary operator and can be stacked, since the operand is read by
  // the same method: -~0 is -(-1) = 1.
  if (m_exprPos < m_expr->size() && (*m_expr)[m_exprPos].kind == Token::Kind::Punct) {
    const std::string& op = (*m_expr)[m_exprPos].text;
    if (op == "-" || op == "+" || op == "~") {
      ++m_exprPos;
      Value v = EvalUnary();
      if (op == "-") {
        // Both fields are negated without testing real, as the one not in use is ignored.
        v.integer = -v.integer;
        v.dbl = -v.dbl;
      } else if (op == "~") {
        if (v.real)
          throw IdlError(m_exprLine, "operator ~ needs an integer");
        v.integer = ~v.integer;
      }
      return v;
    }
  }
  return EvalPrimary();
}

IdlParser::Value IdlParser::EvalPrimary()
{
  if (m_exprPos >= m_expr->size())
    throw IdlError(m_exprLine, "incomplete expression");
  const Token& t = (*m_expr)[m_exprPos++];
  Value v;
  if (t.kind == Token::Kind::Punct && t.text == "(") {
    // Parentheses restart at the loosest level on the same cursor, so the matching ")" has to be
    // the next token afterwards.
    v = EvalOr();
    if (m_exprPos >= m_expr->size() || (*m_expr)[m_exprPos].text != ")")
      throw IdlError(m_exprLine, "expected ')'");
    ++m_exprPos;
    return v;
  }
  if (t.kind == Token::Kind::Number) {
    std::string s = t.text;
    // Decided once up front, because the letter E in a number such as 0x1E is a digit and must not
    // make it a real.
    bool hex = s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    while (!s.empty() && !hex && (s.back() == 'L' || s.back() == 'l' || s.back() == 'U' || s.back() == 'u'))
      s.pop_back();
    while (hex && !s.empty() && (s.back() == 'L' || s.back() == 'l' || s.back() == 'U' || s.back() == 'u'))
      s.pop_back();
    errno = 0;
    char* end = nullptr;
    if (!hex && s.find_first_of(".eE") != std::string::npos) {
      v.real = true;
      v.dbl = std::strtod(s.c_str(), &end);
    } else {
      // The usual C prefixes choose the base: 0x10 is 16, 010 is 8 and 10 is 10. A digit outside
      // the base, as in 08, stops the conversion early and is caught by the end check below.
      unsigned long long u = std::strtoull(s.c_str(), &end, hex ? 16 : (s.size() > 1 && s[0] == '0' ? 8 : 10));
      // Values up to 0xFFFFFFFF stay positive in 64 bits here; ids and enumerators apply the
      // 32-bit sign later.
      if (u > 0xFFFFFFFFull)
        throw IdlError(m_exprLine, "number " + t.text + " does not fit in 32 bits");
      v.integer = static_cast<std::int64_t>(u);
    }
    if (errno != 0 || !end || *end != '\0')
      throw IdlError(m_exprLine, "malformed number " + t.text);
    return v;
  }
  if (t.kind == Token::Kind::Identifier) {
    // Built-in names are tested before m_constants, so an enumerator of the same name cannot
    // change their value in expressions. TRUE is 1, while VARIANT_TRUE is -1.
    if (t.text == "TRUE" || t.text == "true") {
      v.integer = 1;
      return v;
    }
    if (t.text == "FALSE" || t.text == "false" || t.text == "VARIANT_FALSE") {
      v.integer = 0;
      return v;
    }
    if (t.text == "VARIANT_TRUE") {
      v.integer = -1;
      return v;
    }
    static const std::map<std::string, std::int64_t> kDispids = {{"DISPID_VALUE", 0},
                                                                 {"DISPID_UNKNOWN", -1},
                                                                 {"DISPID_PROPERTYPUT", -3},
                                                                 {"DISPID_NEWENUM", -4},
                                                                 {"DISPID_EVALUATE", -5}};
    if (auto d = kDispids.find(t.text); d != kDispids.end()) {
      v.integer = d->second;
      return v;
    }
    // Only enumerators already parsed are found, so a constant must be declared, or its file
    // imported, before its first use.
    auto it = m_constants.find(t.text);
    if (it == m_constants.end())
      throw IdlError(m_exprLine, "unknown constant " + t.text);
    v.integer = it->second;
    return v;
  }
  throw IdlError(m_exprLine, "unexpected '" + t.text + "' in expression");
}

}  // namespace quarn::idlc
