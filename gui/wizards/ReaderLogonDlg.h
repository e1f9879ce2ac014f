// The reader logon dialog: asks for a reader's access code at the logged-on account's level
// (installer or user), logs that reader - or every reader - on with it, and can store the
// code for later logons. Three wrong codes end it: after the first and the second the
// operator may try again or give up.
//
// The code field is masked and takes at most 9 digits; OK needs at least one digit, so an
// empty field never logs on with the code 0.
#pragma once

#include "QuarnAPI.h"

#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/base/ReaderInfo.h"
#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CReaderLogonDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 413;

  CReaderLogonDlg(quarn::shell::AppContext& context, CReaderInfo& reader, QWidget* parent = nullptr);
  ~CReaderLogonDlg() override;

  // Whether the record's reader reports itself logged on (false without an API reader).
  bool IsLoggedOn() const;
  int FailedAttempts() const { return m_failures; }
  // Whether the logons of OK run (on a worker; the dialog's controls are disabled meanwhile).
  bool IsLoggingOn() const;

  // Escape and the close button act only while no logon runs.
  void reject() override;

private:
  void OnOk();
  // What OK asks of the readers, for the worker.
  struct Logons {
    CComPtr<IProximityReader> own;
    CComPtr<IApplication> api;  // set: every reader
    LONG level = 1;
    LONG code = 0;
    bool saveCode = false;
    bool synchronizeClock = false;
    bool identifyOwn = false;  // the record's serial number is not known yet
  };
  struct Outcome {
    bool ownLoggedOn = false;  // the record's reader took the code
    bool allLoggedOn = false;
    ReaderFailure own = ReaderFailure::None;  // why the record's reader did not take it
    CReaderFailures others;                   // the other readers that did not take it, by cause
    // Read once the record's reader is logged on, when identifyOwn asked for it.
    std::optional<CReaderInfo::Identity> ownIdentity;
  };
  // Logs the readers on (any thread); stores the code (when asked) of readers other than the
  // record's and sets their clocks.
  static Outcome RunLogons(const Logons& logons);
  void LogonsDone(const Outcome& outcome, LONG code);
  void SetControlsEnabled(bool enabled);
  // The record's reader did not take the code: a reader that is silent, answered with an
  // error or is busy is told as such (no wrong code counted), a refusal as WrongCode.
  void NotTaken(ReaderFailure why);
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
  QPushButton* m_cancel = nullptr;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
};
