// Text ids of the users pane, its commands and find (language module).
#pragma once

#include "platform/base/Types.h"

namespace quarn::panes::texts {

// The shell's list in TextIds.h holds this id under the same name, so a renumbering has to change
// both.
constexpr UINT kNormalUsers = 165;          // "~gen_itm_normalusers~" (166, 167 follow)
// First of 16 ids in a row: type 0 is 3000 and type 15 is 3015, so this range must stay unbroken.
constexpr UINT kCardTypeBase = 3000;        // card types 0-15
constexpr UINT kNoUsersFound = 4009;
constexpr UINT kRemoveUserQuestion = 4010;
constexpr UINT kRetrievingUsers = 4013;
constexpr UINT kNoUserDatabase = 4020;
constexpr UINT kNotAuthorized = 4022;
constexpr UINT kCopyingUsers = 4023;
constexpr UINT kRemovingUsers = 4024;
constexpr UINT kFailedToCollectAll = 4025;
constexpr UINT kResetPinQuestion = 4028;
constexpr UINT kNoUsersInGroup = 4032;
constexpr UINT kNoUsersInLevel = 4036;
// Counted like the card types: level 2 is 5002, level 15 is 5015.
constexpr UINT kLevelBase = 5000;           // levels 0-15
constexpr UINT kUnknown = 7011;
constexpr UINT kUserFiles = 7013;           // file-dialog filter
constexpr UINT kOther = 7029;
// The column ids have gaps and don't follow UsersColumn: column 0 is 7030, column 1 is 7032, and
// column 5 is 7042 while column 6 is 7038. A heading therefore has to be picked by name, not
// computed from the column number.
constexpr UINT kColName = 7030;
constexpr UINT kColCardNumber = 7032;
constexpr UINT kColFacilityCode = 7033;
constexpr UINT kColCardType = 7034;
constexpr UINT kColLevel = 7035;
constexpr UINT kColReaders = 7037;
constexpr UINT kColValidPeriod = 7038;
constexpr UINT kTo = 7039;
constexpr UINT kAlways = 7040;
constexpr UINT kColTimeScheme = 7042;
constexpr UINT kFindAllEventsOfUser = 7049;
constexpr UINT kNumberOfUsers = 7054;
constexpr UINT kMoveTo = 7065;
constexpr UINT kMoveToLevel = 7066;
constexpr UINT kRemoveNotOnUserLevel = 8369;
constexpr UINT kRemoveUnknownError = 8370;
constexpr UINT kCannotSaveUsers = 8404;
constexpr UINT kUsersNotRead = 13103;
constexpr UINT kNumberOfUsersOne = 13104;
constexpr UINT kNotMovedNotAuthorized = 13400;
// From here on the list is no longer in numeric order, so look for a number in the whole list
// before adding one.
constexpr UINT kCountNotRead = 13113;
constexpr UINT kMenuCut = 9750;
constexpr UINT kMenuCopy = 9751;
constexpr UINT kMenuPaste = 9752;
constexpr UINT kMenuPrint = 9753;
constexpr UINT kMenuRefresh = 9754;
constexpr UINT kMenuGroups = 9755;
constexpr UINT kMenuAddUser = 9760;
constexpr UINT kMenuRemoveUser = 9761;
constexpr UINT kMenuClearUserDatabase = 9762;
constexpr UINT kTaskHeader = 11009;
constexpr UINT kTaskEdit = 11010;
constexpr UINT kTaskResetPin = 11011;
constexpr UINT kTaskSearch = 11012;
constexpr UINT kTaskExport = 11013;
constexpr UINT kTaskAdd = 11029;
constexpr UINT kTaskRemove = 11030;
constexpr UINT kReady = 57345;

}  // namespace quarn::panes::texts
