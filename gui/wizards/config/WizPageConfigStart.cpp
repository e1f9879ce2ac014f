/*
 * Decides at each activation whether the configuration wizard opens with an explanation, passes on
 * to the account page, or gives up because nobody is there to answer. OnInitPage builds the label
 * empty; OnSetActive gives it the text for a first or a repeated configuration, and only when the
 * page stays in view.
 */
#include "WizPageConfigStart.h"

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

CWizPageConfigStart::CWizPageConfigStart(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kStartPage, context, store)
{
  SetExterior(true);
}

void CWizPageConfigStart::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeExteriorTitle(this, kStartPage, 3106));
  layout->addSpacing(fontMetrics().height());
  m_explanation = MakeText(this, "explanationText");
  layout->addWidget(m_explanation);
  layout->addStretch();
}

int CWizPageConfigStart::OnSetActive()
{
  // A first configuration shows this page even in a simple run; only a completed one may be passed
  // over.
  if (ConfigInitialized() && (SimpleRun() || Unattended()))
    return kAccountPage;
  if (Unattended()) {
    // The configuration was never completed: an unattended run does not wait for it.
    LogUnattendedNotice(ResourceString(kConfigFirstTime));
    if (GetSheet())
      GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_CANCEL);
    return 0;
  }
  m_explanation->setText(ResourceString(ConfigInitialized() ? kConfigNormal : kConfigFirstTime));
  PostWizardButtons(CPropertySheetEx::PSWIZB_NEXT);
  EnableSheetClose(true);
  return 0;
}
