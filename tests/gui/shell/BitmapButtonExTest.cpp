// The bitmap button's highlight state, tint and the image it shows per state.
#include "BitmapButtonEx.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QPixmap Solid(Qt::GlobalColor colour)
{
  QPixmap pixmap(16, 16);
  pixmap.fill(colour);
  return pixmap;
}
QRgb Colour(const QPixmap& pixmap) { return pixmap.toImage().pixel(8, 8); }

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
