// The reader clock dialog: sets the current reader's clock, or every reader's clock, to the
// computer's time or to a chosen date and time. A reader that cannot be logged on, or that
// refuses the time, is reported.
#pragma once

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QDialog>

class QCheckBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace quarn::shell {
class AppContext;
}

class CReaderTimeDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 417;

  explicit CReaderTimeDlg(quarn::shell::AppContext& context, QWidget* parent = nullptr);

  // Of the last run with all readers: the readers whose clock was not set.
  int ReadersNotSet() const { return m_notSet; }

private:
  void OnOk();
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
};
