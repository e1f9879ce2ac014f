/*
 * Loads and saves the settings of one reader network in a registry key named after its port
 * number. Given a network, the constructor asks it for the port and reads that record through
 * SetNetwork and Load. Save writes to the record that portNumber names at that moment.
 */
#include "NetworkInfo.h"

#include "BaseTextIds.h"
#include "ResourceText.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/base/Text.h"
#include "platform/registry/Registry.h"

namespace {

constexpr DWORD kMaxNetworkNameChars = 25;
constexpr DWORD kMaxFramingChars = 10;

std::u16string NetworkKey(SHORT port)
{
  return quarn::settings::KeyPath(quarn::settings::kNetworksKey, quarn::platform::Utf8ToUtf16(std::to_string(port)));
}

}  // namespace

// The name starts as the "unknown" text, which remains when there is no network, its port cannot
// be had or the record does not open.
CNetworkInfo::CNetworkInfo(IReaderNetwork* readerNetwork)
  : name(quarn::shell::PlainText(quarn::shell::text::kUnknown)), network(readerNetwork)
{
  if (readerNetwork)
    SetNetwork(readerNetwork);
}

void CNetworkInfo::SetNetwork(IReaderNetwork* readerNetwork)
{
  SHORT port = 0;
  if (readerNetwork && SUCCEEDED(readerNetwork->get_PortNumber(&port)))
    Load(port);
}

bool CNetworkInfo::Load(SHORT port)
{
  CRegistry key;
  // Opening creates the key if needed, so even a first Load needs write access. On failure the
  // fields keep their values.
  if (key.Open(HKEY_LOCAL_MACHINE, NetworkKey(port).c_str(), CRegistry::OpenCreate | CRegistry::OpenSharedKey) !=
      ERROR_SUCCESS)
    return false;
  portNumber = port;
  char16_t text[kMaxNetworkNameChars] = {};
  const bool named = key.QueryString(u"Name", text, kMaxNetworkNameChars) == ERROR_SUCCESS;
  // Without a stored name, port 3 is shown as the translated word for network followed by " 3".
  if (named) {
    name = text;
  } else {
    name = quarn::shell::PlainText(quarn::shell::text::kNetwork) + u" " +
           quarn::platform::Utf8ToUtf16(std::to_string(port));
  }
  char16_t frame[kMaxFramingChars] = {};
  framing = key.QueryString(u"Framing", frame, kMaxFramingChars) == ERROR_SUCCESS ? frame : u"8N2";
  DWORD value = 0;
  // The shared value is used only after its own successful read, so a failed one cannot pick up
  // the previous setting.
  scan = key.QueryDWORD(u"Scan", value) == ERROR_SUCCESS ? value != 0 : true;
  scanStart = key.QueryDWORD(u"StartAddress", value) == ERROR_SUCCESS ? static_cast<SHORT>(value) : 0;
  scanEnd = key.QueryDWORD(u"EndAddress", value) == ERROR_SUCCESS ? static_cast<SHORT>(value) : 32;
  baudRate = key.QueryDWORD(u"BPS", value) == ERROR_SUCCESS ? static_cast<LONG>(value) : 9600;
  return named;
}

bool CNetworkInfo::Save()
{
  CRegistry key;
  return key.Open(HKEY_LOCAL_MACHINE, NetworkKey(portNumber).c_str(),
                  CRegistry::OpenCreate | CRegistry::OpenSharedKey) == ERROR_SUCCESS &&
         key.SetString(u"Name", name.c_str()) == ERROR_SUCCESS &&
         key.SetString(u"Framing", framing.c_str()) == ERROR_SUCCESS &&
         key.SetDWORD(u"Scan", scan ? 1 : 0) == ERROR_SUCCESS &&
         key.SetDWORD(u"StartAddress", static_cast<DWORD>(static_cast<LONG>(scanStart))) == ERROR_SUCCESS &&
         key.SetDWORD(u"EndAddress", static_cast<DWORD>(static_cast<LONG>(scanEnd))) == ERROR_SUCCESS &&
         key.SetDWORD(u"BPS", static_cast<DWORD>(baudRate)) == ERROR_SUCCESS;
}
