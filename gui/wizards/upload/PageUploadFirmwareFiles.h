#pragma once

#include "gui/wizards/WizPageBase.h"
#include "gui/wizards/WizardValueStore.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quarn::shell {
class AppContext;
}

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
