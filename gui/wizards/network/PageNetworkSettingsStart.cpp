#include "PageNetworkSettingsStart.h"

#include "NetworkShared.h"

#include "gui/shell/base/ResourceText.h"

using quarn::shell::ResourceString;
using network_pages::kTitle;

namespace {

// Controls of the pages whose texts the dialog resources hold.
constexpr UINT kWelcome = 1500;

}  // namespace

CPageNetworkSettingsStart::CPageNetworkSettingsStart()
  : CPageUserStart(kDialogId, kWelcome, ResourceString(kTitle))
{
}
