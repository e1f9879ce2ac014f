/*
 * Asks whether time schemes are to be used and stores the answer when Next is pressed. A simple
 * run that was asked before and has no new readers goes straight on to the firmware page.
 * "ShowTimeSchemePages" records which of the two happened, and the update page's Back reads it to
 * find its target.
 */
#include "WizPageConfigTimeSchemes.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizardTextIds.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/base/Types.h"

#include <QRadioButton>
#include <QVBoxLayout>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::MakeText;

namespace {

}  // namespace

CWizPageConfigTimeSchemes::CWizPageConfigTimeSchemes(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kTimeSchemesPage, context, store)
{
  SetHeaderTitle(ResourceString(kConfigTitleTimeSchemes));
  SetHeaderSubTitle(ResourceString(kConfigSubTitleTimeSchemes));
}

void CWizPageConfigTimeSchemes::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  auto* explanation = MakeText(this, "explanationText");
  explanation->setText(DialogText(kTimeSchemesPage, 3046));
  layout->addWidget(explanation);
  layout->addSpacing(fontMetrics().height() / 2);
  m_yes = new QRadioButton(DialogText(kTimeSchemesPage, 3047), this);
  m_yes->setObjectName(QStringLiteral("useTimeSchemes"));
  m_no = new QRadioButton(DialogText(kTimeSchemesPage, 3048), this);
  m_no->setObjectName(QStringLiteral("noTimeSchemes"));
  layout->addWidget(m_yes);
  layout->addWidget(m_no);
  layout->addStretch();
  // Without a stored answer Yes is ticked; a stored false ticks No.
  const bool use = !HasConfig(u"UseTimeSchemes") || ConfigBool(u"UseTimeSchemes");
  (use ? m_yes : m_no)->setChecked(true);
}

int CWizPageConfigTimeSchemes::OnSetActive()
{
  // Read before the next line stores 1: read afterwards, it would be true on the very first visit
  // too.
  const bool offeredBefore = ConfigBool(u"AdvancedMode");
  StoreInt(u"AdvancedMode", 1, quarn::settings::kConfigurationKey);
  // All conditions must hold to pass over the page: a new reader or a missing answer brings the
  // question back.
  if (offeredBefore && ConfigInitialized() && SimpleRun() && !GetBool(u"NewReadersFound") &&
      HasConfig(u"UseTimeSchemes")) {
    SetBool(u"ShowTimeSchemePages", false);
    return kSelectFirmwarePage;
  }
  SetBool(u"ShowTimeSchemePages", true);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  EnableSheetClose(true);
  return 0;
}

int CWizPageConfigTimeSchemes::OnWizardNext()
{
  SetBool(u"UseTimeSchemes", m_yes->isChecked(), quarn::settings::kConfigurationKey);
  return 0;
}
