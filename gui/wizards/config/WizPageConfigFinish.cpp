/*
 * Ends the configuration wizard with a text chosen by the UseTimeSchemes flag. Finish copies that
 * flag into the application context and stores ConfigInitialized. Back works out its target from
 * the Show... flags in the shared store, so it returns to a page the user has seen.
 */
#include "WizPageConfigFinish.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizardTextIds.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/PropertySheetEx.h"

#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/base/Types.h"

#include <QVBoxLayout>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::MakeExteriorTitle;
using config_pages::MakeText;

namespace {

}  // namespace

CWizPageConfigFinish::CWizPageConfigFinish(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kFinishPage, context, store)
{
  SetExterior(true);
}

void CWizPageConfigFinish::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeExteriorTitle(this, kFinishPage, 3121));
  layout->addSpacing(fontMetrics().height());
  m_text = MakeText(this, "finishText");
  layout->addWidget(m_text);
  layout->addStretch();
}

int CWizPageConfigFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_FINISH);
  m_text->setText(
      ResourceString(ConfigBool(u"UseTimeSchemes") ? kConfigFinishTimeSchemes : kConfigFinishNoTimeSchemes));
  return 0;
}

int CWizPageConfigFinish::OnWizardBack()
{
  // Next replaces Finish before the sheet moves, since the pages before this one do not end the
  // wizard.
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  // The last page that was shown, searching backwards.
  if (GetBool(u"ShowUpdateSchemesPage"))
    return kUpdateSchemesPage;
  if (GetBool(u"ShowFileSystemPages"))
    return kFileSystemPage;
  if (GetBool(u"ShowFirmwarePages"))
    return kSelectFirmwarePage;
  // The tests run from the latest page to the earliest: with both ShowFirmwarePages and
  // ShowFileSystemPages set, the file-system page wins. With no flag set the way back ends at the
  // readers page.
  return GetBool(u"ShowTimeSchemePages") ? kTimeSchemesPage : kReadersPage;
}

int CWizPageConfigFinish::OnWizardFinish()
{
  m_context.useTimeSchemes = ConfigBool(u"UseTimeSchemes");
  StoreInt(u"ConfigInitialized", 1, quarn::settings::kConfigurationKey);
  return 0;
}
