/*
 * Declares the wizard's opening page, whose activation either explains the configuration or leads
 * past it.
 */
#pragma once

#include "ConfigPageBase.h"
#include "gui/wizards/WizardValueStore.h"

class QLabel;

namespace quarn::shell {
class AppContext;
}

class CWizPageConfigStart : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigStart(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;

protected:
  void OnInitPage() override;

private:
  QLabel* m_explanation = nullptr;
};
