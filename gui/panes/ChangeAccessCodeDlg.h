// CChangeAccessCodeDlg: a new access code for a reader, typed twice and checked against the
// code the reader holds now (unless the reader lets a code be set without the old one).
// Codes are unsigned decimal numbers of at most 9 digits; 0 counts as no code. The fields
// are masked: an access code is never shown.
#pragma once

#include "platform/base/Types.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace quarn::shell {
class AppContext;
}

class CChangeAccessCodeDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 403;

  CChangeAccessCodeDlg(quarn::shell::AppContext& context, LONG currentCode, bool skipOldCode,
                       QWidget* parent = nullptr);
  ~CChangeAccessCodeDlg() override;

  // The old code is not asked for; takes effect when set before the dialog is shown.
  void SetSkipOldCode(bool skip);
  bool SkipsOldCode() const { return m_skipOldCode; }
  // The accepted code; -1 until the dialog ended with OK.
  LONG NewCode() const { return m_newCode; }

  void accept() override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  // Shows the warning textId, focuses field and, when asked, selects its text.
  void Warn(UINT textId, QLineEdit* field, bool selectAll);

  quarn::shell::AppContext& m_context;
  LONG m_currentCode;
  bool m_skipOldCode;
  LONG m_newCode = -1;
  QLineEdit* m_old = nullptr;
  QLineEdit* m_new = nullptr;
  QLineEdit* m_repeat = nullptr;
  QPushButton* m_ok = nullptr;
};
