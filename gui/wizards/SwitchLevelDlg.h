// The reader level dialog: switches the current reader, or every reader, between user level
// and installer level (reader parameter 11), then resets the readers switched.
//
// A reader that cannot be logged on is skipped, and a reader whose level cannot be written
// is not reset; both are reported with the failed resets: the dialog says the level was
// switched only when every reader of the run was switched and reset.
//
// The reader commands (the level shown, the logons, the writes) run on a worker; the dialog
// cannot be closed while they run.
#pragma once

#include "ResetReader.h"

#include "platform/base/Types.h"

#include <QDialog>

#include <memory>

class CBusyBar;
class CReaderWriteRun;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CSwitchLevelDlg : public QDialog, public CResetReader {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 419;
  static constexpr ENVP kLevelParameter = nvpLevel;

  explicit CSwitchLevelDlg(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  ~CSwitchLevelDlg() override;

  // Of the last run: readers skipped (not logged on) and readers whose level was not written.
  int SkippedReaders() const { return m_skipped; }
  int FailedWrites() const { return m_failedWrites; }
  // Whether reader commands run on the worker (the level read, the logons and the writes)
  // or resets run.
  bool IsBusy() const;

  // Escape and the window's close button act as the Cancel button, and only while it can
  // be pressed: a running operation is not left behind.
  void reject() override;

signals:
  void busyChanged(bool busy);

protected:
  void OnResetsFinished(int failed, int readers) override;

private:
  void ShowLevel();
  // Offers the switch to the other level than the one read (negative: not read).
  void LevelRead(LONG level);
  void OnOk();
  void SetBusy(bool busy);

  quarn::shell::AppContext& m_context;
  QRadioButton* m_toUser = nullptr;
  QRadioButton* m_toInstaller = nullptr;
  QCheckBox* m_all = nullptr;
  QLabel* m_prompt = nullptr;
  QLabel* m_reader = nullptr;
  CBusyBar* m_bar = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  int m_skipped = 0;
  int m_failedWrites = 0;
  LONG m_level = -1;  // the current reader's level as read; negative: not read
  // The current reader's logon after the run, on a worker (the Close button waits for it).
  std::unique_ptr<quarn::shell::CBackgroundCall> m_logonCall;
  // The level read, and the run's logons and writes.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
  std::unique_ptr<CReaderWriteRun> m_run;
};
