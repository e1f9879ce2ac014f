// Fuzz entry: firmware files in Intel HEX format from outside. A file is taken only whole: an
// accepted file ends with its end record, every record holds at most 16 bytes and lies inside
// the file, and only the records inside the flash range may reach a reader.
#include "FuzzTargets.h"

#include "FirmwareImage.h"

#include <cstdlib>
#include <string_view>

namespace {
void Check(bool condition)
{
  if (!condition)
    std::abort();
}
}  // namespace

int FuzzFirmwareImage(const std::uint8_t* data, std::size_t size)
{
  CFirmwareImage image;
  const HRESULT hr = image.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  Check(image.Error() != nullptr);
  if (FAILED(hr)) {
    Check(image.Records().empty());
    return 0;
  }
  Check(hr == S_OK && !image.Records().empty());
  Check(image.Records().back().type == CFirmwareImage::rtEnd);
  std::size_t end = 0;
  for (const CFirmwareImage::Record& record : image.Records()) {
    Check(record.count <= CFirmwareImage::kMaxRecordBytes);
    Check(record.end > end && record.end <= size);
    end = record.end;
    if (record.InFlashRange())
      Check(record.address >= CFirmwareImage::kFlashStart && record.address + record.count <= CFirmwareImage::kFlashEnd);
  }
  return 0;
}
