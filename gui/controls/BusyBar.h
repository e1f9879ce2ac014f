// An indeterminate progress indicator: a block of six cells travelling left to right across
// a sunken bar and re-entering at the left, moved by a timer.
#pragma once

#include <QList>
#include <QRect>
#include <QTimer>
#include <QWidget>

class CBusyBar : public QWidget {
  Q_OBJECT

public:
  static constexpr int kCells = 6;
  static constexpr int kStep = 4;       // pixels per tick
  static constexpr int kInterval = 20;  // ms per tick
  static constexpr int kInset = 4;

  // Without `animate` the block stands still until Start.
  explicit CBusyBar(bool animate = true, QWidget* parent = nullptr);

  void Start();
  void Stop();
  bool IsRunning() const { return m_timer.isActive(); }
  // One tick of the animation (the timer's work; tests call it directly).
  void Step();
  // The block's span, left to right; it may reach past the bar's inner right edge.
  int BlockLeft() const { return m_left; }
  int BlockRight() const { return m_right; }
  // The cells as drawn, those past the inner right edge continued from the left.
  QList<QRect> Cells() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int m_left = kInset;
  int m_right = kInset + kCells * 10;
  QTimer m_timer;
};
