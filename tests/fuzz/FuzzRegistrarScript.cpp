// Fuzz entry: registrar scripts. Any text is parsed without overflowing the stack (nesting is
// bounded); a malformed one names its fault. Removal is tried against empty stores, so
// nothing is written.
#include "FuzzTargets.h"

#include "platform/base/Text.h"
#include "platform/com/Registrar.h"
#include "platform/registry/Registry.h"

#include <cstdlib>
#include <string>
#include <string_view>

int FuzzRegistrarScript(const std::uint8_t* data, std::size_t size)
{
  // Stores in a folder that does not exist: removal finds nothing and creates nothing.
  quarn::platform::SetRegistryDirectory("/nonexistent/quarn-fuzz-registrar");
  const std::u16string script = quarn::platform::Utf8ToUtf16(
      std::string_view(reinterpret_cast<const char*>(data), size));
  CRegObject registrar;
  registrar.AddReplacement(u"MODULE", u"/usr/lib/quarn/libQuarnAPI.so");
  const HRESULT hr = registrar.StringUnregister(script);
  if (hr == DISP_E_EXCEPTION)
    FuzzCheck(!registrar.LastError().empty());
  return 0;
}
