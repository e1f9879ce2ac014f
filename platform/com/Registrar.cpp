// Registrar scripts: parsed whole first (a malformed script writes nothing), then applied.
#include "Registrar.h"

#include "Guid.h"
#include "platform/base/FileRead.h"
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A registry value in the form the API takes: text data already includes its terminating null, so
// SetValue can pass the bytes on unchanged.
struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// One key of the parsed tree. Normal and NoRemove are written alike and differ only at removal.
// ForceRemove deletes the whole tree in both directions, and Delete acts only when registering.
struct KeyNode {
  enum Mode { Normal, NoRemove, ForceRemove, Delete } mode = Normal;
  std::u16string name;
  bool hasDefault = false;
  Value defaultValue;
  std::vector<std::pair<std::u16string, Value>> values;  // `val` entries
  std::vector<KeyNode> subkeys;
};

struct RootNode {
  HKEY root;
  std::vector<KeyNode> keys;
};

// The quoted flag stays with the token because KeyList does not treat quoted text as a keyword:
// 'val' or 'delete' in quotes is an ordinary key name.
struct Token {
  std::u16string text;
  bool quoted = false;
  bool punct = false;  // '{', '}' or '='
  int line = 1;
};

bool IsSpace(char16_t c)
{
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Works in two passes: Tokenize splits the whole script and expands replacements, then the grammar
// methods walk m_tokens by recursive descent, with m_pos at the next unread token. A method that
// fails has set error, and its callers pass the false straight up. The script and the replacement
// map are referenced, not copied, so both must outlive the parser.
class Parser {
public:
  Parser(std::u16string_view script, const std::map<std::u16string, std::u16string, std::less<>>& replacements)
    : m_script(script), m_replacements(replacements)
  {
  }

  // Reads root blocks until the tokens run out, so an empty script succeeds with no roots. After a
  // failure *roots may still hold the blocks read earlier; Run discards them.
  bool Parse(std::vector<RootNode>* roots)
  {
    if (!Tokenize())
      return false;
    while (m_pos < m_tokens.size()) {
      Token t = m_tokens[m_pos++];
      RootNode root{};
      if (!RootKey(t.text, &root.root))
        return Fail(t, u"unknown root key '" + t.text + u"'");
      if (!Expect(u"{"))
        return false;
      if (!KeyList(&root.keys))
        return false;
      roots->push_back(std::move(root));
    }
    return true;
  }

  std::u16string error;

private:
  bool Fail(const Token& at, const std::u16string& why)
  {
    error = u"line " + quarn::platform::Utf8ToUtf16(std::to_string(at.line)) + u": " + why;
    return false;
  }
  // For errors where no token is left to point at: reports the line of the last token, or 1 for a
  // script without tokens.
  bool FailEnd(const std::u16string& why)
  {
    Token t;
    t.line = m_tokens.empty() ? 1 : m_tokens.back().line;
    return Fail(t, why);
  }

  // Expands %NAME% in the text of one token. With "%MODULE%" at i = 0, end is 7, the name is the 6
  // characters between, and scanning resumes at 8. "100%%" gives an empty name and so "100%".
  // Inserted text is not scanned again, so a % inside a replacement value stays as it is.
  bool Replace(std::u16string_view raw, int line, std::u16string* out)
  {
    out->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != u'%') {
        out->push_back(raw[i]);
        continue;
      }
      std::size_t end = raw.find(u'%', i + 1);
      Token at;
      at.line = line;
      if (end == std::u16string_view::npos)
        return Fail(at, u"unterminated %");
      std::u16string_view name = raw.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out->push_back(u'%');
      } else {
        // AddReplacement stores names in upper case, so the lookup must convert too; this makes
        // names case-insensitive.
        auto it = m_replacements.find(quarn::platform::ToUpperCopy(name));
        if (it == m_replacements.end())
          return Fail(at, u"unknown replacement %" + std::u16string(name) + u"%");
        out->append(it->second);
      }
      i = end;
    }
    return true;
  }

  bool Tokenize()
  {
    int line = 1;
    std::size_t i = 0, n = m_script.size();
    while (i < n) {
      char16_t c = m_script[i];
      // Has to come before the IsSpace test, which also accepts a newline and would skip it
      // without counting the line.
      if (c == u'\n') {
        ++line;
        ++i;
        continue;
      }
      // U+FEFF is the byte order mark that a script read from a file may begin with.
      if (IsSpace(c) || c == 0xFEFF) {
        ++i;
        continue;
      }
      Token t;
      t.line = line;
      if (c == u'\'') {
        // Quoted text; '' is a quote.
        std::u16string raw;
        ++i;
        bool closed = false;
        while (i < n) {
          if (m_script[i] == u'\'') {
            // A doubled quote must be recognised before the closing one: 'It''s' yields It's,
            // while a single quote ends the text.
            if (i + 1 < n && m_script[i + 1] == u'\'') {
              raw.push_back(u'\'');
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          if (m_script[i] == u'\n')
            ++line;
          raw.push_back(m_script[i++]);
        }
        if (!closed)
          return Fail(t, u"unterminated quoted text");
        // Replacement happens after the token's limits are known, so spaces, quotes or braces in a
        // replacement value cannot split the token or become syntax.
        if (!Replace(raw, t.line, &t.text))
          return false;
        t.quoted = true;
      } else if ((c == u'{' || c == u'}') && (i + 1 == n || IsSpace(m_script[i + 1]))) {
        // A brace is punctuation only before whitespace or the end of the script. A name such as
        // {guid} therefore goes to the word branch below, which does not stop at braces and takes
        // it whole.
        t.text = std::u16string(1, c);
        t.punct = true;
        ++i;
      } else if (c == u'=') {
        t.text = u"=";
        t.punct = true;
        ++i;
      } else {
        // A word also ends at '=' or a quote, so a=b gives three tokens without any spaces. At
        // least one character is consumed, because c is none of the characters that stop the loop.
        std::size_t b = i;
        while (i < n && !IsSpace(m_script[i]) && m_script[i] != u'=' && m_script[i] != u'\'')
          ++i;
        if (!Replace(m_script.substr(b, i - b), t.line, &t.text))
          return false;
      }
      m_tokens.push_back(std::move(t));
    }
    return true;
  }

  static bool RootKey(const std::u16string& name, HKEY* root)
  {
    using quarn::platform::EqualsNoCase;
    if (EqualsNoCase(name, u"HKCR") || EqualsNoCase(name, u"HKEY_CLASSES_ROOT"))
      *root = HKEY_CLASSES_ROOT;
    else if (EqualsNoCase(name, u"HKCU") || EqualsNoCase(name, u"HKEY_CURRENT_USER"))
      *root = HKEY_CURRENT_USER;
    else if (EqualsNoCase(name, u"HKLM") || EqualsNoCase(name, u"HKEY_LOCAL_MACHINE"))
      *root = HKEY_LOCAL_MACHINE;
    else
      return false;
    return true;
  }

  // Tests the punct flag as well as the text, so a quoted '{' or '=' counts as text. A position
  // past the end is simply no match, which lets callers look ahead freely.
  bool IsPunct(std::size_t pos, const char16_t* p) const
  {
    return pos < m_tokens.size() && m_tokens[pos].punct && m_tokens[pos].text == p;
  }

  bool Expect(const char16_t* p)
  {
    if (!IsPunct(m_pos, p))
      return m_pos < m_tokens.size() ? Fail(m_tokens[m_pos], u"expected '" + std::u16string(p) + u"'")
                                     : FailEnd(u"expected '" + std::u16string(p) + u"' at the end");
    ++m_pos;
    return true;
  }

  // Accepts a quoted or bare token as a key or value name. A backslash is refused because the
  // registry functions would read it as a path through several levels, and an empty name because
  // it would mean the parent key or its default value.
  bool Name(std::u16string* name)
  {
    if (m_pos >= m_tokens.size())
      return FailEnd(u"expected a name at the end");
    const Token& t = m_tokens[m_pos];
    if (t.punct)
      return Fail(t, u"expected a name");
    if (t.text.empty() || (t.text.find(u'\\') != std::u16string::npos))
      return Fail(t, u"invalid key or value name '" + t.text + u"'");
    *name = t.text;
    ++m_pos;
    return true;
  }

  // Takes exactly two tokens, the type letter (either case, unquoted) and its data, which may be
  // quoted or bare.
  bool ParseValue(Value* v)
  {
    if (m_pos + 1 >= m_tokens.size())
      return FailEnd(u"expected a value at the end");
    const Token& type = m_tokens[m_pos];
    const Token& data = m_tokens[m_pos + 1];
    if (type.punct || type.quoted || data.punct)
      return Fail(type, u"expected a value type and its data");
    std::u16string kind = quarn::platform::ToLowerCopy(type.text);
    m_pos += 2;
    if (kind == u"s" || kind == u"e") {
      v->type = kind == u"s" ? REG_SZ : REG_EXPAND_SZ;
      std::u16string text = data.text;
      // The size counts bytes and includes the terminator: "Both" needs (4 + 1) * 2 = 10.
      v->data.resize((text.size() + 1) * sizeof(char16_t));
      std::memcpy(v->data.data(), text.c_str(), v->data.size());
      return true;
    }
    if (kind == u"d") {
      std::string s = quarn::platform::Utf16ToUtf8(data.text);
      char* end = nullptr;
      // strtoull reports overflow only through errno and leaves it alone on success, so an old
      // error has to be cleared first.
      errno = 0;
      unsigned long long n = std::strtoull(s.c_str(), &end, 0);
      // *end rejects trailing characters such as "12x", and the range test keeps the cast to DWORD
      // from dropping bits. The sign is tested separately because strtoull accepts a minus and
      // wraps the result into the unsigned range.
      if (s.empty() || *end || errno || n > 0xFFFFFFFFull || s[0] == '-')
        return Fail(data, u"invalid DWORD '" + data.text + u"'");
      DWORD d = static_cast<DWORD>(n);
      v->type = REG_DWORD;
      v->data.resize(sizeof d);
      std::memcpy(v->data.data(), &d, sizeof d);
      return true;
    }
    if (kind == u"b") {
      const std::u16string& hex = data.text;
      if (hex.size() % 2)
        return Fail(data, u"invalid binary data");
      v->type = REG_BINARY;
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        // The range test precedes the cast because narrowing could turn another character into a
        // digit: U+0130 would become 0x30, which is '0'. The pair "1F" gives 1 * 16 + 15 = 31.
        int hi = hex[i] < 128 ? quarn::com::detail::HexDigit(static_cast<char>(hex[i])) : -1;
        int lo = hex[i + 1] < 128 ? quarn::com::detail::HexDigit(static_cast<char>(hex[i + 1])) : -1;
        if (hi < 0 || lo < 0)
          return Fail(data, u"invalid binary data");
        v->data.push_back(static_cast<BYTE>(hi * 16 + lo));
      }
      return true;
    }
    return Fail(type, u"unknown value type '" + type.text + u"'");
  }

  // Reads entries up to and including the closing brace, calling itself for nested blocks. Parse
  // passes no values vector, which is how a `val` directly below a root is recognised and refused.
  bool KeyList(std::vector<KeyNode>* keys, std::vector<std::pair<std::u16string, Value>>* values = nullptr)
  {
    while (true) {
      if (m_pos >= m_tokens.size())
        return FailEnd(u"missing '}'");
      if (IsPunct(m_pos, u"}")) {
        ++m_pos;
        return true;
      }
      const Token& t = m_tokens[m_pos];
      std::u16string word = t.quoted ? std::u16string() : quarn::platform::ToLowerCopy(t.text);
      if (word == u"val") {
        if (!values)
          return Fail(t, u"a value outside a key");
        ++m_pos;
        std::pair<std::u16string, Value> entry;
        if (!Name(&entry.first) || !Expect(u"=") || !ParseValue(&entry.second))
          return false;
        values->push_back(std::move(entry));
        continue;
      }
      KeyNode key;
      if (word == u"noremove" || word == u"forceremove" || word == u"delete") {
        // The keyword applies to the name that follows it. Without a keyword the token itself is
        // the name and the mode stays Normal.
        key.mode = word == u"noremove"      ? KeyNode::NoRemove
                   : word == u"forceremove" ? KeyNode::ForceRemove
                                            : KeyNode::Delete;
        ++m_pos;
      }
      if (!Name(&key.name))
        return false;
      // The default value comes before the block, and both are optional: a bare name is a complete
      // entry.
      if (IsPunct(m_pos, u"=")) {
        ++m_pos;
        if (!ParseValue(&key.defaultValue))
          return false;
        key.hasDefault = true;
      }
      if (IsPunct(m_pos, u"{")) {
        // Each level costs stack here and when the tree is applied and freed.
        if (++m_depth > kMaxDepth)
          return Fail(t, u"keys nested deeper than " + quarn::platform::Utf8ToUtf16(std::to_string(kMaxDepth)));
        ++m_pos;
        if (!KeyList(&key.subkeys, &key.values))
          return false;
        // Only blocks that are open at the same time count, so siblings do not add up. A failure
        // skips this step, which is harmless because parsing ends there.
        --m_depth;
      }
      keys->push_back(std::move(key));
    }
  }

  std::u16string_view m_script;
  const std::map<std::u16string, std::u16string, std::less<>>& m_replacements;
  static constexpr int kMaxDepth = 64;
  std::vector<Token> m_tokens;
  std::size_t m_pos = 0;
  int m_depth = 0;
};

HRESULT FromWin32(LSTATUS rc)
{
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

// Closes the key when the scope ends, which covers the early returns and continues in the
// functions below. operator& lets the registry functions fill in the handle; use it once per
// object, since a second fill would lose the first handle.
class KeyHandle {
public:
  ~KeyHandle()
  {
    if (m_key)
      RegCloseKey(m_key);
  }
  HKEY* operator&() { return &m_key; }
  operator HKEY() const { return m_key; }

private:
  HKEY m_key = nullptr;
};

HRESULT SetValue(HKEY key, const char16_t* name, const Value& v)
{
  return FromWin32(RegSetValueExW(key, name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())));
}

// Writes the keys in script order, parents before children. It stops at the first error and does
// not undo what was already written.
HRESULT RegisterKeys(HKEY parent, const std::vector<KeyNode>& keys)
{
  for (const KeyNode& k : keys) {
    if (k.mode == KeyNode::Delete || k.mode == KeyNode::ForceRemove) {
      // A missing key is fine here, as on a first registration. ForceRemove then goes on to create
      // the key afresh, while Delete is finished.
      LSTATUS rc = RegDeleteTreeW(parent, k.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return FromWin32(rc);
      if (k.mode == KeyNode::Delete)
        continue;
    }
    KeyHandle key;
    // Opens the key if it already exists, so Normal and NoRemove keys keep their present content
    // and the script's values are added to it.
    HRESULT hr = FromWin32(RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
    if (SUCCEEDED(hr) && k.hasDefault)
      hr = SetValue(key, u"", k.defaultValue);
    for (std::size_t i = 0; SUCCEEDED(hr) && i < k.values.size(); ++i)
      hr = SetValue(key, k.values[i].first.c_str(), k.values[i].second);
    if (SUCCEEDED(hr))
      hr = RegisterKeys(key, k.subkeys);
    if (FAILED(hr))
      return hr;
  }
  return S_OK;
}

// True when the key holds no subkeys and no named values.
bool IsEmptyButDefault(HKEY key)
{
  DWORD subkeys = 0, values = 0;
  // If the key cannot be queried the answer is false, so the caller leaves it in place.
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS)
    return false;
  if (subkeys > 0)
    return false;
  for (DWORD i = 0; i < values; ++i) {
    // Room for one character and the terminator is enough to tell the names apart: the default
    // value has an empty name (cch 0), a one-character name gives cch 1, and a longer one gives
    // ERROR_MORE_DATA.
    char16_t name[2] = {};
    DWORD cch = 2;
    LSTATUS rc = RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && cch > 0))
      return false;
  }
  return true;
}

// Undoes a registration as far as possible: an error does not stop the remaining keys, and the
// first one is returned at the end. Keys and values that are already gone do not count as errors.
HRESULT UnregisterKeys(HKEY parent, const std::vector<KeyNode>& keys)
{
  HRESULT result = S_OK;
  for (const KeyNode& k : keys) {
    if (k.mode == KeyNode::Delete)
      continue;
    if (k.mode == KeyNode::ForceRemove) {
      // The whole tree goes, including content added after registration, so the subkeys in the
      // script need no visit.
      LSTATUS rc = RegDeleteTreeW(parent, k.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && SUCCEEDED(result))
        result = FromWin32(rc);
      continue;
    }
    bool empty = false;
    {
      // The inner block closes this handle before the key itself is deleted below.
      KeyHandle key;
      LSTATUS rc = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_ALL_ACCESS, &key);
      if (rc == ERROR_FILE_NOT_FOUND)
        continue;
      if (rc != ERROR_SUCCESS) {
        if (SUCCEEDED(result))
          result = FromWin32(rc);
        continue;
      }
      // Subkeys go first, since this key can pass the emptiness test only once they are gone.
      HRESULT hr = UnregisterKeys(key, k.subkeys);
      if (FAILED(hr) && SUCCEEDED(result))
        result = hr;
      for (const auto& [name, value] : k.values) {
        rc = RegDeleteValueW(key, name.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && SUCCEEDED(result))
          result = FromWin32(rc);
      }
      // Evaluated after the script's subkeys and values have been removed, so whatever is left
      // came from elsewhere and keeps the key. A default value does not count. NoRemove keys lose
      // the script's named values too, but stay themselves.
      empty = k.mode == KeyNode::Normal && IsEmptyButDefault(key);
    }
    if (empty) {
      LSTATUS rc = RegDeleteKeyW(parent, k.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && SUCCEEDED(result))
        result = FromWin32(rc);
    }
  }
  return result;
}

}  // namespace

// Stores the name in upper case to match the parser's lookup. Adding a name again in any case
// replaces its value, and an empty value is allowed.
HRESULT CRegObject::AddReplacement(std::u16string_view name, std::u16string_view value)
{
  if (name.empty())
    return E_INVALIDARG;
  m_replacements[quarn::platform::ToUpperCopy(name)] = std::u16string(value);
  return S_OK;
}

HRESULT CRegObject::ClearReplacements()
{
  m_replacements.clear();
  return S_OK;
}

HRESULT CRegObject::StringRegister(std::u16string_view script)
{
  return Run(script, true);
}

HRESULT CRegObject::StringUnregister(std::u16string_view script)
{
  return Run(script, false);
}

// Reads at most kMaxImportFileSize and turns read failures into an HRESULT before anything is
// parsed. Results without a case of their own become E_FAIL.
HRESULT CRegObject::FileRun(const std::string& path, bool doRegister)
{
  std::string text;
  switch (quarn::platform::ReadRegularFile(path, quarn::platform::kMaxImportFileSize, text)) {
  case quarn::platform::FileReadResult::Ok:
    return Run(quarn::platform::Utf8ToUtf16(text), doRegister);
  case quarn::platform::FileReadResult::NotFound:
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  case quarn::platform::FileReadResult::AccessDenied:
    return E_ACCESSDENIED;
  default:
    return E_FAIL;
  }
}

HRESULT CRegObject::FileRegister(const std::string& path)
{
  return FileRun(path, true);
}

HRESULT CRegObject::FileUnregister(const std::string& path)
{
  return FileRun(path, false);
}

// Shared by all the register and unregister calls. The script is parsed completely before the
// first registry access, so a syntax error on the last line still leaves the store untouched.
HRESULT CRegObject::Run(std::u16string_view script, bool doRegister)
{
  m_lastError.clear();
  Parser parser(script, m_replacements);
  std::vector<RootNode> roots;
  if (!parser.Parse(&roots)) {
    m_lastError = parser.error;
    return DISP_E_EXCEPTION;
  }
  HRESULT result = S_OK;
  for (const RootNode& root : roots) {
    HRESULT hr = doRegister ? RegisterKeys(root.root, root.keys) : UnregisterKeys(root.root, root.keys);
    if (FAILED(hr)) {
      // Registering stops at the first root that fails. Unregistering goes on to the other roots
      // and reports the first failure.
      if (doRegister)
        return hr;
      if (SUCCEEDED(result))
        result = hr;
    }
  }
  return result;
}
