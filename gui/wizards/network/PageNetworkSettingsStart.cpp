#include "PageNetworkSettingsStart.h"

#include "gui/wizards/WizardTextIds.h"

#include "NetworkShared.h"

#include "gui/shell/base/ResourceText.h"

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

// Controls of the pages whose texts the dialog resources hold.
constexpr UINT kWelcome = 1500;

}  // namespace

CPageNetworkSettingsStart::CPageNetworkSettingsStart()
  : CPageUserStart(kDialogId, kWelcome, ResourceString(kNetworkSettingsTitle))
{
}
