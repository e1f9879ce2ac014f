/*
 * Builds the socket path by which a client and a server of the same class meet, and the error for
 * a user without a folder to hold it. Both sides must compute the same path, so it depends only on
 * the folder, the class id and a hash of the class store's path.
 */
#include "LocalServerSocket.h"

#include "platform/com/ErrorInfo.h"
#include "platform/base/Text.h"
#include "platform/registry/LocalSocketFolder.h"
#include "platform/registry/Registry.h"

#include <cstdint>
#include <cstdio>

namespace quarn::com {

namespace {

uint64_t Fnv1a(const std::string& text)
{
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string LocalServerSocketPath(REFCLSID clsid)
{
  const std::string folder = quarn::platform::LocalSocketFolder();
  if (folder.empty())
    return {};
  std::string name = quarn::platform::Utf16ToUtf8(GuidToString(clsid));
  // GuidToString puts one brace at each end: 38 characters become 36.
  name = name.substr(1, name.size() - 2);  // without braces
  char store[17];
  // Sixteen zero-padded digits and the terminator fill the 17 bytes. The name takes the first 12,
  // so the hash's lowest 16 bits don't count.
  std::snprintf(store, sizeof store, "%016llx",
                static_cast<unsigned long long>(Fnv1a(quarn::platform::RegistryStorePath(HKEY_CLASSES_ROOT))));
  return folder + "/quarn-com-" + name + "-" + std::string(store, 12) + ".socket";
}

namespace detail {

HRESULT ReportNoSocketFolder(REFCLSID clsid, REFIID iid, HRESULT hr)
{
  const std::u16string settings = quarn::platform::Utf8ToUtf16(quarn::platform::SettingsFolderPath());
  return ReportClassError(clsid, iid,
                          u"There is no folder that only you can write for the automation server's socket: no "
                          u"private runtime folder, and the folder of your settings (" +
                              settings +
                              u") may be written by someone else. Close that folder to other users, or set "
                              u"XDG_RUNTIME_DIR to a folder of yours that is closed to them.",
                          hr);
}

}  // namespace detail

}  // namespace quarn::com
