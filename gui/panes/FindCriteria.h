// The criteria of a search of the readers' event logs or user databases, as the find
// sheet makes them and the find progress dialog passes them to the API's Search.
//
// Through the dialog launcher: DialogId::Find takes the start page in flags[0] and, in
// flags[1], a SearchCriteria* that receives the criteria when the sheet ends with OK;
// DialogId::FindProgress takes a const SearchCriteria* in flags[0].
#pragma once

#include "QuarnAPI.h"

#include "gui/shell/base/SearchCriteria.h"
#include "platform/com/Com.h"

#include <QString>

class QWidget;

namespace quarn::shell {
class IDialogLauncher;
}

namespace quarn::panes {

using quarn::shell::SearchCriteria;

// The card key of a search: "~" card type "~" facility code ("0" when empty) "~" card
// number "~".
QString CardKey(LONG cardType, const QString& facilityCode, const QString& cardNumber);

// The Range of an event-type choice (text ids 9050-9055); VT_EMPTY for all events.
CComVariant EventRange(UINT choiceTextId);
// The Range of a level choice (-1 all levels) of the users page; VT_EMPTY for all levels
// when a user is named.
CComVariant LevelRange(LONG level, bool userGiven);
// The whole days from the first to the last date: 00:00:00 and 23:59:59.
DATE StartOfDay(int year, int month, int day);
DATE EndOfDay(int year, int month, int day);

// Runs the find progress dialog with the criteria through the launcher; its result.
int RunFindProgress(quarn::shell::IDialogLauncher& launcher, QWidget* owner, const SearchCriteria& criteria);

}  // namespace quarn::panes
