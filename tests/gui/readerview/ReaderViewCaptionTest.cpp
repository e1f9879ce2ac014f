// The reader view's caption on its own: the location's title and the view's name joined,
// each part kept until another is given, and the image kept until another is given.
#include "gui/shell/frame/ReaderViewCaption.h"

#include <gtest/gtest.h>

namespace {

using quarn::shell::CReaderViewCaption;

TEST(ReaderViewCaptionTest, PartsAreKeptUntilGivenAnew)
{
  CReaderViewCaption caption;
  EXPECT_TRUE(caption.Text().isEmpty());
  EXPECT_EQ(caption.Image(), -1);
  caption.Set(QStringLiteral("Door 1"), QString(), -1);
  EXPECT_EQ(caption.Text(), QStringLiteral("Door 1"));
  caption.Set(QString(), QStringLiteral("Users"), 5);
  EXPECT_EQ(caption.Text(), QStringLiteral("Door 1 \u00bb Users"));
  EXPECT_EQ(caption.Image(), 5);
  // Another location keeps the view's name and image.
  caption.Set(QStringLiteral("All readers"), QString(), -1);
  EXPECT_EQ(caption.Text(), QStringLiteral("All readers \u00bb Users"));
  EXPECT_EQ(caption.Image(), 5);
  // Empty parts clear: the name alone, then the title alone, then nothing.
  caption.Set(QStringLiteral(""), QString(), -1);
  EXPECT_EQ(caption.Text(), QStringLiteral("Users"));
  caption.Set(QStringLiteral("Door 2"), QStringLiteral(""), 7);
  EXPECT_EQ(caption.Text(), QStringLiteral("Door 2"));
  caption.Set(QStringLiteral(""), QString(), -1);
  EXPECT_TRUE(caption.Text().isEmpty());
  EXPECT_EQ(caption.Image(), 7);
}

}  // namespace
