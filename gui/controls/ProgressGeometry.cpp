/*
 * Turns a cell rectangle and a progress state into the rectangles to fill, and steps the busy
 * position. Coordinates are computed in 64 bits so that large ranges do not overflow the products.
 */
#include "gui/controls/ProgressGeometry.h"

#include <algorithm>

namespace quarn::progress {

QRect FrameRect(const QRect& cell)
{
  return cell.adjusted(4, 2, -4, -1);
}

QRect InnerRect(const QRect& cell)
{
  return FrameRect(cell).adjusted(2, 2, -2, -2);
}

BarPieces BarGeometry(const QRect& inner, const ProgressState& state, int chunkPitch)
{
  BarPieces pieces;
  if (state.position < 0 || state.mode == ModeNone || inner.width() <= 0)
    return pieces;
  const long long left = inner.left();
  const long long width = inner.width();
  const long long right = left + width;
  auto span = [&](long long from, long long to) {
    return QRect(static_cast<int>(from), inner.top(), static_cast<int>(std::max(0LL, to - from)), inner.height());
  };
  if (state.mode == ModeBusy) {
    const long long end = left + width * state.position / 100;
    // At width 200 and position 110 the block ends at 220: the first piece covers 184 to 200 and
    // the second 0 to 20, together 36 pixels.
    if (state.position <= 100) {
      pieces.first = span(std::max(left, end - kBusyBlockWidth), end);
    } else {
      if (end - kBusyBlockWidth < right)
        pieces.first = span(std::max(left, end - kBusyBlockWidth), right);
      pieces.second = span(left, left + std::min<long long>(end - right, kBusyBlockWidth));
    }
    return pieces;
  }
  const long long position = std::min(state.position, state.maximum);
  long long filled;
  if (state.maximum <= state.minimum) {
    filled = position >= state.maximum ? width : 0;
  } else {
    // Position 50 in 0 to 200 over 90 pixels gives 22; a chunk pitch of 8 then makes it 16.
    filled = std::clamp((position - state.minimum) * width / (static_cast<long long>(state.maximum) - state.minimum),
                        0LL, width);
  }
  if (chunkPitch > 0)
    filled = chunkPitch * (filled / chunkPitch);
  pieces.first = span(left, left + filled);
  return pieces;
}

int AdvanceBusy(int position, int innerWidth)
{
  position += kBusyStep;
  if (innerWidth <= 0)
    return position % 100;
  // At width 200, 116 has wrapped 32 pixels and stays; 120 has wrapped 40 and becomes 20, where
  // the block continues without a jump.
  if (position > 100 && static_cast<long long>(innerWidth) * (position - 100) / 100 >= kBusyBlockWidth)
    position -= 100;
  return position;
}

}  // namespace quarn::progress
