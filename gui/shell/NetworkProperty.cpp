/*
 * Answers with empty results: an empty VARIANT and S_FALSE for a property, null for the current
 * objects.
 */
#include "NetworkProperty.h"

#include "AppContext.h"

namespace quarn::shell {

HRESULT NetworkProperty(const CNetworkInfo&, std::u16string_view, VARIANT* value)
{
  VariantInit(value);
  return S_FALSE;
}

IUnknown* CurrentReaderObject(const AppContext&)
{
  return nullptr;
}

IUnknown* CurrentNetworkObject(const AppContext&)
{
  return nullptr;
}

}  // namespace quarn::shell
