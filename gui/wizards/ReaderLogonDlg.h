// The reader logon dialog: asks for a reader's access code at the logged-on account's level
// (installer or user), logs that reader - or every reader - on with it, and can store the
// code for later logons. Three wrong codes end it: after the first and the second the
// operator may try again or give up.
//
// The code field is masked and takes at most 9 digits; OK needs at least one digit, so an
// empty field never logs on with the code 0.
#pragma once

#include "platform/base/Types.h"

#include <QDialog>

class CReaderInfo;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct IProximityReader;

namespace quarn::shell {
class AppContext;
}

class CReaderLogonDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 413;

  CReaderLogonDlg(quarn::shell::AppContext& context, CReaderInfo& reader, QWidget* parent = nullptr);
  ~CReaderLogonDlg() override;

  // Whether the record's reader reports itself logged on (false without an API reader).
  bool IsLoggedOn() const;
  int FailedAttempts() const { return m_failures; }

private:
  void OnOk();
  // Logs one reader on; on success stores the code (when asked) and sets its clock.
  bool LogOn(IProximityReader* reader, CReaderInfo* record, LONG code);
  // Counts a failure and asks whether to try again; ends the dialog when not.
  void WrongCode();

  quarn::shell::AppContext& m_context;
  CReaderInfo& m_reader;
  LONG m_level;  // 2 installer, 1 user
  int m_failures = 0;
  QLabel* m_usage = nullptr;
  QLabel* m_codeLabel = nullptr;
  QLineEdit* m_code = nullptr;
  QCheckBox* m_sameForAll = nullptr;
  QCheckBox* m_saveCode = nullptr;
  QPushButton* m_ok = nullptr;
};
