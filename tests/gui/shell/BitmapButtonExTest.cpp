// The bitmap button's highlight state, tint, border styles, themed background and the image
// it shows per state.
#include "BitmapButtonEx.h"

#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>

#include <memory>

#include <gtest/gtest.h>

namespace {

QPixmap Solid(Qt::GlobalColor colour)
{
  QPixmap pixmap(16, 16);
  pixmap.fill(colour);
  return pixmap;
}
QRgb Colour(const QPixmap& pixmap)
{
  return pixmap.toImage().pixel(8, 8);
}

}  // namespace

TEST(BitmapButtonExTest, CheckedButtonKeepsItsHighlightAndTheTintIsSeventyPercentTowardsTheWindow)
{
  quarn::shell::CBitmapButtonEx button{QIcon()};
  button.setCheckable(true);
  EXPECT_FALSE(button.IsHighlighted());
  button.setChecked(true);
  EXPECT_TRUE(button.IsHighlighted());
  EXPECT_EQ(quarn::shell::CBitmapButtonEx::FillColour(QColor(49, 106, 197), QColor(255, 255, 255)),
            QColor(193, 210, 237));  // 49 + 206 * 70 / 100 = 193, truncated per channel
}

TEST(BitmapButtonExTest, EachStateShowsItsOwnImageOrElseTheNormalOne)
{
  QIcon images;
  images.addPixmap(Solid(Qt::green), QIcon::Normal);
  images.addPixmap(Solid(Qt::red), QIcon::Selected);
  images.addPixmap(Solid(Qt::blue), QIcon::Disabled);
  quarn::shell::CBitmapButtonEx button{images};
  EXPECT_EQ(Colour(button.CurrentImage()), QColor(Qt::green).rgb());
  button.setDown(true);
  EXPECT_EQ(Colour(button.CurrentImage()), QColor(Qt::red).rgb());
  button.setDown(false);
  button.setEnabled(false);
  EXPECT_EQ(Colour(button.CurrentImage()), QColor(Qt::blue).rgb());

  // Without a disabled image the disabled button shows its normal image, not a greyed one.
  QIcon plain;
  plain.addPixmap(Solid(Qt::green), QIcon::Normal);
  quarn::shell::CBitmapButtonEx other{plain};
  other.setEnabled(false);
  EXPECT_EQ(Colour(other.CurrentImage()), QColor(Qt::green).rgb());
}

namespace {

// The button drawn over red, without the window background, so that what it paints shows.
QImage Drawn(quarn::shell::CBitmapButtonEx& button)
{
  QImage image(button.size(), QImage::Format_ARGB32);
  image.fill(Qt::red);
  button.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

QPalette Distinct()
{
  QPalette colours;
  colours.setColor(QPalette::Button, QColor(200, 200, 200));
  colours.setColor(QPalette::Light, QColor(255, 255, 255));
  colours.setColor(QPalette::Midlight, QColor(230, 230, 230));
  colours.setColor(QPalette::Dark, QColor(100, 100, 100));
  colours.setColor(QPalette::Shadow, QColor(0, 0, 0));
  return colours;
}

}  // namespace

TEST(BitmapButtonExTest, BorderStylesDrawARaisedOrSunkenEdgeSingleOrDouble)
{
  using Button = quarn::shell::CBitmapButtonEx;
  std::unique_ptr<QStyle> classic(QStyleFactory::create(QStringLiteral("Windows")));
  ASSERT_TRUE(classic);
  const QPalette colours = Distinct();
  struct Case {
    unsigned style;
    bool pressed;
    QRgb corner;  // (0, 0)
    QRgb inner;   // (1, 1)
  } cases[] = {
      {Button::kSingleBorder, false, colours.color(QPalette::Light).rgb(), colours.color(QPalette::Button).rgb()},
      {Button::kSingleBorder, true, colours.color(QPalette::Dark).rgb(), colours.color(QPalette::Button).rgb()},
      {Button::kDoubleBorder, false, colours.color(QPalette::Light).rgb(), colours.color(QPalette::Midlight).rgb()},
      {Button::kDoubleBorder, true, colours.color(QPalette::Dark).rgb(), colours.color(QPalette::Shadow).rgb()},
  };
  for (const Case& c : cases) {
    Button button{QIcon(), nullptr, c.style};
    button.setStyle(classic.get());
    button.setPalette(colours);
    button.resize(24, 24);
    button.setDown(c.pressed);
    const QImage image = Drawn(button);
    EXPECT_EQ(image.pixel(0, 0), c.corner) << c.style << " " << c.pressed;
    EXPECT_EQ(image.pixel(1, 1), c.inner) << c.style << " " << c.pressed;
  }

  // Without a border or flat style nothing but the image is drawn.
  Button plain{QIcon(), nullptr, Button::kHover};
  plain.resize(24, 24);
  EXPECT_EQ(Drawn(plain).pixel(0, 0), QColor(Qt::red).rgb());
}

TEST(BitmapButtonExTest, ThemedBackgroundFollowsPressedHotAndDefaultedStates)
{
  using Button = quarn::shell::CBitmapButtonEx;
  Button button{QIcon(), nullptr, Button::kSingleBorder};
  button.setCheckable(true);
  EXPECT_EQ(button.CurrentThemedState(), Button::kNormal);
  button.setChecked(true);
  EXPECT_EQ(button.CurrentThemedState(), Button::kHot);
  button.setDown(true);
  EXPECT_EQ(button.CurrentThemedState(), Button::kPressed);
  // The style's bevel covers the button (the red below does not show at its centre).
  button.setDown(false);
  button.resize(24, 24);
  EXPECT_NE(Drawn(button).pixel(12, 12), QColor(Qt::red).rgb());
}

TEST(BitmapButtonExTest, TransparentFlatButtonLeavesItsBackgroundUntilHighlighted)
{
  using Button = quarn::shell::CBitmapButtonEx;
  Button button{QIcon()};
  button.setCheckable(true);
  button.resize(20, 20);
  EXPECT_EQ(Drawn(button).pixel(0, 0), button.palette().color(QPalette::Button).rgb());
  button.setAttribute(Qt::WA_TranslucentBackground);
  EXPECT_EQ(Drawn(button).pixel(0, 0), QColor(Qt::red).rgb());
  button.setChecked(true);
  EXPECT_EQ(Drawn(button).pixel(0, 0), button.palette().color(QPalette::Highlight).rgb());
}

TEST(BitmapButtonExTest, AFocusedButtonShowsWhereSpaceActsInEveryStyle)
{
  using Button = quarn::shell::CBitmapButtonEx;
  QIcon images;
  images.addPixmap(Solid(Qt::green), QIcon::Normal);
  images.addPixmap(Solid(Qt::blue), QIcon::Active);  // the focus-or-hover image
  QWidget window;
  window.move(300, 300);  // away from the pointer: no button is hovered
  auto* start = new QLineEdit(&window);
  start->move(0, 40);
  auto* flat = new Button(images, &window);  // hover, auto-size and flat highlight, as the accounts dialog's
  auto* single = new Button(images, &window, Button::kSingleBorder);
  single->move(30, 0);
  single->resize(24, 24);
  auto* other = new Button(images, &window, Button::kFlatHighlight);  // neither hover nor border
  other->move(60, 0);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  start->setFocus();
  const QRgb face = flat->palette().color(QPalette::Button).rgb();
  const QRgb border = flat->palette().color(QPalette::Highlight).rgb();
  EXPECT_EQ(Drawn(*flat).pixel(0, 0), face);

  for (Button* button : {flat, single, other}) {
    SCOPED_TRACE(button->ExtendedStyle());
    EXPECT_EQ(Colour(button->CurrentImage()), QColor(Qt::green).rgb());
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(Colour(button->CurrentImage()), QColor(Qt::blue).rgb());
  }
  // The bordered button is drawn defaulted; the flat one gets the highlight's frame, not its
  // fill (the fill means the mouse is over it).
  single->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(single->CurrentThemedState(), Button::kDefaulted);
  flat->setFocus(Qt::TabFocusReason);
  const QImage focused = Drawn(*flat);
  EXPECT_EQ(focused.pixel(0, 0), border);
  EXPECT_EQ(focused.pixel(19, 19), border);
  EXPECT_EQ(focused.pixel(18, 18), face);
  EXPECT_EQ(focused.pixel(9, 9), QColor(Qt::blue).rgb());
}
