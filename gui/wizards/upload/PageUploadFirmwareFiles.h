#pragma once

#include "gui/wizards/PageRead.h"
#include "gui/wizards/WizardValueStore.h"
#include "gui/wizards/WizPageBase.h"

#include <QString>

#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quarn::shell {
class AppContext;
}

// The firmware files of an upload. Next reads them as the upload will (on a worker: the GUI
// thread never waits on a file) and refuses a missing or broken one; once they read as
// sound, Next is pressed again and the names are kept.
class CPageUploadFirmwareFiles : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 442;
  CPageUploadFirmwareFiles(quarn::shell::AppContext& context, CWizardValueStore* store);
  int OnSetActive() override;
  int OnWizardNext() override;
  // Next's read of the files runs.
  bool IsChecking() const { return m_check.IsRunning(); }

protected:
  void OnInitPage() override;

private:
  void UpdateButtons();
  void Browse(QLineEdit* edit, bool second);
  // Refuses the field's file (message textId with the arguments) and selects it.
  void Refuse(QLineEdit* edit, UINT textId, const QString& text);
  // Reads the files on the worker; Next is pressed again once they read as sound.
  void CheckFiles(const QString& os, const QString& qap, bool osAndQap);

  quarn::shell::AppContext& m_context;
  QString m_osLabelText;
  QString m_qapLabelText;
  QLabel* m_osLabel = nullptr;
  QLineEdit* m_os = nullptr;
  QPushButton* m_osBrowse = nullptr;
  QLabel* m_qapLabel = nullptr;
  QLineEdit* m_qap = nullptr;
  QPushButton* m_qapBrowse = nullptr;
  CPageRead m_check{this};
  std::optional<std::pair<QString, QString>> m_checked;  // the names that read as sound
};
