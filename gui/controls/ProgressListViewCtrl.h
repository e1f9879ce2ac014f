// A list (over the owner's model) that shows, in one column, a progress bar or a moving
// busy block per row. The bar's state lives in the cell's progress roles, so the owner's
// own data of every row is left as it is.
#pragma once

#include <QTimer>
#include <QTreeView>

class ProgressItemDelegate;

class CProgressListViewCtrl : public QTreeView {
  Q_OBJECT

public:
  static constexpr int kBusyInterval = 50;  // ms per step of the busy blocks

  explicit CProgressListViewCtrl(QWidget* parent = nullptr);
  ~CProgressListViewCtrl() override;

  // The column that holds the bars (-1 = none); set after the columns exist.
  void SetProgressColumn(int column);
  int ProgressColumn() const;
  void SetItemRange(int row, int minimum, int maximum);
  // Only for a row showing progress (mode 2).
  void SetItemPos(int row, int position);
  // A mode that differs from the row's restarts its position at 0.
  void SetItemMode(int row, int mode);
  int ItemPos(int row) const;
  int ItemMode(int row) const;

  // One step of every busy row (the timer's work; tests call it directly).
  void AdvanceBusyRows();
  bool IsAnimating() const { return m_timer.isActive(); }

private:
  QModelIndex Cell(int row) const;
  int InnerWidth() const;

  ProgressItemDelegate* m_delegate;
  QTimer m_timer;
};
