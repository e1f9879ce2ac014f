/*
 * Sets up the welcome page by giving the common start page this dialog's id, its title control and
 * the wizard's caption.
 */
#include "PageTransferSettingsStart.h"

#include "gui/wizards/WizardTextIds.h"

#include "TransferShared.h"

#include "gui/shell/base/ResourceText.h"

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using transfer_pages::kTitle;

CPageTransferSettingsStart::CPageTransferSettingsStart()
  : CPageUserStart(kDialogId, kTitle, ResourceString(kTransferCaption))
{
}
