#pragma once

#include "ConfigPageBase.h"
#include "gui/wizards/WizardValueStore.h"

#include "platform/base/Types.h"

#include <QWidget>

#include <memory>

class CLogonAccount;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace quarn::shell {
class AppContext;
class CPasswordWork;
}  // namespace quarn::shell

class CWizPageConfigAccount : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigAccount(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigAccount() override;
  int OnSetActive() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  void Refuse(UINT textId, QWidget* focus);
  // Stores the account whose password was set; false (said) when it could not be.
  bool Store(CLogonAccount& made, bool hashed);

  QLineEdit* m_name = nullptr;
  QLineEdit* m_password = nullptr;
  QLineEdit* m_confirm = nullptr;
  QCheckBox* m_installer = nullptr;
  QCheckBox* m_user = nullptr;
  QLabel* m_storing = nullptr;  // shown while the password is hashed
  std::unique_ptr<quarn::shell::CPasswordWork> m_hash;
  bool m_stored = false;  // the account is stored: the next Next goes on
};
