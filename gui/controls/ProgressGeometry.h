// Where the progress and busy bars of a list cell are drawn: pure functions shared by the
// painting delegate, the busy animation and the tests.
#pragma once

#include <QRect>

namespace quarn::progress {

// Row modes: no bar, a progress bar, a moving busy block. Other values draw as progress.
enum Mode { ModeNone = 1, ModeProgress = 2, ModeBusy = 3 };
constexpr int kBusyBlockWidth = 36;  // pixels
constexpr int kBusyStep = 4;         // percent of the inner width per tick

struct ProgressState {
  int position = -1;  // busy mode: the block's right end in percent of the inner width
  int minimum = 0;
  int maximum = 0;
  int mode = 0;
};

// The filled part of a bar: one piece, or two when a busy block wraps to the left edge.
struct BarPieces {
  QRect first;
  QRect second;
};

// The bar's inside for a cell: 4 pixels off left and right, 1 off the top, then 2 on
// every side for the sunken frame (which lies between the two).
QRect FrameRect(const QRect& cell);
QRect InnerRect(const QRect& cell);

// Nothing for a negative position or mode 1. Progress: the position is taken at most the
// maximum; a range with maximum <= minimum is full when the position reaches the maximum
// and empty otherwise; a positive chunk pitch rounds down to whole chunks.
BarPieces BarGeometry(const QRect& inner, const ProgressState& state, int chunkPitch = 0);

// A busy block's position after one tick over an inner width: once the part wrapped to
// the left edge is a whole block wide, the position starts again below 100.
int AdvanceBusy(int position, int innerWidth);

}  // namespace quarn::progress
