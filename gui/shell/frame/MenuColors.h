// The colours of the drawn menus: computed in the HLS model (hue, lightness and
// saturation each 0..255) from the palette's button face and highlight at every drawing,
// so a changed palette shows at once.
#pragma once

#include <QColor>

namespace quarn::shell {

struct HlsColor {
  int hue = 0;         // 0..255 for 0..360 degrees
  int lightness = 0;   // 0..255
  int saturation = 0;  // 0..255
};

HlsColor RgbToHls(const QColor& color);
QColor HlsToRgb(const HlsColor& hls);

// c + (255 - c) * percent / 100 and c * percent / 100, in integers.
int LightenComponent(int component, int percent);
int ScaleComponent(int component, int percent);

// The colour with its lightness lightened by lightenPercent and, unless saturationPercent
// is negative, its saturation scaled to saturationPercent.
QColor TintColor(const QColor& base, int lightenPercent, int saturationPercent = -1);

struct MenuColors {
  QColor iconColumn;
  QColor itemBackground;
  QColor selectedFill;
  QColor selectedGrayedFill;
  QColor checkBox;  // item not selected
  QColor checkBoxSelected;
  QColor checkBoxGrayed;
  QColor outline;  // selected item and check box frames
};

MenuColors ComputeMenuColors(const QColor& buttonFace, const QColor& highlight);

}  // namespace quarn::shell
