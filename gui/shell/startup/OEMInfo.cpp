/*
 * Fills the branding strings in two layers: the constructor sets built-in defaults, then Read lays
 * the machine-wide registry values over them.
 */
#include "OEMInfo.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/registry/Registry.h"

#include <vector>

COEMInfo::COEMInfo() : CompanyName(u"Tarvelo"), ProductName(u"Quarn Manager"), WebAddress(u"www.tarvelo.com") {}

void COEMInfo::Read()
{
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kOemKey) != ERROR_SUCCESS)
    return;
  struct Field {
    const char16_t* name;
    std::u16string* value;
    DWORD chars;  // with the terminator
  };
  const Field fields[] = {
      {u"CompanyName", &CompanyName, 25}, {u"ProductName", &ProductName, 25},
      {u"WebAddress", &WebAddress, 2048}, {u"StartPageLocation", &StartPageLocation, 260},
      {u"StartPage", &StartPage, 25},     {u"AboutImageFile", &AboutImageFile, 260},
  };
  for (const Field& field : fields) {
    std::vector<char16_t> buffer(field.chars, u'\0');
    // Assigned only after a successful query, so a failed one leaves what the field held: the
    // default on a first Read, the earlier value on a repeated one.
    if (key.QueryString(field.name, buffer.data(), field.chars) == ERROR_SUCCESS)
      *field.value = buffer.data();
  }
}
