// The pages of the add-user wizard. They share one card holder record (AddUserData), owned
// by the wizard: the input pages fill it, the reader page lends it the reader selection,
// the progress page writes it to each selected reader and the finish page lists one
// result per reader.
//
// Flows (results of Back and Next are dialog ids): users go properties -> time zones ->
// readers without time schemes, properties -> time schemes -> valid period -> readers with
// them; masters go properties -> programming cards -> valid period (time schemes only) ->
// readers; programmers go properties -> programming cards -> readers.
#pragma once

#include "gui/shell/base/UserInfo.h"

#include <QString>

#include <string>

namespace quarn::shell {
class AppContext;
}

// Per-reader results of the add-user job.
enum EAddUserResult {
  auSuccess = 0,
  auNoUserDatabase = 1,
  auNotLoggedOn = 2,
  auNoProgrammingCards = 3,
  auFailed = 4,
  // A reader that did not answer its logon or refused the access code (none other entered):
  // userwizard::LogonResult.
};

struct AddUserData {
  AddUserData(quarn::shell::AppContext& context, bool edit) : context(context), edit(edit) {}

  quarn::shell::AppContext& context;
  const bool edit;
  // With the records of the same card on other readers after it. Its reader list carries
  // the reader selection from the reader page's Next to the progress page, then the job's
  // results (one record per reader, its code as tag).
  CUserInfo record;
  // The card the holder had when an edit started: a changed card replaces it on the readers.
  ECardType originalType = static_cast<ECardType>(0);
  std::u16string originalFacility;
  std::u16string originalNumber;

  // The caption of the pages: "Edit User" in edit mode, else the dialog's own.
  QString Caption(int dialogId) const;
  // The folder filter (a level or a user group) of the users folder selected in the reader
  // view, in add mode only; -1 otherwise.
  int FolderFilter() const;
};
