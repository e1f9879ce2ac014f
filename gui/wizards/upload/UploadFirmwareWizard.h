// The firmware upload wizard: the firmware form (one package file, or separate operating
// system and application files), the file names, the readers, the uploads one reader after
// the other (CPageUploadProgress), and each reader's result with the total time.
//
// The file page checks each file as the upload will read it, so a missing, broken or
// truncated file is refused there and no reader is touched. The choices of the last run are
// kept per user in HKCU Software\Tarvelo\Quarn: "LastUploadedFRM" (1 package form, the
// default), "LastUploadedOSFilename", "LastUploadedQAPFilename", "LastUploadedFRMFilename";
// "TurboModeAllowedForUpload" non-zero shows the turbo box, whose choice is only stored.
#pragma once

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardValueStore.h"

#include <QWidget>

class CPageUploadProgress;

namespace quarn::shell {
class AppContext;
}

class CUploadFirmwareWizard : public CPropertySheetEx {
  Q_OBJECT
public:
  explicit CUploadFirmwareWizard(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  ~CUploadFirmwareWizard() override;

  CWizardValueStore& Store() { return m_store; }
  CPageUploadProgress* ProgressPage() const { return m_progress; }

private:
  CWizardValueStore m_store;
  CPageUploadProgress* m_progress = nullptr;
};

// Runs the wizard modally over owner (the launcher's entry): 1 after Finish, 2 otherwise.
int RunUploadFirmwareWizard(quarn::shell::AppContext& context, QWidget* owner);
