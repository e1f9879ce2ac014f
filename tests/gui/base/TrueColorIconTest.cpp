// Icons of 32-bit images are read without Qt's ICO image plugin, to the same images; every
// other icon is left to the plugin.
#include "ResourceText.h"
#include "ShellHelpers.h"

#include "platform/resources/ResourceModule.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uchar>;

// Builds small icon files in memory and checks ReadTrueColorIcon against Qt's own ICO reader.
// MakeIcon lays out the bytes through Put, which appends a value's low byte first, so 40 over 4
// bytes becomes 40, 0, 0, 0. ReadByPlugin decodes the same bytes into the expected images. One
// test goes through the icon files on disk, one through made files that must be taken or refused,
// and one loads a 24-bit icon through a resource module to show that the plugin still serves it.
void Put(Bytes& out, std::uint32_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uchar>(value >> (8 * i)));
}

// The tests fill this by position, as in {2, 2, 32, 0, true} for top-down rows, so a field moved
// or inserted changes the cases without a compile error.
struct Image {
  int width = 2;
  int height = 2;
  int bits = 32;
  std::uint32_t compression = 0;
  bool topDown = false;
  int listedWidth = -1;  // the directory's size when it differs from the bitmap's
  bool png = false;
};

// An icon file of the given images: each a BITMAPINFOHEADER, its rows (bottom row first,
// pixel (x, y) coloured from its position, alpha varying), then its mask with the left
// column set.
Bytes MakeIcon(const std::vector<Image>& images)
{
  // The bodies are made first because the directory, which comes before them in the file, has to
  // give their sizes and offsets.
  std::vector<Bytes> bodies;
  for (const Image& image : images) {
    Bytes body;
    if (image.png) {
      // Just the 8-byte PNG signature padded with zeros to 64 bytes. It cannot be decoded and
      // serves only to be refused.
      body = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      body.resize(64, 0);
      bodies.push_back(body);
      continue;
    }
    Put(body, 40, 4);
    Put(body, static_cast<std::uint32_t>(image.width), 4);
    // An icon's header counts the colour rows and the mask rows together, hence twice the height:
    // 4 for an image of 2 rows. A negative height marks rows stored top first.
    Put(body, static_cast<std::uint32_t>((image.topDown ? -2 : 2) * image.height), 4);
    Put(body, 1, 2);
    Put(body, static_cast<std::uint32_t>(image.bits), 2);
    Put(body, image.compression, 4);
    // The five remaining header fields stay zero and bring the header to the 40 bytes it
    // announces.
    for (int i = 0; i < 5; ++i)
      Put(body, 0, 4);
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and are stored as
    // 12.
    const int stride = (image.width * image.bits / 8 + 3) / 4 * 4;
    for (int row = 0; row < image.height; ++row) {
      Bytes line;
      for (int x = 0; x < image.width; ++x) {
        for (int b = 0; b < image.bits / 8; ++b)
          line.push_back(static_cast<uchar>(40 * x + 90 * row + 17 * b));
        // The last byte of a 32-bit pixel is its alpha. The first stored pixel gets 0 and the
        // others fall with the position, wrapping round in the cast once the sum goes below zero,
        // as at x 4 in row 3.
        if (image.bits == 32)
          line.back() = static_cast<uchar>(x == 0 && row == 0 ? 0 : 255 - 60 * x - 50 * row);
      }
      line.resize(static_cast<size_t>(stride), 0);
      body.insert(body.end(), line.begin(), line.end());
    }
    // The mask has one bit per pixel, its rows padded to 4 bytes as well, so widths up to 32 take
    // 4 bytes. The 0x80 below sets the leftmost bit.
    const int maskStride = (image.width + 31) / 32 * 4;
    for (int row = 0; row < image.height; ++row) {
      Put(body, 0x80, 1);
      for (int i = 1; i < maskStride; ++i)
        Put(body, 0, 1);
    }
    bodies.push_back(body);
  }
  Bytes file;
  Put(file, 0, 2);
  Put(file, 1, 2);
  Put(file, static_cast<std::uint32_t>(images.size()), 2);
  // The first body follows the 6-byte header and one 16-byte entry per image: offset 22 for one
  // image, 38 for two.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const Image& image = images[i];
    Put(file, static_cast<std::uint32_t>(image.listedWidth >= 0 ? image.listedWidth : image.width), 1);
    Put(file, static_cast<std::uint32_t>(image.height), 1);
    Put(file, 0, 2);
    Put(file, 1, 2);
    Put(file, static_cast<std::uint32_t>(image.bits), 2);
    Put(file, static_cast<std::uint32_t>(bodies[i].size()), 4);
    Put(file, offset, 4);
    offset += static_cast<std::uint32_t>(bodies[i].size());
  }
  for (const Bytes& body : bodies)
    file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Auto-detection is off, so only the ICO handler is asked. The loop ends at the first image that
// cannot be reached, and an error count of -1 gives an empty list, which the callers' size checks
// then report.
QList<QImage> ReadByPlugin(const Bytes& file)
{
  QByteArray bytes(reinterpret_cast<const char*>(file.data()), static_cast<int>(file.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  reader.setAutoDetectImageFormat(false);
  QList<QImage> images;
  for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i)
    images.append(reader.read());
  return images;
}

TEST(TrueColorIcon, ReadsEveryIconOfTheEnglishModuleToThePluginsImages)
{
  const QDir folder(QString::fromUtf8(QUARN_LANG_0409_DIR) + QStringLiteral("/ICON"));
  const QStringList files = folder.entryList({QStringLiteral("*.ico")}, QDir::Files);
  // An empty folder would let the loop below pass without comparing anything.
  ASSERT_FALSE(files.isEmpty());
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    const Bytes bytes(data.begin(), data.end());
    QList<QImage> images;
    ASSERT_TRUE(ReadTrueColorIcon(bytes.data(), bytes.size(), images));
    const QList<QImage> expected = ReadByPlugin(bytes);
    ASSERT_EQ(images.size(), expected.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
      // Checked apart from the pixels so that a failure tells a wrong format from wrong contents.
      EXPECT_EQ(images[i].format(), expected[i].format());
      EXPECT_TRUE(images[i] == expected[i]) << "image " << i;
    }
  }
}

TEST(TrueColorIcon, ReadsOnlyUncompressedBottomUp32BitImagesItsDirectoryDescribes)
{
  // Rows stored bottom up, a transparent pixel, the mask ignored and two sizes in order.
  const Bytes twoSizes = MakeIcon({{3, 2}, {5, 4}});
  QList<QImage> images;
  ASSERT_TRUE(ReadTrueColorIcon(twoSizes.data(), twoSizes.size(), images));
  ASSERT_EQ(images.size(), 2);
  EXPECT_EQ(images[0].size(), QSize(3, 2));
  EXPECT_EQ(images[1].size(), QSize(5, 4));
  EXPECT_EQ(qAlpha(images[0].pixel(0, 1)), 0);  // the bottom row's first pixel
  EXPECT_EQ(qAlpha(images[0].pixel(1, 0)), 255 - 60 - 50);
  const QList<QImage> expected = ReadByPlugin(twoSizes);
  ASSERT_EQ(expected.size(), 2);
  EXPECT_TRUE(images[0] == expected[0]);
  EXPECT_TRUE(images[1] == expected[1]);

  // Takes its bytes by value, as does the next helper, so the icon they start from stays intact
  // for the other cases.
  const auto cut = [](Bytes bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
  };
  const auto patched = [](Bytes bytes, size_t at, uchar value) {
    bytes[at] = value;
    return bytes;
  };
  // One default image makes 86 bytes: 22 of header and directory, 40 of bitmap header, 16 of
  // pixels and 8 of mask. The byte positions patched below count on this layout.
  const Bytes one = MakeIcon({{}});
  const struct {
    const char* what;
    Bytes file;
  } others[] = {
      {"24-bit image", MakeIcon({{2, 2, 24}})},
      {"8-bit image after a 32-bit one", MakeIcon({{}, {2, 2, 8}})},
      {"bit fields", MakeIcon({{2, 2, 32, 3}})},
      {"top-down rows", MakeIcon({{2, 2, 32, 0, true}})},
      {"directory gives another size", MakeIcon({{2, 2, 32, 0, false, 4}})},
      {"PNG image", MakeIcon({{2, 2, 32, 0, false, -1, true}})},
      {"mask cut short", cut(one, 1)},
      {"bitmap past the end", patched(one, 6 + 12, 0xff)},
      {"cursor, not an icon", patched(one, 2, 2)},
      {"no images", patched(one, 4, 0)},
      {"directory only", cut(one, one.size() - 6)},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    // Starts with an image in the list, so the check for an empty one proves that a refusal clears
    // what the caller passed in.
    images = {QImage(1, 1, QImage::Format_ARGB32)};
    EXPECT_FALSE(ReadTrueColorIcon(other.file.data(), other.file.size(), images));
    EXPECT_TRUE(images.isEmpty());
  }
}

TEST(TrueColorIcon, AnIconOfAnotherKindIsStillLoadedByThePlugin)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("ICON")));
  QFile strings(dir.filePath(QStringLiteral("strings.txt")));
  ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
  strings.write("1\tOne\n");
  strings.close();
  const Bytes icon = MakeIcon({{3, 2, 24}});
  QFile file(dir.filePath(QStringLiteral("ICON/900.ico")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(reinterpret_cast<const char*>(icon.data()), static_cast<qint64>(icon.size()));
  file.close();

  HMODULE module = LoadResourceModuleW(reinterpret_cast<LPCWSTR>(dir.path().utf16()));
  ASSERT_NE(module, nullptr);
  HMODULE previous = SetResourceInstance(module);
  const QIcon loaded = LoadIconResource(900);
  // Put back before the checks, since a failed ASSERT leaves the test at once and later tests
  // would go on with this module. The module is freed only when it is no longer the current one.
  SetResourceInstance(previous);
  FreeResourceModule(module);

  const QList<QImage> expected = ReadByPlugin(icon);
  ASSERT_EQ(expected.size(), 1);
  ASSERT_FALSE(expected[0].isNull());
  ASSERT_FALSE(loaded.isNull());
  // The pixmap may come back in another format, and images of different formats do not compare
  // equal, so it is converted first.
  EXPECT_TRUE(loaded.pixmap(QSize(3, 2)).toImage().convertToFormat(expected[0].format()) == expected[0]);
}

}  // namespace
