/*
 * Small helpers for the shell's windows: counting readers by what they offer, turning module
 * resources into pixmaps and icons, looking for files, and converting between DATE and Qt's date
 * types. The image loaders build on each other: bitmaps pass through MagentaKeyed, and icons go
 * through ReadTrueColorIcon first and through Qt's ICO reader when that declines. Failures come
 * back as plain values, such as -1, a null image or a 0 date, so callers test the result.
 */
#include "ShellHelpers.h"

#include "ResourceText.h"

#include "gui/controls/NoteCtrl.h"
#include "gui/controls/SettingsKeys.h"

#include "api/objects/ForEachItem.h"

#include "platform/base/Text.h"
#include "platform/com/OleAuto.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QStyle>
#include <QWidget>

#include <filesystem>

namespace {

// Whether text matches a pattern of '*' (any characters) and '?' (any one character).
bool WildcardMatch(std::u16string_view pattern, std::u16string_view text)
{
  // star is the place of the last '*' met in the pattern, resume the place in the text up to which
  // that '*' has swallowed characters.
  size_t p = 0, t = 0, star = std::u16string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = t;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last '*' takes one character more and the rest of the pattern is tried
      // again. With "*.xml" and "a.xml.xml" the first ".xml" uses up the pattern too early, so the
      // match restarts until the second ".xml" ends both.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // A '*' left at the end may stand for nothing: "ab*" matches "ab".
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  return p == pattern.size();
}

// Only S_OK with an object counts; another success code or a null object means that the reader
// lacks it.
template <class I, class Getter>
bool HasObject(IProximityReader* reader, Getter getter)
{
  CComPtr<I> object;
  return (reader->*getter)(&object) == S_OK && object;
}

}  // namespace

// Counts the readers that meet every condition set in flags; with no flags each reader counts. -1
// means that the readers could not be asked for, 0 that there is no collection or none fits.
LONG CountReaders(IApplication* api, DWORD flags)
{
  CComPtr<ICollection> readers;
  if (!api || FAILED(api->get_Readers(&readers)))
    return -1;
  if (!readers)
    return 0;
  LONG count = 0;
  quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
    if (flags & (CR_BOOTLOADER | CR_APPLICATION)) {
      // The call's result is not looked at: a mode that was not filled in stays smUnknown and fits
      // neither flag. Both mode flags together let no reader through, as a reader has one mode.
      ESoftwareMode mode = smUnknown;
      reader->get_SoftwareMode(&mode);
      if ((flags & CR_BOOTLOADER) && mode != smBootloader)
        return;
      if ((flags & CR_APPLICATION) && mode != smApplication)
        return;
    }
    if (flags & CR_LOGGEDON) {
      VARIANT_BOOL loggedOn = VARIANT_FALSE;
      if (FAILED(reader->get_IsLoggedOn(&loggedOn)) || loggedOn != VARIANT_TRUE)
        return;
    }
    if ((flags & CR_USERDATABASE) && !HasObject<IUserDatabase>(reader, &IProximityReader::get_UserDatabase))
      return;
    if ((flags & CR_EVENTDATABASE) && !HasObject<IEventDatabase>(reader, &IProximityReader::get_EventDatabase))
      return;
    if ((flags & CR_PARAMETERDATABASE) &&
        !HasObject<IParameterDatabase>(reader, &IProximityReader::get_ParameterDatabase))
      return;
    ++count;
  });
  return count;
}

QFont SetBoldFont(QWidget* widget)
{
  if (!widget)
    return QFont();
  QFont font = widget->font();
  font.setWeight(QFont::Bold);
  widget->setFont(font);
  return font;
}

QPixmap MagentaKeyed(const QImage& image)
{
  // The 32-bit format makes each pixel one QRgb, which the cast of the scan line below relies on.
  // The test leaves alpha out, so 0xFFFF00FF is taken as magenta and becomes 0, fully transparent.
  QImage keyed = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < keyed.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
    for (int x = 0; x < keyed.width(); ++x)
      if ((line[x] & 0x00FFFFFF) == 0x00FF00FF)
        line[x] = 0;
  }
  return QPixmap::fromImage(keyed);
}

bool UseTimeSchemes()
{
  // Stays 0 when the key cannot be opened, so the answer is then false.
  DWORD use = 0;
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey) == ERROR_SUCCESS)
    key.QueryDWORD(u"UseTimeSchemes", use);
  return use != 0;
}

QPixmap LoadBitmapResource(UINT bitmapId)
{
  HMODULE module = GetResourceInstance();
  HRSRC resource = module ? FindResourceW(module, MAKEINTRESOURCEW(bitmapId), RT_BITMAP) : nullptr;
  const void* data = resource ? LockResource(LoadResource(module, resource)) : nullptr;
  QImage image;
  if (!data || !image.loadFromData(static_cast<const uchar*>(data), static_cast<int>(SizeofResource(module, resource))))
    return {};
  return MagentaKeyed(image);
}

// Takes an icon only when each of its images is an uncompressed 32-bit bitmap that passes the
// checks. One that fails makes the whole result false and leaves images empty, since the images
// are gathered in read and handed over at the end.
bool ReadTrueColorIcon(const uchar* data, size_t size, QList<QImage>& images)
{
  images.clear();
  // Little-endian reads without a bounds check, so the size must be tested before each use: the
  // bytes 28 00 00 00 (hex) give 40.
  auto word = [data](size_t at) { return static_cast<quint32>(data[at] | data[at + 1] << 8); };
  auto dword = [&word](size_t at) { return word(at) | word(at + 2) << 16; };
  // The directory: reserved 0, type 1 (icon), the count, then 16 bytes for each image.
  if (!data || size < 6 || word(0) != 0 || word(2) != 1)
    return false;
  const size_t count = word(4);
  // Makes sure the whole directory is there before its entries are read; two images need 6 + 32 =
  // 38 bytes.
  if (count == 0 || size < 6 + 16 * count)
    return false;
  QList<QImage> read;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    const size_t at = dword(entry + 12);
    // A BITMAPINFOHEADER of a bottom-up, uncompressed 32-bit bitmap twice the image's height:
    // its colour rows, then the rows of its mask, which the alpha channel makes redundant
    // (the plugin ignores it too).
    constexpr size_t kHeader = 40;
    // The order matters: at > size comes first because size - at would wrap around, and the 40
    // header bytes must be there before their fields are read.
    if (at > size || size - at < kHeader || dword(at) != kHeader || word(at + 12) != 1 || word(at + 14) != 32 ||
        dword(at + 16) != 0)
      return false;
    const auto width = static_cast<qint32>(dword(at + 4));
    const auto doubled = static_cast<qint32>(dword(at + 8));
    if (width < 1 || width > 256 || doubled < 2 || doubled > 512 || doubled % 2 != 0)
      return false;
    const int height = doubled / 2;
    // The directory's size of the image (0 for 256) must agree with the bitmap's.
    const int listedWidth = data[entry] ? data[entry] : 256;
    const int listedHeight = data[entry + 1] ? data[entry + 1] : 256;
    if (listedWidth != width || listedHeight != height)
      return false;
    const size_t stride = static_cast<size_t>(width) * 4;
    // Mask rows hold one bit a pixel and are padded to 4 bytes: a width of 48 gives (48 + 31) / 32
    // = 2 units, 8 bytes.
    const size_t maskStride = (static_cast<size_t>(width) + 31) / 32 * 4;
    // Colour and mask rows must both fit behind the header. A 32 x 32 image takes 128 + 4 bytes a
    // row, so 4224 bytes in all.
    if ((size - at - kHeader) / (stride + maskStride) < static_cast<size_t>(height))
      return false;
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
      return false;
    const uchar* rows = data + at + kHeader;
    for (int y = 0; y < height; ++y) {
      const uchar* pixel = rows + static_cast<size_t>(height - 1 - y) * stride;
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x, pixel += 4)
        line[x] = qRgba(pixel[2], pixel[1], pixel[0], pixel[3]);
    }
    read.append(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
  images = std::move(read);
  return true;
}

QIcon LoadIconResource(UINT iconId)
{
  HMODULE module = GetResourceInstance();
  HRSRC resource = module ? FindResourceW(module, MAKEINTRESOURCEW(iconId), RT_ICON) : nullptr;
  const void* data = resource ? LockResource(LoadResource(module, resource)) : nullptr;
  if (!data)
    return {};
  const size_t size = SizeofResource(module, resource);
  QIcon icon;
  // One image for each size; QIcon picks the best one for the size and pixel ratio asked.
  if (QList<QImage> images; ReadTrueColorIcon(static_cast<const uchar*>(data), size, images)) {
    for (const QImage& image : images)
      icon.addPixmap(QPixmap::fromImage(image));
    return icon;
  }
  // fromRawData copies nothing; the bytes stay in the module's resource, which must stay loaded
  // while the reader works.
  QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), static_cast<int>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  // Only the ICO plugin is loaded: with detection on, the reader would load every image
  // plugin listed before it to ask whether it reads "ico" (none does, and the ICO plugin
  // takes the format without looking at the bytes, so the outcome is the same).
  reader.setAutoDetectImageFormat(false);
  const int count = reader.imageCount();
  // An image that does not decode is passed over, and a failed jump ends the loop. When none
  // decodes the icon is null, which DialogIconPixmap answers with its fallback.
  for (int i = 0; i < count && reader.jumpToImage(i); ++i)
    if (const QImage image = reader.read(); !image.isNull())
      icon.addPixmap(QPixmap::fromImage(image));
  return icon;
}

QPixmap DialogIconPixmap(const QWidget* widget, UINT iconId, QStyle::StandardPixmap fallback, int size)
{
  // size is in logical pixels: 32 at a ratio of 2 asks for 64 x 64 device pixels.
  const qreal ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
  const QIcon icon = LoadIconResource(iconId);
  if (!icon.isNull())
    return icon.pixmap(QSize(size, size), ratio);
  const QStyle* style = widget ? widget->style() : QApplication::style();
  return style->standardIcon(fallback, nullptr, widget).pixmap(QSize(size, size), ratio);
}

// Cuts the bitmap into images from left to right and appends them to the list. False is returned
// only for a null list; a bitmap that cannot be loaded gives true and adds nothing.
bool LoadImageListBitmap(QList<QPixmap>* list, UINT bitmapId, int width, int height)
{
  if (!list)
    return false;
  const QPixmap strip = LoadBitmapResource(bitmapId);
  if (strip.isNull())
    return true;
  // A negative height asks for square images.
  if (height < 0)
    height = width;
  // A width of 0 would keep the loop below from ever moving on.
  if (width <= 0 || height <= 0)
    return true;
  // Only whole images are taken: a strip 70 wide cut at 16 gives four, at 0, 16, 32 and 48, and
  // the last 6 columns are left out.
  for (int x = 0; x + width <= strip.width(); x += width)
    list->append(strip.copy(x, 0, width, std::min(height, strip.height())));
  return true;
}

// Tells whether the path exists or, when its last part holds '*' or '?', whether an entry of its
// folder matches. Wildcards in the folder part are not expanded, and a folder counts as a file
// does.
bool FileExists(std::u16string_view path)
{
  namespace fs = std::filesystem;
  const size_t slash = path.rfind(u'/');
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  std::error_code ec;
  if (name.find_first_of(u"*?") == std::u16string_view::npos)
    return !path.empty() && fs::exists(fs::path(quarn::platform::Utf16ToUtf8(path)), ec);
  const fs::path folder = slash == std::u16string_view::npos
                              ? fs::path(".")
                              : fs::path(quarn::platform::Utf16ToUtf8(path.substr(0, slash + 1)));
  // A folder that cannot be opened or read further sets ec, which ends the search with false
  // instead of an exception.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (WildcardMatch(name, quarn::platform::Utf8ToUtf16(it->path().filename().string())))
      return true;
  return false;
}

CNoteCtrl* MakeNoteCtrl(const QString& text, QWidget* parent)
{
  auto* note = new CNoteCtrl(parent);
  note->SetImageList(LoadBitmapResource(kNoteBitmap));
  note->SetImage(niWarning);
  QFont bold = note->font();
  bold.setBold(true);
  note->setFont(bold);
  note->SetBorder(true);
  note->SetText(text, false);
  return note;
}

// 0 stands for a failed conversion here and in DateTimeToDate, though as a DATE it is also
// midnight of 30 December 1899.
DATE CurrentLocalDate()
{
  SYSTEMTIME now{};
  GetLocalTime(&now);
  DATE date = 0;
  return SystemTimeToVariantTime(&now, &date) ? date : 0;
}

// Takes the DATE's fields over as local time: 1.5 becomes 31 December 1899, 12:00. A value that
// cannot be converted gives an invalid QDateTime.
QDateTime DateToDateTime(DATE date)
{
  SYSTEMTIME time{};
  if (!VariantTimeToSystemTime(date, &time))
    return {};
  return QDateTime(QDate(time.wYear, time.wMonth, time.wDay), QTime(time.wHour, time.wMinute, time.wSecond));
}

DATE DateTimeToDate(const QDateTime& time)
{
  return time.isValid() ? DateTimeToDate(time.date(), time.time()) : 0;
}

DATE DateTimeToDate(QDate day, QTime time)
{
  // A negative year must be stopped here, as the cast to WORD would turn -1 into 65535.
  if (!day.isValid() || !time.isValid() || day.year() < 0)
    return 0;
  SYSTEMTIME value{};
  value.wYear = static_cast<WORD>(day.year());
  value.wMonth = static_cast<WORD>(day.month());
  value.wDay = static_cast<WORD>(day.day());
  value.wHour = static_cast<WORD>(time.hour());
  value.wMinute = static_cast<WORD>(time.minute());
  // Milliseconds are not passed on, so 12:00:00.750 is stored as 12:00:00.
  value.wSecond = static_cast<WORD>(time.second());
  DATE result = 0;
  return SystemTimeToVariantTime(&value, &result) ? result : 0;
}
