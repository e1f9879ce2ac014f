/*
 * Turns the bytes of a string table into a map from id to UTF-16 text, collecting the faults of
 * bad lines instead of stopping at the first. ParseStringTable cuts the input into lines and hands
 * each one that is neither blank nor a comment to ParseLine, which checks the id and builds the
 * text through DecodeUtf8 and AppendUtf16. A reason string travels back up, and an empty one means
 * the line is good.
 */
#include "StringTable.h"

namespace quarn::platform {
namespace {

// Decodes one UTF-8 sequence at text[pos]; returns false for an invalid, overlong or
// surrogate sequence.
bool DecodeUtf8(std::string_view text, size_t& pos, char32_t& cp)
{
  // The caller guarantees pos < text.size(). pos moves only on success, while cp may already be
  // overwritten when the result is false.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (pos + len > text.size())
    return false;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80)
      return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min catches overlong forms: C0 80 decodes to 0, below 0x80, and is refused. E2 82 AC gives
  // 0x2, 0x82, then 0x20AC, which passes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return false;
  pos += len;
  return true;
}

void AppendUtf16(std::u16string& out, char32_t cp)
{
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and so becomes D83D DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Parses one non-blank, non-comment line; returns an empty reason on success.
std::string ParseLine(std::string_view line, UINT& id, std::u16string& text)
{
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos)
    return "no tab between id and text";
  const std::string_view idText = line.substr(0, tab);
  // Five digits keep value at 99999 or less, so the sum below cannot overflow. Leading zeros
  // count: "00042" is 42, "000042" is refused.
  if (idText.empty() || idText.size() > 5)
    return "bad id";
  unsigned long value = 0;
  for (char c : idText) {
    if (c < '0' || c > '9')
      return "bad id";
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 65535)
    return "id above 65535";
  id = static_cast<UINT>(value);

  text.clear();
  const std::string_view body = line.substr(tab + 1);
  for (size_t pos = 0; pos < body.size();) {
    char32_t cp;
    if (body[pos] == '\\') {
      if (pos + 1 >= body.size())
        return "backslash at end of line";
      switch (body[pos + 1]) {
      case 'n':
        cp = U'\n';
        break;
      case 't':
        cp = U'\t';
        break;
      case 'r':
        cp = U'\r';
        break;
      case '\\':
        cp = U'\\';
        break;
      default:
        return std::string("unknown escape \\") + body[pos + 1];
      }
      pos += 2;
    } else {
      if (!DecodeUtf8(body, pos, cp))
        return "invalid UTF-8";
      // Only raw characters are checked here, so a line feed or carriage return can enter a text
      // only as an escape.
      if ((cp < 0x20 && cp != U'\t') || cp == 0x7F)
        return "control character in text";
    }
    AppendUtf16(text, cp);
    if (text.size() > kMaxStringLength)
      return "text too long";
  }
  return {};
}

}  // namespace

bool ParseStringTable(std::string_view bytes, StringTable& table, std::vector<StringTableError>& errors)
{
  const size_t errorsBefore = errors.size();
  if (bytes.size() > kMaxStringTableBytes) {
    errors.push_back({0, "string table larger than " + std::to_string(kMaxStringTableBytes) + " bytes"});
    return false;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
    bytes.remove_prefix(3);

  // Each line is decoded into one buffer that keeps its capacity; the table takes an exact
  // copy, so a text costs one allocation rather than one per doubling.
  std::u16string text;
  size_t lineNo = 0;
  while (!bytes.empty()) {
    ++lineNo;
    const size_t eol = bytes.find('\n');
    std::string_view line = bytes.substr(0, eol);
    // Without the npos case, eol + 1 would wrap to 0 on an unterminated last line and the loop
    // would never end.
    bytes.remove_prefix(eol == std::string_view::npos ? bytes.size() : eol + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;

    UINT id = 0;
    std::string reason = ParseLine(line, id, text);
    // The first text given for an id stays in the table; later ones only add an error.
    if (reason.empty() && table.count(id))
      reason = "id " + std::to_string(id) + " given twice";
    if (!reason.empty()) {
      errors.push_back({lineNo, std::move(reason)});
      continue;
    }
    table.emplace(id, text);
  }
  // errors may already hold entries from the caller, so only growth during this call counts as
  // failure.
  return errors.size() == errorsBefore;
}

}  // namespace quarn::platform
