/*
 * Looks up the text of one dialog control by loading the dialog's DIALOG resource and parsing it
 * as a string table, anew on each call. A missing module, resource or control id gives an empty
 * string, so a caller sees a blank label, not an error.
 */
#include "DialogText.h"

#include "gui/shell/base/ResourceText.h"
#include "platform/resources/ResourceModule.h"
#include "platform/resources/StringTable.h"

#include <string_view>
#include <vector>

QString DialogText(UINT dialogId, UINT controlId)
{
  HMODULE module = GetResourceInstance();
  HRSRC resource = module ? FindResourceW(module, MAKEINTRESOURCEW(dialogId), u"DIALOG") : nullptr;
  HGLOBAL data = resource ? LoadResource(module, resource) : nullptr;
  const auto* bytes = static_cast<const char*>(data ? LockResource(data) : nullptr);
  if (!bytes)
    return {};
  quarn::platform::StringTable table;
  std::vector<quarn::platform::StringTableError> errors;
  // A bad line loses only its own text.
  quarn::platform::ParseStringTable(std::string_view(bytes, SizeofResource(module, resource)), table, errors);
  auto it = table.find(controlId);
  return it == table.end() ? QString() : QString::fromStdU16String(it->second);
}
