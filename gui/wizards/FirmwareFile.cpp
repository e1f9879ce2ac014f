/*
 * Each question loads the file afresh into a CFirmwareImage, and a failed load becomes -1 or the
 * loader's own error text. The folder search ranks packages by the version the first function
 * reads.
 */
#include "FirmwareFile.h"

#include "api/objects/FirmwareImage.h"

#include <QDir>
#include <QStringList>

namespace {

constexpr DWORD kVersionAddress = 0x2004;

HRESULT Load(const QString& path, CFirmwareImage& image)
{
  return image.Load(reinterpret_cast<const char16_t*>(path.utf16()));
}

}  // namespace

int ReadFirmwareVersion(const QString& path)
{
  CFirmwareImage image;
  if (path.isEmpty() || FAILED(Load(path, image)))
    return -1;
  int version = 0;
  // Later records overwrite earlier ones, as they would in the flash.
  for (const CFirmwareImage::Record& record : image.Records())
    if (record.InFlashRange() && record.address <= kVersionAddress && kVersionAddress < record.address + record.count)
      version = record.data[kVersionAddress - record.address];
  return version;
}

QString CheckFirmwareFile(const QString& path)
{
  CFirmwareImage image;
  if (SUCCEEDED(Load(path, image)))
    return {};
  return QString::fromUtf16(image.Error());
}

FirmwarePackage FindFirmwarePackage(const QString& folder)
{
  FirmwarePackage best;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*.frm")}, QDir::Files, QDir::Name)) {
    const QString path = dir.filePath(name);
    const int version = ReadFirmwareVersion(path);
    // Strictly greater: of two files with the same version the first in name order stays, and a
    // file that cannot be read (-1) does not displace the initial -1.
    if (version > best.version)
      best = {path, version};
  }
  return best;
}
