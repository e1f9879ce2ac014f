// The reader holidays dialog and the holiday dialog. The holidays dialog lists the current
// reader's holiday periods (at most 20), lets the user add, edit and remove them, and
// writes the whole list to the current reader or to every reader. A reader whose holiday
// storage is not set up is offered the file-system dialog first.
//
// A write that fails leaves the dialog open with its list, still marked as changed, so that
// OK tries again and Cancel still warns of the unsaved changes. No two holidays share a
// start: the holiday dialog refuses the second, and a list that still holds two (as read
// from a reader) is not written at all rather than written without one of them.
//
// The reads and the writes run on a worker, with the dialog's controls held meanwhile; the
// dialog cannot be closed while they run. A dialog whose holidays cannot be read closes
// itself (Cancel's result).
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPixmap>

#include <memory>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTimeEdit;
class QTreeView;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

// One holiday period of the list.
struct CHolidayRecord {
  QString description;
  QDateTime start;  // null: invalid
  QDateTime end;
  bool valid = false;
};

class CAddHolidayDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 326;
  static constexpr int kMaxDescription = 25;

  // The record edited: a new one for Add, the row's for Edit; changed only on OK.
  CAddHolidayDlg(quarn::shell::AppContext& context, CHolidayRecord& record, QWidget* parent = nullptr);

  // The starts of the list's other holidays: a start among them is refused, since the
  // reader keeps one holiday per start.
  void SetTakenStarts(const QList<QDateTime>& starts) { m_takenStarts = starts; }

  void accept() override;

private:
  quarn::shell::AppContext& m_context;
  CHolidayRecord& m_record;
  QList<QDateTime> m_takenStarts;
  QLineEdit* m_description = nullptr;
  QDateEdit* m_startDate = nullptr;
  QTimeEdit* m_startTime = nullptr;
  QDateEdit* m_endDate = nullptr;
  QTimeEdit* m_endTime = nullptr;
};

class CReaderHolidaysDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 325;
  static constexpr int kMaxHolidays = 20;
  // Images of the rows: the period is over, runs now, lies ahead.
  enum Image { Past = 0, Current = 1, Ahead = 2 };
  static constexpr int kImageRole = Qt::UserRole + 1;

  // Reads the current reader's holidays on a worker (asking for its file system when they
  // are not set up); IsReady is false until they were read, and stays false when the dialog
  // is not to be shown.
  explicit CReaderHolidaysDlg(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  ~CReaderHolidaysDlg() override;

  bool IsReady() const { return m_ready; }
  // Whether the holidays are being read or written on the worker.
  bool IsBusy() const;
  bool IsModified() const { return m_modified; }
  int Count() const;
  CHolidayRecord Record(int row) const;

  // Adds a row (then sorts by start) as Add does after its dialog.
  void AddRecord(const CHolidayRecord& record);

  void accept() override;
  void reject() override;

signals:
  void busyChanged(bool busy);

private:
  // Reads the holidays on the worker; with refresh the record takes the reader's identity
  // again first (after a new file system).
  void StartRead(bool refresh);
  // What the worker read: hr of the read and the holidays read.
  void HolidaysRead(HRESULT hr, const std::vector<CHolidayRecord>& records);
  // The dialog is not to be shown: it closes as Cancel does.
  void NotReady();
  void SetBusy(bool busy);
  void Fill(const std::vector<CHolidayRecord>& records);
  void SetRow(int row, const CHolidayRecord& record);
  void SortByStart();
  void SelectRow(int row);
  void UpdateButtons();
  void OnAdd();
  void OnEdit();
  void OnRemove();
  // The starts of every row but the one given.
  QList<QDateTime> StartsBut(int row) const;
  // Writes the list on the worker; the dialog closes once it was written, and stays after a
  // failure (reported).
  void Write();
  void Written(const QStringList& failed, bool all);

  quarn::shell::AppContext& m_context;
  QTreeView* m_list = nullptr;
  QStandardItemModel* m_model = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_edit = nullptr;
  QPushButton* m_remove = nullptr;
  QCheckBox* m_allReaders = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  QList<QPixmap> m_images;
  bool m_modified = false;
  bool m_ready = false;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
};
