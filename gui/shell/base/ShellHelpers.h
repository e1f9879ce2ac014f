// Small helpers of the program's windows: counting the API's readers, the bold font,
// image lists from the language module's bitmaps, its dialog icons, and a file test with
// wildcards.
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"

#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QStyle>

#include <string_view>

class CNoteCtrl;
class QWidget;

// Filters of CountReaders; a reader counts when it passes every filter given.
constexpr DWORD CR_BOOTLOADER = 0x001;         // software mode boot loader only
constexpr DWORD CR_APPLICATION = 0x002;        // software mode application only
constexpr DWORD CR_LOGGEDON = 0x100;           // logged on only
constexpr DWORD CR_USERDATABASE = 0x200;       // with a user database
constexpr DWORD CR_EVENTDATABASE = 0x400;      // with an event database
constexpr DWORD CR_PARAMETERDATABASE = 0x800;  // with a parameter database

// The number of readers of the API's Readers that pass the filters; -1 without the API or
// when Readers fails.
LONG CountReaders(IApplication* api, DWORD flags);

// The program's time-scheme option: HKLM Software\Tarvelo\Quarn\Configuration
// "UseTimeSchemes" is set (card holders get user groups rather than day and night levels).
bool UseTimeSchemes();

// Gives the widget a bold copy of its font and returns that font.
QFont SetBoldFont(QWidget* widget);

// The image with every magenta (0xFF00FF) pixel transparent.
QPixmap MagentaKeyed(const QImage& image);

// Bitmap id of the language module with magenta transparent; a null pixmap when missing.
QPixmap LoadBitmapResource(UINT bitmapId);

// Cuts bitmap id of the language module into images width wide (and height high, -1: as
// wide) with magenta transparent, and appends them to list. False for a null list; a
// missing bitmap adds nothing.
bool LoadImageListBitmap(QList<QPixmap>* list, UINT bitmapId, int width, int height = -1);

// Icon id of the language module (ICON/<id>.ico, with one image for each size it holds); a
// null icon when the module lacks it or it cannot be read.
QIcon LoadIconResource(UINT iconId);

// The images of an icon file whose every image is a 32-bit bitmap, in the file's order, as
// Qt's ICO image plugin reads them; false (and no images) for any other icon, which that
// plugin reads instead. The program's own icons are all of this kind: reading them here
// spares the logon dialog the loading of the image plugins.
bool ReadTrueColorIcon(const uchar* data, size_t size, QList<QImage>& images);

// Dialog icon id of the language module at size x size for widget (at its screen's pixel
// ratio, so a larger image of the icon serves a high-density screen); the style's standard
// pixmap fallback when the module lacks it.
QPixmap DialogIconPixmap(const QWidget* widget, UINT iconId, QStyle::StandardPixmap fallback, int size = 48);

// The notes' image strip of the language module, 16-pixel images.
constexpr UINT kNoteBitmap = 211;
enum NoteImage { niQuestion = 0, niInformation = 1, niWarning = 2, niError = 3, niDone = 4 };

// A framed note with the note strip showing the warning image and a bold font, holding text
// and hidden until shown.
CNoteCtrl* MakeNoteCtrl(const QString& text, QWidget* parent);

// True when at least one file or folder matches the path; '*' and '?' in its last part
// match any characters and any one character.
bool FileExists(std::u16string_view path);

// The current local time as an automation date; 0 when it cannot be converted.
DATE CurrentLocalDate();
// An automation date (a local wall time) as a date and time (null for a date that cannot be converted), and
// back (0 for an invalid date and time); whole seconds.
QDateTime DateToDateTime(DATE date);
DATE DateTimeToDate(const QDateTime& time);
// A day and a wall time as an automation date (0 when either is invalid), whole seconds: the
// parts stand as given, where a QDateTime would move a time in a zone's gap.
DATE DateTimeToDate(QDate day, QTime time);
