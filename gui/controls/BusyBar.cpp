/*
 * Animates a block of cells by moving its two edges, m_left and m_right, on a timer. Each tick
 * shifts both edges and asks for a repaint; painting then takes the rectangles from Cells(), which
 * folds positions beyond the right limit back to the left.
 */
#include "gui/controls/BusyBar.h"

#include <QPainter>

CBusyBar::CBusyBar(bool animate, QWidget* parent) : QWidget(parent)
{
  m_timer.setInterval(kInterval);
  connect(&m_timer, &QTimer::timeout, this, &CBusyBar::Step);
  // With this attribute Qt does not clear the background, so paintEvent must cover the whole
  // widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (animate)
    Start();
}

void CBusyBar::Start()
{
  m_timer.start();
}

void CBusyBar::Stop()
{
  m_timer.stop();
}

void CBusyBar::Step()
{
  m_left += kStep;
  m_right += kStep;
  // The block starts over only when its left edge is past the limit; until then Cells() shows the
  // overhanging part at the left.
  if (m_left > width() - kInset) {
    m_left = kInset;
    m_right = kCells * 10;
  }
  update();
}

QList<QRect> CBusyBar::Cells() const
{
  QList<QRect> cells;
  const int limit = width() - kInset;
  const int top = 3;
  const int height = std::max(0, this->height() - 6);
  const int cellWidth = (m_right - m_left) / kCells - 2;
  // At least 1, since wrap divides by it and a bar of 8 pixels or less leaves no span.
  const int span = std::max(1, limit - kInset);
  // Positions past the limit continue from the left edge, so a crossing cell splits in two.
  auto wrap = [&](int x) { return x < limit ? x : kInset + (x - limit) % span; };
  for (int i = 0; i < kCells; ++i) {
    const int from = m_left + i * (cellWidth + 2);
    const int x = wrap(from);
    // For a width of 200 the limit is 196: with the block at 180 to 240, the second cell starts at
    // 190, gets 6 of its 8 pixels there and the other 2 at the left inset.
    const int first = std::min(cellWidth, limit - x);
    if (first > 0)
      cells.append(QRect(x, top, first, height));
    if (first < cellWidth)
      cells.append(QRect(kInset, top, cellWidth - std::max(0, first), height));
  }
  return cells;
}

QSize CBusyBar::sizeHint() const
{
  return {200, std::max(16, fontMetrics().height() + 4)};
}

QSize CBusyBar::minimumSizeHint() const
{
  return {kInset * 2 + kCells * 10, sizeHint().height()};
}

void CBusyBar::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const QPalette& colours = palette();
  painter.fillRect(rect(), colours.color(QPalette::Button));
  // A sunken edge: dark above and left, light below and right.
  painter.setPen(colours.color(QPalette::Mid));
  painter.drawLine(0, 0, width() - 1, 0);
  painter.drawLine(0, 0, 0, height() - 1);
  painter.setPen(colours.color(QPalette::Light));
  painter.drawLine(1, height() - 1, width() - 1, height() - 1);
  painter.drawLine(width() - 1, 1, width() - 1, height() - 1);
  painter.fillRect(rect().adjusted(1, 1, -1, -1), colours.color(QPalette::Base));
  for (const QRect& cell : Cells())
    painter.fillRect(cell, colours.color(QPalette::Highlight));
}
