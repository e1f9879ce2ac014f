// CFirmwareImage: a firmware file in Intel HEX format, read and checked as a whole before any of
// it reaches a reader.
//
//   :CCAAAATT[DD...]SS    count (at most 16), address, type, data, checksum
//
// Types: 0 data, 1 end of file, 2 extended segment address (the segment times 16 is added to
// the addresses of the data records that follow). Every record must be complete, hold hex
// digits only and add up to 0 with its checksum; only line breaks and blanks may stand between
// records, and the file must end with an end record (what follows it is ignored). A file that
// breaks any rule is refused as a whole, so a truncated or damaged file never writes anything.
#pragma once

#include "platform/base/Types.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

class CFirmwareImage {
public:
  // Larger files are refused: a full 64 KB image takes less than 200 KB of records.
  static constexpr std::size_t kMaxFileSize = 4u << 20;
  static constexpr std::size_t kMaxRecordBytes = 16;
  // Flash addresses a data record may be written to: [kFlashStart, kFlashEnd).
  static constexpr DWORD kFlashStart = 0x2000;
  static constexpr DWORD kFlashEnd = 0xEFFF;
  // The application area starts here; below it lies the operating system's.
  static constexpr DWORD kApplicationStart = 0x8000;

  enum RecordType : BYTE { rtData = 0, rtEnd = 1, rtSegment = 2 };

  struct Record {
    RecordType type = rtData;
    DWORD address = 0;  // data records: the segment base included
    BYTE count = 0;
    std::array<BYTE, kMaxRecordBytes> data{};
    std::size_t end = 0;  // offset in the file just past the record

    // A data record that lies wholly in the writable flash range.
    bool InFlashRange() const { return type == rtData && address >= kFlashStart && address + count <= kFlashEnd; }
  };

  // Reads and checks the file. S_OK, or the failure with Error() telling what was wrong:
  // E_FILENOTFOUND for a file that does not exist, E_FAIL for one that cannot be read or
  // breaks the format, E_INCORRECTCHECKSUM for a record whose checksum does not match.
  HRESULT Load(const char16_t* path);
  // Checks file contents as Load does.
  HRESULT Parse(std::string_view contents);

  const std::vector<Record>& Records() const { return m_records; }
  std::size_t Size() const { return m_nSize; }
  // The first data record in the flash range, or null.
  const Record* FirstInFlashRange() const;
  // True when the file holds data and every data record, its segment applied, lies in
  // [start, end).
  bool AllDataWithin(DWORD start, DWORD end) const;
  // The text of the last failure.
  const char16_t* Error() const { return m_pszError; }

private:
  HRESULT Fail(HRESULT hr, const char16_t* text);

  std::vector<Record> m_records;
  std::size_t m_nSize = 0;
  const char16_t* m_pszError = u"";
};
