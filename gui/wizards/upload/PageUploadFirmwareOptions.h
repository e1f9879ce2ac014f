/*
 * Page that asks for the form of the firmware files and whether to use turbo mode; it needs only
 * the value store, no application context.
 */
#pragma once

#include "gui/wizards/WizPageBase.h"
#include "gui/wizards/WizardValueStore.h"

class QCheckBox;
class QRadioButton;

class CPageUploadFirmwareOptions : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 444;
  explicit CPageUploadFirmwareOptions(CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  QRadioButton* m_package = nullptr;
  QRadioButton* m_separate = nullptr;
  QCheckBox* m_turbo = nullptr;
};
