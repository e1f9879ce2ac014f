// CBitmapButtonEx: an image button. In the flat highlight style it shows the button face
// until it is hovered, pressed or checked, then a rectangle in the highlight colour filled
// with a 70 % tint of it towards the window colour; the image is centred. Double buffering
// needs no code of its own: Qt paints every widget off-screen before it reaches the screen.
#pragma once

#include <QToolButton>

namespace quarn::shell {

class CBitmapButtonEx : public QToolButton {
  Q_OBJECT
public:
  explicit CBitmapButtonEx(const QIcon& icon, QWidget* parent = nullptr);

  // highlight + (window - highlight) * 70 / 100 per channel, truncated.
  static QColor FillColour(const QColor& highlight, const QColor& window);
  // Whether the highlight is drawn now: hovered, pressed or checked.
  bool IsHighlighted() const;
  // In the hover style (the default) the focus-or-hover image follows the mouse; otherwise
  // it follows the keyboard focus.
  void SetHoverStyle(bool on) { m_hoverStyle = on; }
  // The image for the current state: pressed -> the icon's Selected image; hovered (hover
  // style) or focused (other styles) -> its Active image; enabled -> its Normal image;
  // disabled -> its Disabled image. A state whose image the icon does not hold shows the
  // Normal image.
  QPixmap CurrentImage() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool m_hoverStyle = true;
};

}  // namespace quarn::shell
