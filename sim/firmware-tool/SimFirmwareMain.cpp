// quarn-simfirmware: writes the firmware package of the simulated readers, a test image that
// only quarn-readersim runs.
//
//   quarn-simfirmware VERSION FILE      VERSION as 1.90
//
// The package is an Intel HEX file that fills both flash areas the way a simulated reader
// checks them (sim/SimReaderMemory.h): the version record of the operating system at 0x2000 and
// of the application at 0x8000 (kind, three bytes, version), a line of text that says what the
// image is, and each area's check word (the 16-bit sum of the erased area's bytes before its
// last two). The file is read back with the program's own firmware-file check before it is
// written, so a package that the upload would refuse never leaves this tool.
#include "FirmwareImage.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD kOSStart = 0x2000;
constexpr DWORD kApplicationStart = 0x8000;
constexpr DWORD kFlashEnd = 0xEFFF;  // first address past the application area
constexpr std::size_t kRecordBytes = 16;

std::string Record(DWORD address, BYTE type, const BYTE* data, std::size_t count)
{
  std::vector<BYTE> bytes{static_cast<BYTE>(count), static_cast<BYTE>(address >> 8), static_cast<BYTE>(address), type};
  bytes.insert(bytes.end(), data, data + count);
  BYTE sum = 0;
  std::string text = ":";
  char hex[3];
  for (BYTE b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
    sum = static_cast<BYTE>(sum + b);
  }
  std::snprintf(hex, sizeof hex, "%02X", static_cast<BYTE>(0x100 - sum));
  return text + hex + "\r\n";
}

std::string Package(BYTE version)
{
  std::vector<BYTE> flash(0x10000, 0xFF);
  std::vector<bool> written(0x10000, false);
  auto put = [&](DWORD at, const std::vector<BYTE>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      flash[at + i] = bytes[i];
      written[at + i] = true;
    }
  };
  char label[128];
  std::snprintf(label, sizeof label, "Quarn reader simulator test image %d.%02d - not for real readers", version / 100,
                version % 100);
  const std::string text(label);
  struct Area {
    DWORD start, end;
    BYTE kind;
  };
  std::string hex;
  for (const Area& area : {Area{kOSStart, kApplicationStart, 1}, Area{kApplicationStart, kFlashEnd, 2}}) {
    put(area.start, {area.kind, 0, 0, 0, version, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    put(area.start + 0x10, std::vector<BYTE>(text.begin(), text.end()));
    WORD sum = 0;
    for (DWORD a = area.start; a + 2 < area.end; ++a)
      sum = static_cast<WORD>(sum + flash[a]);
    put(area.end - 2, {static_cast<BYTE>(sum), static_cast<BYTE>(sum >> 8)});
    // The written bytes in records of at most 16, each within the area.
    for (DWORD a = area.start; a < area.end;) {
      if (!written[a]) {
        ++a;
        continue;
      }
      std::size_t count = 0;
      while (count < kRecordBytes && a + count < area.end && written[a + count])
        ++count;
      hex += Record(a, 0, flash.data() + a, count);
      a += static_cast<DWORD>(count);
    }
  }
  return hex + Record(0, 1, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string version = argc == 3 ? argv[1] : "";
  const std::size_t dot = version.find('.');
  const int number = dot == 1 && version.size() == 4
                         ? std::atoi(version.substr(0, 1).c_str()) * 100 + std::atoi(version.substr(2).c_str())
                         : -1;
  if (number < 1 || number > 255) {
    std::fprintf(stderr, "usage: quarn-simfirmware VERSION FILE   (VERSION 0.01 to 2.55, e.g. 1.90)\n");
    return 2;
  }
  const std::string package = Package(static_cast<BYTE>(number));
  CFirmwareImage check;
  if (FAILED(check.Parse(package)) || !check.AllDataWithin(kOSStart, kFlashEnd)) {
    std::fprintf(stderr, "quarn-simfirmware: the package does not pass the firmware-file check\n");
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << package;
  out.close();
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
