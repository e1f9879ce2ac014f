/*
 * Binds the shared data to the caller's objects and fixes the form before any page can write a
 * card number.
 */
#include "RemoveUserData.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/UserInfo.h"

RemoveUserData::RemoveUserData(quarn::shell::AppContext& context, CUserInfo& records, bool allReaders)
  : context(context), records(records), allReaders(allReaders), single(records.cardNumber.empty())
{
}
