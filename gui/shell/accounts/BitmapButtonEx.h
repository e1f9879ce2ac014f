// CBitmapButtonEx: an image button. With a 3D border style it draws a push-button background
// (the style's bevel, or a classic edge under the plain "windows" style), defaulted while it
// has the focus; in the flat highlight style it shows the button face until it is hovered,
// pressed or checked, then a rectangle in the highlight colour filled with a 70 % tint of it
// towards the window colour, and while it has the focus that rectangle's frame alone. A
// focused button shows its focus-or-hover image in every style, so that a keyboard user sees
// where Space acts. The image is centred. Double buffering
// needs no code of its own: Qt paints every widget off-screen before it reaches the screen.
// Showing only an image, it carries its tool tip as its accessible name, so that a screen
// reader or a keyboard-driven test tells the buttons apart (a name set of its own stays).
#pragma once

#include <QToolButton>

namespace quarn::shell {

class CBitmapButtonEx : public QToolButton {
  Q_OBJECT
public:
  // Extended style bits.
  static constexpr unsigned kHover = 0x01;
  static constexpr unsigned kSingleBorder = 0x02;
  static constexpr unsigned kDoubleBorder = 0x04;
  static constexpr unsigned kAutoSize = 0x08;
  static constexpr unsigned kFlatHighlight = 0x40;
  // States of the themed push-button background.
  enum ThemedState { kNormal = 1, kHot = 2, kPressed = 3, kDefaulted = 5 };

  explicit CBitmapButtonEx(const QIcon& icon, QWidget* parent = nullptr,
                           unsigned extendedStyle = kHover | kAutoSize | kFlatHighlight);

  unsigned ExtendedStyle() const { return m_style; }
  // pressed -> 3; hovered or checked -> 2; focused -> 5; else 1.
  ThemedState CurrentThemedState() const;

  // highlight + (window - highlight) * 70 / 100 per channel, truncated.
  static QColor FillColour(const QColor& highlight, const QColor& window);
  // Whether the highlight is drawn now: hovered, pressed or checked.
  bool IsHighlighted() const;
  // In the hover style (the default) the focus-or-hover image follows the mouse as well as
  // the keyboard focus; otherwise the keyboard focus only.
  void SetHoverStyle(bool on) { m_style = on ? m_style | kHover : m_style & ~kHover; }
  // The image for the current state: pressed -> the icon's Selected image; focused, or
  // hovered (hover style) -> its Active image; enabled -> its Normal image; disabled -> its
  // Disabled image. A state whose image the icon does not hold shows the Normal image.
  QPixmap CurrentImage() const;

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void PaintBorder(QPainter& painter);

  unsigned m_style;
  QString m_nameFromTip;  // the accessible name last taken from the tool tip
};

}  // namespace quarn::shell
