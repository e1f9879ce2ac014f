// quarn-ports: shows which COM port opens which device, and points a port at a device.
//
//   quarn-ports               COM1 to COM32: device, and available / no such port / in use
//   quarn-ports show N        the same for COMn only
//   quarn-ports set N PATH    COMn opens PATH (an absolute path, e.g. /dev/serial/by-id/...)
//   quarn-ports clear N       COMn opens /dev/ttyS{N-1} again
//
// The mapping is the machine-wide setting HKLM "Software\Tarvelo\Quarn\Ports", value "COMn".
#include "Serial.h"

#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {


int Usage()
{
  std::fprintf(stderr, "usage: quarn-ports [show N | set N PATH | clear N]\n");
  return 2;
}

bool ParsePort(const char* text, int* port)
{
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1 || n > 255)
    return false;
  *port = static_cast<int>(n);
  return true;
}

int Change(int port, const std::string* path)
{
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, quarn::settings::kPortsKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                   &key, nullptr);
  if (status == ERROR_SUCCESS) {
    const std::u16string name = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(port));
    if (path) {
      const std::u16string value = quarn::platform::Utf8ToUtf16(*path);
      status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    } else {
      status = RegDeleteValueW(key, name.c_str());
      if (status == ERROR_FILE_NOT_FOUND)
        status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "quarn-ports: cannot change the setting (error %ld)\n", static_cast<long>(status));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  int port = 0;
  if (argc == 4 && std::string(argv[1]) == "set" && ParsePort(argv[2], &port)) {
    const std::string path = argv[3];
    if (path.empty() || path[0] != '/')
      return Usage();
    return Change(port, &path);
  }
  if (argc == 3 && std::string(argv[1]) == "clear" && ParsePort(argv[2], &port))
    return Change(port, nullptr);
  int first = 1, last = 32;
  if (argc == 3 && std::string(argv[1]) == "show" && ParsePort(argv[2], &port))
    first = last = port;
  else if (argc != 1)
    return Usage();
  static const char* const kStates[] = {"available", "no such port", "in use"};
  for (int n = first; n <= last; ++n) {
    const std::u16string name = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(n));
    const LONG state = CSerial::GetPortState(name.c_str());
    DWORD error = 0;
    std::string device = CSerial::ResolveDevice(name.c_str(), &error);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
      device = "(machine store " + quarn::platform::RegistryStoreProblem(HKEY_LOCAL_MACHINE) + ")";
    std::printf("COM%-3d %-40s %s\n", n, device.c_str(),
                state >= 0 && state <= 2 ? kStates[state] : "cannot be opened");
  }
  return 0;
}
