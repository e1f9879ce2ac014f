/*
 * Fills the shared record from the caller's arguments, taking a file name or document only if its
 * flag is set.
 */
#include "TransferSettingsInfo.h"

void CTransferSettingsInfo::Init(DWORD transferFlags, const std::u16string& file, IUnknown* sourceDocument)
{
  flags = transferFlags;
  if ((flags & tfFromFile) && !file.empty())
    fileName = file.substr(0, kMaxPath);
  if ((flags & tfFromDocument) && sourceDocument)
    sourceDocument->QueryInterface(quarn::com::iid_v<IXMLDOMDocument>, reinterpret_cast<void**>(&document));
}
