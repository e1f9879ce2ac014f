/*
 * Turns the operator's choices in the find sheet into the values the API's Search takes: a text
 * key for a card, packed number ranges for events and levels, and the first and last second of a
 * day. The functions keep no state, and the criteria they fill reach the progress dialog by
 * address through the launcher.
 */
#include "FindCriteria.h"

#include "PaneTextIds.h"

#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QDate>
#include <QTime>

namespace quarn::panes {

QString CardKey(LONG cardType, const QString& facilityCode, const QString& cardNumber)
{
  // The two texts go in through one arg call, so a percent sign typed by the operator is not taken
  // for a placeholder.
  return QStringLiteral("~%1~%2~%3~")
      .arg(cardType)
      .arg(facilityCode.isEmpty() ? QStringLiteral("0") : facilityCode, cardNumber);
}

CComVariant EventRange(UINT choiceTextId)
{
  // The low byte holds the first code and the next byte the last: 0x3F00 runs from 0 to 63.
  switch (choiceTextId) {
  case text::kFindAccessDenied:
    return CComVariant(static_cast<LONG>(0x0101));  // access denied: code 1
  case text::kFindAccessGranted:
    return CComVariant(static_cast<LONG>(0));  // access granted: code 0
  case text::kFindSecurityEvents:
    return CComVariant(static_cast<LONG>(0x3F00));  // security: 0-63
  case text::kFindConfigurationEvents:
    return CComVariant(static_cast<LONG>(0x7F40));  // configuration: 64-127
  case text::kFindStatusEvents:
    return CComVariant(static_cast<LONG>(0xFF80));  // status: 128-255
  default:
    return CComVariant();
  }
}

CComVariant LevelRange(LONG level, bool userGiven)
{
  // The top byte is the last level and the byte below it the first, so level 5 alone gives
  // 0x05050000.
  if (level >= 0)
    return CComVariant(static_cast<LONG>((level << 24) | (level << 16)));
  if (userGiven)
    return CComVariant();
  return CComVariant(static_cast<LONG>(12 << 24));  // levels 0 to 12
}

DATE StartOfDay(int year, int month, int day)
{
  return DateTimeToDate(QDate(year, month, day), QTime(0, 0, 0));
}

DATE EndOfDay(int year, int month, int day)
{
  return DateTimeToDate(QDate(year, month, day), QTime(23, 59, 59));
}

int RunFindProgress(quarn::shell::IDialogLauncher& launcher, QWidget* owner, const SearchCriteria& criteria)
{
  quarn::shell::DialogRequest request;
  request.id = quarn::shell::DialogId::FindProgress;
  // Just the address travels, so the criteria must stay alive until Run returns.
  request.flags[0] = reinterpret_cast<std::intptr_t>(&criteria);
  return launcher.Run(owner, request);
}

}  // namespace quarn::panes
