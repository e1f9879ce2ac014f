// The bitmap button's highlight state and tint.
#include "BitmapButtonEx.h"

#include <gtest/gtest.h>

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
