// quarn-example: a client of the API as any program would write it. It creates the
// Application object from the class store (libQuarnAPI.so registered with quarn-regsvr),
// scans the serial ports for reader networks and lists every reader found with its
// address, software mode, versions, name, serial number and clock. A reader that asks for a
// logon before it tells its clock is logged on at user level with the PIN in the environment
// variable QUARN_READER_PIN (0 when it is not set; not a command-line argument, which every
// user of the machine could read). A reader in its boot loader is listed with its mode,
// boot-loader version and serial number: it has no name or clock to tell until its
// application runs.
//
//   quarn-example [--ports FIRST-LAST]
//
// Exit status: 0 when at least one reader was listed and every reader answered; 1 when the
// API could not be created, the scan failed or no reader was found; 2 for a bad command
// line; 3 when a reader was found but did not answer every question.
#include "QuarnAPI.h"

#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/com/Apartment.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using quarn::platform::Utf16ToUtf8;

namespace {

void Print(const std::u16string& text)
{
  std::printf("%s\n", Utf16ToUtf8(text).c_str());
}

// The code, with the description of the thread's error information on one line.
std::u16string ErrorText(HRESULT hr)
{
  std::u16string text;
  FormatW(text, u"error 0x%08lX", static_cast<ULONG>(hr));
  CComPtr<IErrorInfo> info;
  CComBSTR description;
  if (FAILED(hr) && GetErrorInfo(0, &info) == S_OK && info && SUCCEEDED(info->GetDescription(&description)) &&
      description.m_str) {
    std::u16string flat;
    for (const char16_t* c = description.m_str; *c; ++c)
      flat += (*c == u'\n' || *c == u'\r') ? u' ' : *c;
    text += u" (" + flat + u")";
  }
  return text;
}

const char16_t* ModeText(ESoftwareMode mode)
{
  switch (mode) {
  case smApplication:
    return u"application";
  case smBootloader:
    return u"boot loader";
  case smNoReaderFound:
    return u"no answer";
  default:
    return u"unknown";
  }
}

std::u16string VersionText(IProximityReader* reader, EVersionType type, bool& complete)
{
  SHORT version = 0;
  HRESULT hr = reader->GetVersion(type, &version);
  if (FAILED(hr)) {
    complete = false;
    return u"?";
  }
  std::u16string text;
  FormatW(text, u"%d.%02d", version / 100, version % 100);
  return text;
}

// The clock; a reader that refuses it as not authorised is logged on first.
std::u16string ClockText(IProximityReader* reader, LONG pin, bool& complete)
{
  DATE date = 0;
  SYSTEMTIME st{};
  HRESULT hr = reader->get_Time(&date);
  if (hr == E_NOTAUTHORIZED) {
    VARIANT_BOOL loggedOn = VARIANT_FALSE;
    hr = reader->Logon(llUser, pin, VARIANT_TRUE, &loggedOn);
    if (hr == S_OK && loggedOn == VARIANT_TRUE)
      hr = reader->get_Time(&date);
    else if (SUCCEEDED(hr))
      hr = E_NOTAUTHORIZED;  // the PIN was refused
  }
  if (FAILED(hr) || !VariantTimeToSystemTime(date, &st)) {
    complete = false;
    return u"? (" + ErrorText(hr) + u")";
  }
  std::u16string text;
  FormatW(text, u"%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  return text;
}

// Prints one reader; false when it did not answer every question.
bool ListReader(IProximityReader* reader, LONG pin)
{
  bool complete = true;
  SHORT address = -1;
  reader->get_NetworkAddress(&address);
  ESoftwareMode mode = smUnknown;
  reader->get_SoftwareMode(&mode);
  if (mode == smNoReaderFound || mode == smUnknown)
    complete = false;
  if (mode == smBootloader) {
    // Only the boot loader runs: it tells its version and the serial number.
    LONG serial = 0;
    if (FAILED(reader->get_SerialNumber(&serial)))
      complete = false;
    const std::u16string bootloader = VersionText(reader, vtBootloader, complete);
    std::u16string line;
    FormatW(line, u"    reader %3d  %-11s  boot loader %s  serial %ld", static_cast<int>(address), ModeText(mode),
            bootloader, static_cast<long>(serial));
    Print(line);
    return complete;
  }
  CComBSTR name;
  if (FAILED(reader->get_Name(&name)))
    complete = false;
  LONG serial = 0;
  if (FAILED(reader->get_SerialNumber(&serial)))
    complete = false;
  const std::u16string os = VersionText(reader, vtOS, complete);
  const std::u16string application = VersionText(reader, vtApplication, complete);
  const std::u16string clock = ClockText(reader, pin, complete);

  std::u16string line;
  FormatW(line, u"    reader %3d  %-11s  OS %s  application %s  name \"%s\"  serial %ld  clock %s",
          static_cast<int>(address), ModeText(mode), os, application, name.m_str ? name.m_str : u"",
          static_cast<long>(serial), clock);
  Print(line);
  return complete;
}

bool ParsePorts(const char* text, SHORT* first, SHORT* last)
{
  char* end = nullptr;
  const long a = std::strtol(text, &end, 10);
  if (end == text || *end != '-')
    return false;
  const char* second = end + 1;
  const long b = std::strtol(second, &end, 10);
  if (end == second || *end != '\0' || a < 1 || b < a || b > 31)
    return false;
  *first = static_cast<SHORT>(a);
  *last = static_cast<SHORT>(b);
  return true;
}

bool ParsePin(const char* text, LONG* pin)
{
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 0x7FFFFFFF)
    return false;
  *pin = static_cast<LONG>(value);
  return true;
}

int Run(SHORT firstPort, SHORT lastPort, LONG pin)
{
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(u"QuarnAPI.Application", &clsid);
  if (FAILED(hr)) {
    const std::string problem = quarn::platform::RegistryStoreProblem(HKEY_CLASSES_ROOT);
    if (!problem.empty())
      std::fprintf(stderr, "quarn-example: the class store %s is %s\n",
                   quarn::platform::RegistryStorePath(HKEY_CLASSES_ROOT).c_str(), problem.c_str());
    else
      std::fprintf(stderr,
                   "quarn-example: QuarnAPI is not registered (0x%08X); register libQuarnAPI.so with quarn-regsvr\n",
                   static_cast<unsigned>(hr));
    return 1;
  }
  CComPtr<IApplication> application;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IApplication, reinterpret_cast<void**>(&application));
  if (FAILED(hr)) {
    std::fprintf(
        stderr, "quarn-example: cannot create the Application object (0x%08X)%s\n", static_cast<unsigned>(hr),
        hr == E_ACCESSDENIED ? ": its module is refused, it or its folder is owned or writable by others" : "");
    return 1;
  }
  CComBSTR module;
  if (SUCCEEDED(application->get_Name(&module)) && module.m_str)
    Print(u"QuarnAPI: " + std::u16string(module.m_str));

  SHORT networksFound = 0;
  hr = application->ScanReaderNetworks(VARIANT_FALSE, firstPort, lastPort, &networksFound);
  if (FAILED(hr)) {
    std::fprintf(stderr, "quarn-example: the port scan failed: %s\n", Utf16ToUtf8(ErrorText(hr)).c_str());
    return 1;
  }
  std::printf("Ports COM%d to COM%d: %d reader network(s)\n", firstPort, lastPort, networksFound);

  CComPtr<ICollection> networks;
  hr = application->get_ReaderNetworks(&networks);
  if (FAILED(hr) || !networks) {
    std::fprintf(stderr, "quarn-example: no networks: %s\n", Utf16ToUtf8(ErrorText(hr)).c_str());
    return 1;
  }
  int readers = 0;
  bool complete = true;
  CComVariant item;
  for (hr = networks->get_FirstItem(&item); hr == S_OK; item.Clear(), hr = networks->get_NextItem(&item)) {
    CComQIPtr<IReaderNetwork> network(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
    if (!network)
      continue;
    SHORT port = 0;
    network->get_PortNumber(&port);
    // The readers are asked over the line at the readers' default settings.
    VARIANT_BOOL connected = VARIANT_FALSE;
    CComBSTR framing(u"8N2");
    HRESULT hrConnect = network->Connect(br9600, framing, &connected);
    if (FAILED(hrConnect) || connected != VARIANT_TRUE) {
      std::printf("  COM%d: cannot connect: %s\n", port, Utf16ToUtf8(ErrorText(hrConnect)).c_str());
      complete = false;
      continue;
    }
    CComPtr<ICollection> found;
    HRESULT hrReaders = network->get_Readers(&found);
    LONG count = 0;
    if (found)
      found->get_Count(&count);
    std::printf("  COM%d: %ld reader(s)\n", port, static_cast<long>(count));
    if (FAILED(hrReaders))
      std::printf("    %s\n", Utf16ToUtf8(ErrorText(hrReaders)).c_str());
    if (!found) {
      network->Disconnect(&connected);
      continue;
    }
    CComVariant r;
    for (HRESULT walk = found->get_FirstItem(&r); walk == S_OK; r.Clear(), walk = found->get_NextItem(&r)) {
      CComQIPtr<IProximityReader> reader(r.vt == VT_DISPATCH ? r.pdispVal : nullptr);
      if (!reader)
        continue;
      ++readers;
      if (!ListReader(reader, pin))
        complete = false;
    }
    network->Disconnect(&connected);
  }
  if (readers == 0) {
    std::fprintf(stderr, "quarn-example: no reader found\n");
    return 1;
  }
  std::printf("%d reader(s) listed\n", readers);
  return complete ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv)
{
  SHORT firstPort = 1, lastPort = 31;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ports") == 0 && i + 1 < argc && ParsePorts(argv[i + 1], &firstPort, &lastPort)) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: quarn-example [--ports FIRST-LAST]   (ports 1 to 31)\n");
      return 2;
    }
  }
  LONG pin = 0;
  const char* pinText = std::getenv("QUARN_READER_PIN");
  if (pinText && !ParsePin(pinText, &pin)) {
    std::fprintf(stderr, "quarn-example: QUARN_READER_PIN is not a PIN (a number from 0 to 2147483647)\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fprintf(stderr, "quarn-example: cannot initialise COM\n");
    return 1;
  }
  const int status = Run(firstPort, lastPort, pin);
  CoUninitialize();
  return status;
}
