#include "WizPageConfigStart.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/PropertySheetEx.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ResourceText.h"
#include "platform/base/Types.h"

#include <QVBoxLayout>

using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::MakeExteriorTitle;
using config_pages::MakeText;

namespace {

constexpr UINT kTextFirstTime = 10048;
constexpr UINT kTextNormal = 10049;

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
  if (ConfigInitialized() && (SimpleRun() || Unattended()))
    return kAccountPage;
  if (Unattended()) {
    // The configuration was never completed: an unattended run does not wait for it.
    LogUnattendedNotice(ResourceString(kTextFirstTime));
    if (GetSheet())
      GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_CANCEL);
    return 0;
  }
  m_explanation->setText(ResourceString(ConfigInitialized() ? kTextNormal : kTextFirstTime));
  PostWizardButtons(CPropertySheetEx::PSWIZB_NEXT);
  EnableSheetClose(true);
  return 0;
}
