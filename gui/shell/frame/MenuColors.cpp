/*
 * Derives the menu colours from two base colours by changing lightness and saturation while
 * keeping the hue. ComputeMenuColors sends each base through TintColor, which converts to HLS,
 * adjusts the components in integers and converts back. Nothing is stored between calls.
 */
#include "MenuColors.h"

#include <algorithm>
#include <cmath>

namespace quarn::shell {

namespace {

// The channel rises for 60 degrees, holds m2 up to 180, falls until 240 and then rests at m1. With
// m1 0.2 and m2 0.8, hue 30 gives 0.5.
double HueToChannel(double m1, double m2, double hue)
{
  hue = std::fmod(hue + 360.0, 360.0);
  if (hue < 60.0)
    return m1 + (m2 - m1) * hue / 60.0;
  if (hue < 180.0)
    return m2;
  if (hue < 240.0)
    return m1 + (m2 - m1) * (240.0 - hue) / 60.0;
  return m1;
}

int To255(double value)
{
  return std::clamp(static_cast<int>(std::lround(value * 255.0)), 0, 255);
}

}  // namespace

HlsColor RgbToHls(const QColor& color)
{
  const double r = color.red() / 255.0, g = color.green() / 255.0, b = color.blue() / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double l = (max + min) / 2.0;
  HlsColor hls;
  hls.lightness = To255(l);
  // Returning here also keeps the divisions by delta below from dividing by zero.
  if (max == min)
    return hls;  // grey: no hue, no saturation
  const double delta = max - min;
  const double s = l <= 0.5 ? delta / (max + min) : delta / (2.0 - max - min);
  double h = 0;
  if (max == r)
    h = (g - b) / delta;
  else if (max == g)
    h = 2.0 + (b - r) / delta;
  else
    h = 4.0 + (r - g) / delta;
  // Magenta gives h = -1, so -60 degrees, which wraps to 300 and is stored as 213.
  h = std::fmod(h * 60.0 + 360.0, 360.0);
  hls.hue = static_cast<int>(std::lround(h * 255.0 / 360.0)) % 256;
  hls.saturation = To255(s);
  return hls;
}

QColor HlsToRgb(const HlsColor& hls)
{
  const double l = hls.lightness / 255.0, s = hls.saturation / 255.0;
  if (hls.saturation == 0)
    return QColor(To255(l), To255(l), To255(l));
  const double h = hls.hue * 360.0 / 255.0;
  const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
  const double m1 = 2.0 * l - m2;
  // Red and blue read the same curve 120 degrees ahead and behind; HueToChannel wraps hues outside
  // the circle.
  return QColor(To255(HueToChannel(m1, m2, h + 120.0)), To255(HueToChannel(m1, m2, h)),
                To255(HueToChannel(m1, m2, h - 120.0)));
}

int LightenComponent(int component, int percent)
{
  // The division truncates: 200 lightened by 20 percent is 200 + 11 = 211.
  return component + (255 - component) * percent / 100;
}

int ScaleComponent(int component, int percent)
{
  return component * percent / 100;
}

QColor TintColor(const QColor& base, int lightenPercent, int saturationPercent)
{
  HlsColor hls = RgbToHls(base);
  hls.lightness = LightenComponent(hls.lightness, lightenPercent);
  if (saturationPercent >= 0)
    hls.saturation = ScaleComponent(hls.saturation, saturationPercent);
  return HlsToRgb(hls);
}

MenuColors ComputeMenuColors(const QColor& buttonFace, const QColor& highlight)
{
  MenuColors colors;
  colors.iconColumn = TintColor(buttonFace, 20);
  colors.itemBackground = TintColor(buttonFace, 75);
  // A highlight of lightness 120 and saturation 255 becomes 214 and 109, a pale, muted tint of the
  // same hue.
  colors.selectedFill = TintColor(highlight, 70, 43);
  colors.selectedGrayedFill = TintColor(buttonFace, 73);
  colors.checkBox = TintColor(highlight, 70, 43);
  colors.checkBoxSelected = TintColor(highlight, 50, 50);
  colors.checkBoxGrayed = TintColor(buttonFace, 73);
  colors.outline = highlight;
  return colors;
}

}  // namespace quarn::shell
