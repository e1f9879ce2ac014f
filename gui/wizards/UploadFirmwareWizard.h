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

#include <memory>

#include "PageSelectReaders.h"
#include "PageUserShared.h"
#include "PropertySheetEx.h"
#include "WizardValueStore.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTreeView;
class CPageUploadProgress;

namespace quarn::shell {
class AppContext;
}

class CPageUploadFirmwareStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 445;
  CPageUploadFirmwareStart();

protected:
  void OnInitPage() override;
};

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

class CPageUploadFirmwareFiles : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 442;
  CPageUploadFirmwareFiles(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  void UpdateButtons();
  void Browse(QLineEdit* edit, bool second);
  // Refuses the field's file (message textId with the arguments) and selects it.
  void Refuse(QLineEdit* edit, UINT textId, const QString& text);
  bool CheckFile(QLineEdit* edit, UINT missingText);

  quarn::shell::AppContext& m_context;
  QString m_osLabelText;
  QString m_qapLabelText;
  QLabel* m_osLabel = nullptr;
  QLineEdit* m_os = nullptr;
  QPushButton* m_osBrowse = nullptr;
  QLabel* m_qapLabel = nullptr;
  QLineEdit* m_qap = nullptr;
  QPushButton* m_qapBrowse = nullptr;
};

class CPageUploadFirmwareSelectReaders : public CPageSelectReaders {
  Q_OBJECT
public:
  CPageUploadFirmwareSelectReaders(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardNext() override;

protected:
  void OnReadersFilled() override;
};

namespace quarn::shell {
class CBackgroundCall;
}

class CPageUploadFirmwareFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 443;
  CPageUploadFirmwareFinish(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardFinish() override;

protected:
  void OnInitPage() override;

private:
  quarn::shell::AppContext& m_context;
  // The current reader's logon at Finish, on a worker; the sheet closes once it is over.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_logonCall;
  bool m_loggedOn = false;
  QLabel* m_finalError = nullptr;
  QLabel* m_summary = nullptr;
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
};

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
