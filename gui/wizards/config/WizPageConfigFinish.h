/*
 * Declares the wizard's closing page, which chooses its text on activation, works out the page to
 * go back to and stores the outcome on Finish.
 */
#pragma once

#include "ConfigPageBase.h"
#include "gui/wizards/WizardValueStore.h"

class QLabel;

namespace quarn::shell {
class AppContext;
}

class CWizPageConfigFinish : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigFinish(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardFinish() override;
  int OnQueryCancel() override { return 0; }

protected:
  void OnInitPage() override;

private:
  QLabel* m_text = nullptr;
};
