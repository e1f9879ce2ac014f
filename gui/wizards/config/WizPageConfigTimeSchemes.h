/*
 * Declares the page with the yes/no choice on time schemes; the choice is stored on Next, not when
 * a button is clicked.
 */
#pragma once

#include "ConfigPageBase.h"
#include "gui/wizards/WizardValueStore.h"

class QRadioButton;

namespace quarn::shell {
class AppContext;
}

class CWizPageConfigTimeSchemes : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigTimeSchemes(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  QRadioButton* m_yes = nullptr;
  QRadioButton* m_no = nullptr;
};
