// The English language module holds every image the program loads by id, cut the way its
// users cut it: a missing bitmap or one with too few images leaves a dialog without its
// picture.
#include "ResourceText.h"
#include "ShellHelpers.h"

#include "platform/resources/ResourceModule.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPixmap>

namespace {

class LanguageImages : public ::testing::Test {
protected:
  void SetUp() override
  {
    const std::string folder = QUARN_LANG_0409_DIR;
    m_module = LoadResourceModuleW(std::u16string(folder.begin(), folder.end()).c_str());
    ASSERT_NE(m_module, nullptr);
    m_previous = SetResourceInstance(m_module);
  }
  void TearDown() override
  {
    SetResourceInstance(m_previous);
    if (m_module)
      FreeResourceModule(m_module);
  }
  HMODULE m_module = nullptr;
  HMODULE m_previous = nullptr;
};

TEST_F(LanguageImages, EveryBitmapTheProgramLoadsIsThereWithItsImages)
{
  const struct {
    UINT id;
    int width;  // of one image
    int height;
    int images;  // at least
    const char* use;
  } cases[] = {
      {200, 32, 32, 1, "About picture"},
      {201, 49, 49, 1, "add-user wizard header"},
      {202, 20, 20, 4, "add-account button: normal, pushed, focused, disabled"},
      {205, 32, 32, 15, "reader view, 32 pixels"},
      {206, 24, 24, 14, "reader view, 24 pixels"},
      {207, 16, 16, 16, "reader view, 16 pixels; reader rows, networks, caption bar"},
      {208, 16, 16, 15, "reader view, 16 pixels, second strip"},
      {210, 49, 49, 1, "configuration and network wizard header"},
      {211, 16, 16, 5, "notes: question, information, warning, error, done"},
      {212, 16, 16, 8, "parameter categories and the reset mark"},
      {213, 20, 20, 4, "remove-account button"},
      {214, 49, 49, 1, "remove-user wizard header"},
      {215, 16, 16, 2, "success and failure marks"},
      {216, 16, 16, 2, "status bar reader states"},
      {217, 16, 15, 16, "toolbar, disabled"},
      {218, 16, 15, 16, "toolbar, hot"},
      {219, 16, 15, 16, "toolbar and task images"},
      {220, 49, 49, 1, "transfer wizard header"},
      {221, 49, 49, 1, "firmware wizard header"},
      {223, 16, 16, 3, "logon accounts by level"},
      {224, 16, 16, 6, "card holders and their faded forms"},
      {226, 164, 314, 1, "network wizard watermark"},
      {227, 164, 314, 1, "configuration and transfer wizard watermark"},
      {228, 164, 314, 1, "firmware wizard watermark"},
      {229, 164, 314, 1, "user wizards watermark"},
      {250, 48, 48, 1, "access-code dialog icon"},
      {309, 48, 48, 1, "parameters pane icon"},
      {322, 48, 48, 14, "reader view, 48 pixels"},
      {328, 16, 16, 3, "holidays: past, running, ahead"},
      {346, 16, 16, 3, "card holder overlays"},
      {347, 16, 16, 8, "event kinds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.use);
    const QPixmap strip = LoadBitmapResource(c.id);
    ASSERT_FALSE(strip.isNull());
    EXPECT_GE(strip.height(), c.height);
    QList<QPixmap> images;
    ASSERT_TRUE(LoadImageListBitmap(&images, c.id, c.width, c.height));
    EXPECT_GE(images.size(), c.images);
  }
}

TEST_F(LanguageImages, NoteImagesAreDistinctAndKeyed)
{
  // The notes pick their image by index; a strip with the images out of order or unkeyed
  // shows the wrong sign or a magenta square.
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kNoteBitmap, 16);
  ASSERT_GE(images.size(), niDone + 1);
  for (int i = 0; i <= niDone; ++i) {
    const QImage image = images[i].toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << i;  // the corner is background
    for (int j = 0; j < i; ++j)
      EXPECT_NE(image, images[j].toImage()) << i << " " << j;
  }
}

}  // namespace
