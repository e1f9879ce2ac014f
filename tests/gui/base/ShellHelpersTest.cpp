// The small helpers: the file test with wildcards, image lists keyed on magenta, the bold
// font.
#include "LanguageModule.h"
#include "ResourceText.h"
#include "ShellHelpers.h"
#include "TempStore.h"

#include "platform/base/Text.h"

#include <QLabel>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Checks the helper functions against real files and a real resource module, all made under the
// temporary m_root that TempStoreTest provides. Each test prepares its input, calls the helper and
// compares the result. A language module loaded by a test becomes the process's current resource
// module, so TearDown must take it out before the base class deletes the folder and the next test
// starts.
class ShellHelpersTest : public quarn::test::TempStoreTest {
protected:
  void TearDown() override
  {
    // Clearing the current module hands back the one that was set, so a test that loaded none
    // frees nothing.
    if (HMODULE module = SetResourceInstance(nullptr))
      FreeResourceModule(module);
    TempStoreTest::TearDown();
  }
  std::u16string Path(const std::string& relative) const
  {
    return quarn::platform::Utf8ToUtf16((m_root / relative).string());
  }
};

TEST_F(ShellHelpersTest, FileExistsWithWildcards)
{
  fs::create_directories(m_root / "logs");
  std::ofstream(m_root / "logs/events-2024.xml") << "x";
  std::ofstream(m_root / "logs/[a].txt") << "x";
  // Each ? stands for exactly one character: four match "2024", three do not. Brackets are plain
  // characters, so "[a].txt" finds the file of that name. A folder counts as existing too.
  const struct {
    const char* path;
    bool exists;
  } cases[] = {
      {"logs/events-2024.xml", true},
      {"logs/events-2025.xml", false},
      {"logs/*.xml", true},
      {"logs/events-????.xml", true},
      {"logs/events-???.xml", false},
      {"logs/*.csv", false},
      {"logs/*", true},
      {"logs/[a].txt", true},
      {"logs/[b].txt", false},
      {"logs/?a?.txt", true},
      {"nothing/*.xml", false},
      {"logs", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileExists(Path(c.path)), c.exists) << c.path;
  EXPECT_FALSE(FileExists(u""));
}

TEST_F(ShellHelpersTest, ImageListCutsTheBitmapAndKeysMagenta)
{
  // A strip of three 8x8 images: red, magenta, blue.
  QImage strip(24, 8, QImage::Format_RGB32);
  strip.fill(QColor(255, 0, 0));
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 24; ++x)
      strip.setPixel(x, y, x < 16 ? qRgb(255, 0, 255) : qRgb(0, 0, 255));
  // One magenta dot inside the blue image: strip column 20 is column 4 of the third image (20 -
  // 16), which is the pixel tested as transparent below.
  strip.setPixel(20, 3, qRgb(255, 0, 255));
  fs::create_directories(m_root / "app/Quarn_0409/BITMAP");
  ASSERT_TRUE(strip.save(QString::fromStdString((m_root / "app/Quarn_0409/BITMAP/301.png").string())));
  MakeModule(m_root / "app/Quarn_0409", "1\tx\n");
  ASSERT_TRUE(quarn::shell::LoadLanguageModule(quarn::platform::Utf8ToUtf16((m_root / "app").string() + "/"), 0x0409));

  EXPECT_FALSE(LoadImageListBitmap(nullptr, 301, 8));
  QList<QPixmap> list;
  ASSERT_TRUE(LoadImageListBitmap(&list, 301, 8));
  ASSERT_EQ(list.size(), 3);
  const QImage red = list[0].toImage(), magenta = list[1].toImage(), blue = list[2].toImage();
  EXPECT_EQ(red.size(), QSize(8, 8));
  EXPECT_EQ(qAlpha(red.pixel(4, 4)), 255);
  EXPECT_EQ(qAlpha(magenta.pixel(4, 4)), 0);
  EXPECT_EQ(qAlpha(blue.pixel(0, 0)), 255);
  EXPECT_EQ(qAlpha(blue.pixel(4, 3)), 0);

  EXPECT_TRUE(LoadImageListBitmap(&list, 999, 8));  // missing: nothing added
  EXPECT_EQ(list.size(), 3);
}

TEST_F(ShellHelpersTest, BoldFontOnTheWidget)
{
  QLabel label(QStringLiteral("Heading"));
  const QFont bold = SetBoldFont(&label);
  EXPECT_EQ(bold.weight(), QFont::Bold);
  EXPECT_EQ(label.font().weight(), QFont::Bold);
  // Only the weight may change; a fresh label supplies the default size to compare with.
  EXPECT_EQ(label.font().pointSizeF(), QLabel().font().pointSizeF());
}

}  // namespace
