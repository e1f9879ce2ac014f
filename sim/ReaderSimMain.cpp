// quarn-readersim: a bus of simulated readers behind a pseudo-terminal, for demos and for
// trying the software without hardware.
//
//   quarn-readersim [--reader ADDRESS[:NAME]]... [--bootloader ADDRESS]... [--logon ADDRESS:PIN]...
//                   [--link PATH] [--com N] [--speed BAUD] [--pace]
//
// --bootloader keeps the reader at ADDRESS in its boot loader; --logon makes it ask for a logon
// with PIN (either level) before it tells or sets its clock. Both name a reader of --reader.
// Prints the pseudo-terminal's path. --link makes PATH a symlink to it; --com N (needs
// --link) also points the machine-wide setting of COM port N at that link. --pace gives the
// line the timing of a real one at the speed the PC side set: every byte takes its wire time.
#include "SimBus.h"

#include "QR9Message.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage()
{
  std::fprintf(stderr, "usage: quarn-readersim [--reader ADDRESS[:NAME]]... [--bootloader ADDRESS]... "
                       "[--logon ADDRESS:PIN]... [--link PATH] [--com N] [--speed BAUD] [--pace]\n");
  return 2;
}

bool ParseNumber(const char* text, long low, long high, long* value)
{
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || (*end != '\0' && *end != ':') || n < low || n > high)
    return false;
  *value = n;
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  quarn::sim::CSimBus bus;
  std::string link;
  long com = 0, speed = 0;
  bool anyReader = false;
  bool pace = false;
  struct Reader { BYTE address; std::string name; };
  std::vector<Reader> readers;
  std::vector<BYTE> bootloaders;
  struct Logon { BYTE address; LONG pin; };
  std::vector<Logon> logons;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pace") {
      pace = true;
      continue;
    }
    if (i + 1 >= argc)
      return Usage();
    const char* value = argv[++i];
    long n = 0;
    if (arg == "--reader" && ParseNumber(value, 0, 254, &n)) {
      const char* colon = std::strchr(value, ':');
      readers.push_back({static_cast<BYTE>(n), colon ? std::string(colon + 1) : std::string()});
      anyReader = true;
    } else if (arg == "--bootloader" && ParseNumber(value, 0, 254, &n) && !std::strchr(value, ':')) {
      bootloaders.push_back(static_cast<BYTE>(n));
    } else if (arg == "--logon" && ParseNumber(value, 0, 254, &n) && std::strchr(value, ':')) {
      long pin = 0;
      if (!ParseNumber(std::strchr(value, ':') + 1, 0, 0x7FFFFFFF, &pin))
        return Usage();
      logons.push_back({static_cast<BYTE>(n), static_cast<LONG>(pin)});
    } else if (arg == "--link" && value[0] == '/') {
      link = value;
    } else if (arg == "--com" && ParseNumber(value, 1, 255, &com)) {
    } else if (arg == "--speed" && ParseNumber(value, 0, 115200, &speed)) {
    } else {
      return Usage();
    }
  }
  if (com != 0 && link.empty())
    return Usage();
  if (!anyReader)
    readers.push_back({1, std::string()});

  if (FAILED(bus.Start())) {
    std::perror("quarn-readersim: cannot open a pseudo-terminal");
    return 1;
  }
  for (const auto& r : readers) {
    bus.AddReader(r.address);
    if (!r.name.empty())
      bus.Update(r.address, [&](quarn::sim::CSimReader& reader) { reader.name = r.name; });
  }
  for (BYTE address : bootloaders) {
    if (!bus.Update(address, [](quarn::sim::CSimReader& reader) {
          reader.softwareMode = quarn::sim::kSoftwareModeBootloader;
        }))
      return Usage();
  }
  for (const Logon& l : logons) {
    if (!bus.Update(l.address, [&](quarn::sim::CSimReader& reader) {
          reader.installerPin = reader.userPin = l.pin;
          reader.SetNeedsLogon(qcGetRTCTime, true);
          reader.SetNeedsLogon(qcSetRTCTime, true);
        }))
      return Usage();
  }
  bus.SetLineSpeed(static_cast<DWORD>(speed));
  bus.SetPacing(pace);
  if (!link.empty()) {
    const HRESULT hr = com != 0 ? bus.MapComPort(static_cast<int>(com), link) : S_OK;
    if (com == 0) {
      ::unlink(link.c_str());
      if (::symlink(bus.SlavePath().c_str(), link.c_str()) != 0) {
        std::perror("quarn-readersim: cannot create the link");
        return 1;
      }
    } else if (FAILED(hr)) {
      std::fprintf(stderr, "quarn-readersim: cannot map COM%ld (0x%08X)\n", com, static_cast<unsigned>(hr));
      return 1;
    }
  }
  std::printf("%s\n", bus.SlavePath().c_str());
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop)
    pause();
  bus.Stop();
  if (!link.empty())
    ::unlink(link.c_str());
  return 0;
}
