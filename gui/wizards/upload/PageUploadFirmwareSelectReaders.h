/*
 * Reader selection page of the upload; it adapts the shared page by restoring, preselecting and
 * storing the choice.
 */
#pragma once

#include "gui/wizards/PageSelectReaders.h"
#include "gui/wizards/WizardValueStore.h"

namespace quarn::shell {
class AppContext;
}

class CPageUploadFirmwareSelectReaders : public CPageSelectReaders {
  Q_OBJECT
public:
  CPageUploadFirmwareSelectReaders(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardNext() override;

protected:
  void OnReadersFilled() override;
};
