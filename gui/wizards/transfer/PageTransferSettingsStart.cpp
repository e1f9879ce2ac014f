#include "PageTransferSettingsStart.h"

#include "TransferShared.h"

#include "gui/shell/base/ResourceText.h"

using quarn::shell::ResourceString;
using transfer_pages::kTextCaption;
using transfer_pages::kTitle;

CPageTransferSettingsStart::CPageTransferSettingsStart()
  : CPageUserStart(kDialogId, kTitle, ResourceString(kTextCaption))
{
}
