// Fuzz entry: firmware files in Intel HEX format from outside. A file is taken only whole: an
// accepted file ends with its end record, every record holds at most 16 bytes and lies inside
// the file, and only the records inside the flash range may reach a reader.
#include "FuzzTargets.h"

#include "FirmwareImage.h"

#include <cstdlib>
#include <string_view>

int FuzzFirmwareImage(const std::uint8_t* data, std::size_t size)
{
  CFirmwareImage image;
  const HRESULT hr = image.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzCheck(image.Error() != nullptr);
  if (FAILED(hr)) {
    FuzzCheck(image.Records().empty());
    return 0;
  }
  FuzzCheck(hr == S_OK && !image.Records().empty());
  FuzzCheck(image.Records().back().type == CFirmwareImage::rtEnd);
  std::size_t end = 0;
  for (const CFirmwareImage::Record& record : image.Records()) {
    FuzzCheck(record.count <= CFirmwareImage::kMaxRecordBytes);
    FuzzCheck(record.end > end && record.end <= size);
    end = record.end;
    if (record.InFlashRange())
      FuzzCheck(record.address >= CFirmwareImage::kFlashStart &&
                record.address + record.count <= CFirmwareImage::kFlashEnd);
  }
  return 0;
}
