// Splits IDL text into tokens; comments, preprocessor lines and cpp_quote(...) are skipped.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::idlc {

struct Token {
  enum class Kind { Identifier, Number, String, Uuid, Punct, End };
  Kind kind = Kind::End;
  std::string text;  // strings: the decoded UTF-8 text; uuid: the bare GUID text
  int line = 0;
};

// A syntax error with its line.
class IdlError : public std::runtime_error {
public:
  IdlError(int line, const std::string& message) : std::runtime_error(message), m_line(line) {}
  int line() const { return m_line; }

private:
  int m_line;
};

class IdlLexer {
public:
  // Tokenises the whole text; throws IdlError on a malformed token.
  static std::vector<Token> Tokenize(const std::string& text);
};

}  // namespace quarn::idlc
