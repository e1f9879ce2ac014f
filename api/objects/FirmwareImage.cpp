/*
 * Turns the text of a firmware file into a list of checked records. Load fetches the contents and
 * hands them to Parse, which walks them once from front to back with a position and the current
 * segment base. Both drop an earlier result first and refuse through Fail, so a caller finds
 * either the complete list up to the end record or an empty one with an error text.
 */
#include "FirmwareImage.h"

#include "QuarnAPI.h"

#include "platform/base/FileRead.h"
#include "platform/base/Text.h"

namespace {

int HexDigit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Reads a byte of two hex digits at pos; false when they are missing or no hex digits.
bool HexByte(std::string_view text, std::size_t pos, BYTE* value)
{
  if (pos + 2 > text.size())
    return false;
  const int high = HexDigit(text[pos]);
  const int low = HexDigit(text[pos + 1]);
  if (high < 0 || low < 0)
    return false;
  *value = static_cast<BYTE>(high << 4 | low);
  return true;
}

bool IsBlank(char c)
{
  return c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

const char16_t kBrokenRecord[] = u"Error, broken record in the firmware file - operation aborted";

}  // namespace

// The text is kept as a pointer, not copied, so it must outlive the object, as the literals passed
// here do. m_nSize is left as it was.
HRESULT CFirmwareImage::Fail(HRESULT hr, const char16_t* text)
{
  m_records.clear();
  m_pszError = text;
  return hr;
}

const CFirmwareImage::Record* CFirmwareImage::FirstInFlashRange() const
{
  // Records stand in file order, so this finds the first one in the file, not the one with the
  // lowest address.
  for (const Record& record : m_records)
    if (record.InFlashRange())
      return &record;
  return nullptr;
}

HRESULT CFirmwareImage::Load(const char16_t* path)
{
  m_records.clear();
  m_nSize = 0;
  if (!path || !*path)
    return Fail(E_INVALIDARG, u"Error, invalid filename argument.");
  std::string contents;
  switch (quarn::platform::ReadRegularFile(quarn::platform::Utf16ToUtf8(path), kMaxFileSize, contents)) {
  case quarn::platform::FileReadResult::Ok:
    break;
  case quarn::platform::FileReadResult::NotFound:
    return Fail(E_FILENOTFOUND, u"The file specified cannot be found.");
  case quarn::platform::FileReadResult::TooLarge:
    return Fail(E_FAIL, u"Error, the firmware file is too large - operation aborted");
  default:
    return Fail(E_FAIL, u"The file specified cannot be opened.");
  }
  return Parse(contents);
}

HRESULT CFirmwareImage::Parse(std::string_view text)
{
  m_records.clear();
  m_nSize = text.size();
  DWORD segmentBase = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (IsBlank(text[pos])) {
      ++pos;
      continue;
    }
    if (text[pos] != ':')
      return Fail(E_FAIL, u"Error, the firmware file holds characters outside its records - operation aborted");
    ++pos;
    BYTE header[4];
    for (int i = 0; i < 4; ++i)
      if (!HexByte(text, pos + 2 * static_cast<std::size_t>(i), &header[i]))
        return Fail(E_FAIL, kBrokenRecord);
    pos += 8;
    Record record;
    record.count = header[0];
    record.address = static_cast<DWORD>(header[1] << 8 | header[2]);
    // Must come before the data loop: record.data has room for 16 bytes, while the count byte can
    // say up to 255.
    if (record.count > kMaxRecordBytes)
      return Fail(E_FAIL, u"Error, Record too large - operation aborted");
    if (header[3] > rtSegment)
      return Fail(E_FAIL, u"Unsupported record type encountered - operation aborted");
    record.type = static_cast<RecordType>(header[3]);
    BYTE sum = static_cast<BYTE>(header[0] + header[1] + header[2] + header[3]);
    for (std::size_t i = 0; i < record.count; ++i, pos += 2) {
      if (!HexByte(text, pos, &record.data[i]))
        return Fail(E_FAIL, kBrokenRecord);
      sum = static_cast<BYTE>(sum + record.data[i]);
    }
    BYTE checksum = 0;
    if (!HexByte(text, pos, &checksum))
      return Fail(E_FAIL, kBrokenRecord);
    pos += 2;
    // Sums wrap at 8 bits. In ":01200000558A" the bytes 01, 20, 00, 00 and 55 add up to 0x76, and
    // 0x76 + 0x8A = 0x100, which is 0 as a byte.
    if (static_cast<BYTE>(sum + checksum) != 0)
      return Fail(E_INCORRECTCHECKSUM, u"Error, checksum error in a record of the firmware file - operation aborted");
    record.end = pos;
    switch (record.type) {
    case rtData:
      record.address += segmentBase;
      break;
    case rtSegment:
      if (record.count != 2)
        return Fail(E_FAIL, kBrokenRecord);
      // The base holds until the next segment record. Data 10 00 gives 0x1000 << 4 = 0x10000, so a
      // later data record at 0x0200 gets address 0x10200.
      segmentBase = static_cast<DWORD>(record.data[0] << 8 | record.data[1]) << 4;
      break;
    case rtEnd:
      // Text after the end record counts as part of it, so the last record's end equals Size().
      record.end = text.size();
      m_records.push_back(record);
      return S_OK;
    }
    m_records.push_back(record);
  }
  return Fail(E_FAIL, u"Warning: No End-of-File record detected in the uploaded file");
}
