// CCommandBarStyle: the flat, light look of the main window's popup menus: a tinted icon
// column, a framed highlight on the selected item, a boxed check mark, the command's image
// from the toolbar strips (disabled and hot images for those states) and the shortcut
// right-aligned. Colours come from the palette at every drawing (MenuColors).
#pragma once

#include <QProxyStyle>

namespace quarn::shell {

class CCommandBarStyle : public QProxyStyle {
  Q_OBJECT
public:
  // buttonSize: the icon column's width and the least item height (image size plus 6).
  explicit CCommandBarStyle(QSize buttonSize);

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;

private:
  QSize m_button;
};

}  // namespace quarn::shell
