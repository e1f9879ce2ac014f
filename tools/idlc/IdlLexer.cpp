/*
 * Turns IDL text into a flat token list in one forward pass. Tokenize builds a Scanner over the
 * text, and Run picks a branch from the current character, calling the Read and Skip helpers for
 * strings, GUIDs and cpp_quote. All of them share one position and one line counter, so each
 * helper must leave the position just past what it consumed and count the newlines it crosses.
 * Malformed input ends the scan with an IdlError; otherwise the list closes with an End token,
 * even for empty text.
 */
#include "IdlLexer.h"

#include <cctype>

namespace quarn::idlc {

namespace {

bool IsIdentStart(char c)
{
  // The cast matters because the cctype functions are undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Keeps only a reference to the text, so the string must outlive the scanner.
class Scanner {
public:
  explicit Scanner(const std::string& text) : m_text(text) {}

  std::vector<Token> Run()
  {
    std::vector<Token> tokens;
    bool lineStart = true;
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos];
      if (c == '\n') {
        ++m_line;
        ++m_pos;
        lineStart = true;
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++m_pos;
        continue;
      }
      // Leading blanks leave lineStart set, so an indented # still counts. The newline stays
      // unread for the branch above to count.
      if (c == '#' && lineStart) {  // preprocessor line: #include, #define, #pragma ...
        while (m_pos < m_text.size() && m_text[m_pos] != '\n')
          ++m_pos;
        continue;
      }
      lineStart = false;
      if (c == '/' && Peek(1) == '/') {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n')
          ++m_pos;
        continue;
      }
      if (c == '/' && Peek(1) == '*') {
        // An unterminated comment is reported at the line where it opened, not at the end of the
        // text.
        int start = m_line;
        m_pos += 2;
        while (m_pos < m_text.size() && !(m_text[m_pos] == '*' && Peek(1) == '/')) {
          if (m_text[m_pos] == '\n')
            ++m_line;
          ++m_pos;
        }
        if (m_pos >= m_text.size())
          throw IdlError(start, "unterminated comment");
        m_pos += 2;
        continue;
      }
      if (IsIdentStart(c)) {
        std::size_t start = m_pos;
        while (m_pos < m_text.size() && IsIdentChar(m_text[m_pos]))
          ++m_pos;
        std::string word = m_text.substr(start, m_pos - start);
        // Without a following parenthesis, the word stays an ordinary identifier.
        if (word == "uuid" && NextNonSpace() == '(') {
          tokens.push_back(ReadUuid());
          continue;
        }
        if (word == "cpp_quote" && NextNonSpace() == '(') {
          SkipParenthesised();
          continue;
        }
        tokens.push_back({Token::Kind::Identifier, word, m_line});
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(c)) ||
          (c == '.' && std::isdigit(static_cast<unsigned char>(Peek(1))))) {
        std::size_t start = m_pos;
        bool hex = c == '0' && (Peek(1) == 'x' || Peek(1) == 'X');
        while (m_pos < m_text.size()) {
          char d = m_text[m_pos];
          // A sign belongs to the number only right after e or E in a non-hex literal: 1.5e-3 is
          // one token, while 0x1e-3 gives 0x1e, - and 3. Looking back one character is in range
          // because the first one is a digit or a dot.
          bool exponentSign = !hex && (d == '+' || d == '-') && (m_text[m_pos - 1] == 'e' || m_text[m_pos - 1] == 'E');
          if (!IsIdentChar(d) && !(d == '.' && !hex) && !exponentSign)
            break;
          ++m_pos;
        }
        tokens.push_back({Token::Kind::Number, m_text.substr(start, m_pos - start), m_line});
        continue;
      }
      if (c == '"') {
        tokens.push_back(ReadString());
        continue;
      }
      if (c == 'L' && Peek(1) == '"') {  // wide literal: same text
        ++m_pos;
        tokens.push_back(ReadString());
        continue;
      }
      // Operators come out one character at a time, so << is two tokens and -5 is a - followed by
      // a number.
      if (std::string("[](){};:,=*<>-+|~&^/.%").find(c) != std::string::npos) {
        tokens.push_back({Token::Kind::Punct, std::string(1, c), m_line});
        ++m_pos;
        continue;
      }
      throw IdlError(m_line, std::string("unexpected character '") + c + "'");
    }
    tokens.push_back({Token::Kind::End, "", m_line});
    return tokens;
  }

private:
  char Peek(std::ptrdiff_t offset) const
  {
    std::size_t p = m_pos + static_cast<std::size_t>(offset);
    return p < m_text.size() ? m_text[p] : '\0';
  }

  // Looks ahead without moving, over blanks and tabs only, so a parenthesis on the next line is
  // not found.
  char NextNonSpace()
  {
    std::size_t p = m_pos;
    while (p < m_text.size() && (m_text[p] == ' ' || m_text[p] == '\t'))
      ++p;
    return p < m_text.size() ? m_text[p] : '\0';
  }

  Token ReadUuid()
  {
    // Needs no bounds check, since Run calls this only after NextNonSpace has seen the
    // parenthesis.
    while (m_text[m_pos] != '(')
      ++m_pos;
    ++m_pos;
    std::size_t start = m_pos;
    while (m_pos < m_text.size() && m_text[m_pos] != ')' && m_text[m_pos] != '\n')
      ++m_pos;
    if (m_pos >= m_text.size() || m_text[m_pos] != ')')
      throw IdlError(m_line, "unterminated uuid(...)");
    std::string raw = m_text.substr(start, m_pos - start);
    ++m_pos;
    std::string guid;
    for (char ch : raw)
      if (!std::isspace(static_cast<unsigned char>(ch)) && ch != '"')
        guid += ch;
    static const char pattern[] = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    // The length must be 36 before any character is compared, which keeps the pattern index in
    // range.
    bool ok = guid.size() == sizeof(pattern) - 1;
    for (std::size_t i = 0; ok && i < guid.size(); ++i)
      ok = pattern[i] == '-' ? guid[i] == '-' : std::isxdigit(static_cast<unsigned char>(guid[i])) != 0;
    if (!ok)
      throw IdlError(m_line, "malformed uuid '" + raw + "'");
    return {Token::Kind::Uuid, guid, m_line};
  }

  void SkipParenthesised()
  {
    while (m_text[m_pos] != '(')
      ++m_pos;
    int depth = 0;
    int start = m_line;
    while (m_pos < m_text.size()) {
      char ch = m_text[m_pos];
      // Strings are read whole so that a parenthesis inside quotes does not change the depth.
      if (ch == '"') {
        ReadString();
        continue;
      }
      if (ch == '\n')
        ++m_line;
      ++m_pos;
      // The opening parenthesis is still unread here, so it raises the depth to 1 and its match
      // returns it to 0.
      if (ch == '(')
        ++depth;
      else if (ch == ')' && --depth == 0)
        return;
    }
    throw IdlError(start, "unterminated cpp_quote");
  }

  // Expects the position on the opening quote. A raw newline inside the literal is an error, so a
  // string never spans lines.
  Token ReadString()
  {
    int line = m_line;
    ++m_pos;  // opening quote
    std::string out;
    while (true) {
      if (m_pos >= m_text.size() || m_text[m_pos] == '\n')
        throw IdlError(line, "unterminated string");
      char ch = m_text[m_pos++];
      if (ch == '"')
        break;
      if (ch != '\\') {
        out += ch;
        continue;
      }
      if (m_pos >= m_text.size())
        throw IdlError(line, "unterminated string");
      char e = m_text[m_pos++];
      switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '\'':
        out += '\'';
        break;
      default:
        throw IdlError(line, std::string("unknown escape \\") + e);
      }
    }
    return {Token::Kind::String, out, line};
  }

  const std::string& m_text;
  std::size_t m_pos = 0;
  int m_line = 1;
};

}  // namespace

std::vector<Token> IdlLexer::Tokenize(const std::string& text)
{
  return Scanner(text).Run();
}

}  // namespace quarn::idlc
