// What the file-system dialog and the configuration wizard's file-system pages share: the
// table of the readers' memory layouts, the progress a reader's layout change reports, and
// the backup file of a reader that is written before its layout is changed.
//
// Data safety: changing a layout erases the reader. When the users and parameters are to be
// kept, the reader is first saved into a backup file (an interchange file that the
// transfer-settings wizard can read back); when that fails, the reader is not touched. The
// file is removed once the change and the restore succeeded and kept, for the operator to
// restore from, when either failed.
#pragma once

#include "QuarnAPI.h"

#include "platform/xml/XmlDom.h"

#include "platform/base/Types.h"

#include <QList>
#include <QPixmap>
#include <QString>

#include <array>

class CProgressListViewCtrl;
class QStandardItemModel;

struct FileSystemLayout {
  int number;
  int users;
  int events;
  bool names;
  bool pinCodes;
  bool validPeriods;
  bool userGroups;
};

// Layouts 0 to 17, in number order.
const std::array<FileSystemLayout, 18>& FileSystemLayouts();
// The layouts with valid periods and user groups (the ones used with time schemes).
inline constexpr int kFirstTimeSchemeLayout = 16;
inline constexpr int kLastLayout = 17;
// Without a common layout to offer: 11 without time schemes, 16 with them.
inline constexpr int kDefaultLayout = 11;
// Unknown layout (a reader that could not tell).
inline constexpr int kUnknownLayout = 255;

// The combo-box text of a layout: "%02d - Users: %d, Events: %d " and, when it stores
// optional fields, the names of those fields (valid periods and user groups only with time
// schemes) in parentheses.
QString FileSystemEntryText(int number, bool timeSchemes);

// The reader's current layout ("FileSystem" property), -1 when it cannot be read.
int ReaderFileSystem(IProximityReader* reader);

// The images of the progress lists: the states (0 success, 1 failure, 4 reader).
QList<QPixmap> LoadReaderStateImages();
inline constexpr int kStateImageSuccess = 0;
inline constexpr int kStateImageFailure = 1;
inline constexpr int kStateImageReader = 4;

// Modes of a progress row.
inline constexpr int kRowModeNone = 1;
inline constexpr int kRowModeProgress = 2;
inline constexpr int kRowModeBusy = 3;

// Shows a progress report of a layout change (OnProcessInfo of ptSettingFileSystem) in the
// row: a started step sets the comment (column 1) and the bar's mode, a finished step fills
// the bar, a plain report sets its position.
void ShowFileSystemStep(CProgressListViewCtrl* list, QStandardItemModel* model, int row, ESubProcessType subType,
                        const VARIANT& info);

// The folder of the backup files, created when missing; it and the program's data folder
// above it are open to their owner only (0700). Empty when it cannot be made so.
QString FileSystemBackupFolder();
// Saves the reader (users, parameters, holidays) into a new backup file of the folder
// (0600), without the reader's access codes and with its users' PIN codes sealed; the file's path, or an empty string when the
// reader could not be saved (nothing is left).
QString BackUpReader(IProximityReader* reader);
// A backup holds each user's PIN code sealed under the machine key ("SealedPinCode" in the
// user's element); this opens them in a loaded document, for a restore, into "PinCode"
// elements the API's import takes. A PIN sealed on another machine is dropped.
void OpenSealedPinCodes(IXMLDOMNode* root);
// The users of a loaded backup whose sealed PIN code the machine key cannot open (sealed on
// another machine, or under a key made anew since): each by its name, else its card number,
// in the document's order. A restore brings them back without a PIN.
QStringList UsersWithSealedPinsThatStayShut(IXMLDOMNode* root);
// Removes a backup file that is no longer needed (nothing for an empty path).
void DropBackup(const QString& path);
// The text that tells where the kept backups are (empty when none was kept).
QString KeptBackupsText(const QStringList& paths);
