// The reader clock dialog: sets the current reader's clock, or every reader's clock, to the
// computer's time or to a chosen date and time. A reader that cannot be logged on, or that
// refuses the time, is reported.
//
// The reader commands (the clock shown, the logons, the writes) run on a worker; the dialog
// cannot be closed while they run.
#pragma once

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QDateTime>
#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimeEdit;

class CReaderWriteRun;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CReaderTimeDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 417;

  explicit CReaderTimeDlg(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  ~CReaderTimeDlg() override;

  // Of the last run with all readers: the readers whose clock was not set.
  int ReadersNotSet() const { return m_notSet; }
  // Whether reader commands run on the worker (the clock read, the logons and the writes).
  bool IsBusy() const;

  // Escape and the window's close button act as the Cancel button, and only while it can
  // be pressed: a running operation is not left behind.
  void reject() override;

signals:
  void busyChanged(bool busy);

private:
  void OnOk();
  // The run's end: the result text, the clock read again, the end display.
  void OnSet(bool set, int readers);
  // Reads the current reader's clock on the worker, then shows it and runs then.
  void ShowClock(std::function<void()> then);
  void SetBusy(bool busy);
  // The time to set, as an OLE date.
  DATE TimeToSet() const;

  quarn::shell::AppContext& m_context;
  QRadioButton* m_pcTime = nullptr;
  QRadioButton* m_otherTime = nullptr;
  QLabel* m_dateLabel = nullptr;
  QDateEdit* m_date = nullptr;
  QLabel* m_timeLabel = nullptr;
  QTimeEdit* m_time = nullptr;
  QCheckBox* m_all = nullptr;
  QLabel* m_usage = nullptr;
  QLabel* m_clock = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  int m_notSet = 0;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
  std::unique_ptr<CReaderWriteRun> m_run;
};
