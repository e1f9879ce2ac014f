// What the add-user and remove-user wizards share: the level groups of card holders, the
// reader-logon context of the program's account, the start and end pages' heading, the
// result icons, and the readers' result records.
#pragma once

#include "WizPageBase.h"

#include "gui/shell/base/ReaderLogon.h"

#include "QuarnAPI.h"

#include <QIcon>
#include <QString>

#include <memory>
#include <vector>

class CPropertySheetEx;
class CReaderInfo;
class CUserInfo;
class QLabel;
class QStandardItemModel;
class QTreeView;
class QWidget;

namespace quarn::shell {
class AppContext;
}

namespace userwizard {

// Programming cards (masters): 5, 7, 8, 9, 10.
bool IsMasterLevel(LONG level);
// Programming pads (programmers): 6, 11, 12.
bool IsProgrammerLevel(LONG level);
// Masters and programmers: 5 to 12.
inline bool IsCardLevel(LONG level)
{
  return level >= 5 && level <= 12;
}
// The image of a holder's level in the users' images (bitmap 224): 0 users, 1 masters,
// 2 programmers.
int LevelImage(LONG level);
// Levels that only an installer may give, change or remove: the keypad and installer
// programmers.
inline bool IsInstallerOnlyLevel(LONG level)
{
  return level == ulKeypadProgrammer || level == ulInstallerProgrammer;
}
// The rule of every road that removes cards: an account at user level removes no card of a
// level only an installer may remove (the remove-user wizard, the clear of a user database).
inline bool MayRemoveCardOfLevel(bool atUserLevel, LONG level)
{
  return !atUserLevel || !IsInstallerOnlyLevel(level);
}
// The logged-on account works at user level.
bool AtUserLevel(const quarn::shell::AppContext& context);

// Logging readers on for a wizard's job: the account's level, the clock option, the
// program's launcher (the reader logon dialog) over owner.
ReaderLogonContext LogonContext(const quarn::shell::AppContext& context, QWidget* owner);

// The result codes the wizards' jobs give a reader whose logon failed for a cause of its
// own, beside each wizard's codes (all below them): the reader did not answer, refused the
// access code, answered the logon with an error, or was busy with another command.
enum ELogonResult : LONG {
  lrNoAnswer = 100,
  lrCodeRefused = 101,
  lrFailed = 102,
  lrBusy = 103,
};
// The result code of a reader the logon left unusable, or that could not be asked for its
// database (why is not None): one of those, or the wizard's own code for a reader that is not
// logged on.
LONG LogonResult(ReaderFailure why, LONG notLoggedOn);
// The finish page's text of a code LogonResult gave of its own; 0 for any other code.
UINT LogonResultText(LONG code);

// The bold heading of a start or end page (12-point "Verdana Bold").
QLabel* MakeHeading(const QString& text, QWidget* parent);
// A read-only list of whole rows over the model.
QTreeView* MakeList(const char* name, QStandardItemModel* model, QWidget* parent);

// The wizards' header image and watermark from the language module's bitmaps (none when
// the module has no such bitmap).
void SetWizardBitmaps(CPropertySheetEx& sheet, UINT headerBitmap, UINT watermarkBitmap);

// The size of the user wizards: their pages are made only when first shown, so the sheet
// starts at the size the largest of them takes.
void SetWizardSize(CPropertySheetEx& sheet);

// Result icons of the end pages (bitmap 215: 0 success, 1 failure; the style's icons when
// the language module has no bitmap).
QIcon ResultIcon(bool success);

// The reader of an API user's database; null when it cannot be had.
CComPtr<IProximityReader> ReaderOf(IUser* user);
// The API users of the records.
std::vector<CComPtr<IUser>> UsersOf(const CUserInfo& records);
// The serial numbers of the readers that hold the users (any thread: reader commands).
std::vector<LONG> HolderSerialNumbers(const std::vector<CComPtr<IUser>>& users);

// Appends a result for the reader to list: a copy of its record (without the records after
// it) with the code as tag. A reader whose serial number is in the list already is not added
// again.
void AppendResult(std::unique_ptr<CReaderInfo>& list, const CReaderInfo& reader, LONG code);
void AppendResult(std::shared_ptr<CReaderInfo>& list, const CReaderInfo& reader, LONG code);

}  // namespace userwizard

// The start page of the user wizards: no header, the heading (control headingId of the
// dialog) and an introduction; Next only.
class CPageUserStart : public CWizPageBase {
  Q_OBJECT
public:
  CPageUserStart(int dialogId, UINT headingId, const QString& caption);
  int OnSetActive() override;

protected:
  void OnInitPage() override;

private:
  UINT m_headingId;
};
