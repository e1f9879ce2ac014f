// The firmware files the wizards hand to the API, read here first with the same check the
// upload makes (api/objects/FirmwareImage.h): a broken or truncated file is refused before any
// reader is asked to take it.
#pragma once

#include <QString>

// The firmware version of a package: the byte at 0x2004 of the flash image the file
// describes (0 when no data record covers it); -1 when the file cannot be read or is not a
// sound Intel HEX file (a bad record, a bad checksum, a record of more than 16 bytes, no end
// record).
int ReadFirmwareVersion(const QString& path);

// Empty when the file reads as a sound firmware file, else the reason it does not.
QString CheckFirmwareFile(const QString& path);

// A package found in a folder, and its version.
struct FirmwarePackage {
  QString path;  // empty when none was found
  int version = -1;
};
// The package (".frm") of the highest version in the folder; the first by name of those of
// that version.
FirmwarePackage FindFirmwarePackage(const QString& folder);
