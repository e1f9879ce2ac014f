#pragma once

class CUserInfo;

namespace quarn::shell {
class AppContext;
}

// Per holder and reader results of the job.
enum ERemoveUserResult {
  ruRemoved = 0,
  ruNoUserDatabase = 1,
  ruNotLoggedOn = 2,
  ruNotFound = 3,
  ruInstallerOnly = 4,
  ruFailed = 5,
  // A reader that did not answer its logon or refused the access code (none other entered):
  // userwizard::LogonResult.
};

struct RemoveUserData {
  RemoveUserData(quarn::shell::AppContext& context, CUserInfo& records, bool allReaders);

  quarn::shell::AppContext& context;
  // Borrowed from the caller. The first record's reader list receives the reader selection;
  // during the job every record collects its results (one per reader, code as tag) in its own.
  CUserInfo& records;
  const bool allReaders;
  const bool single;       // the first record had no card number
  bool repeat = false;     // another card: the single page empties its number
  bool noReaders = false;  // the last job had no reader to work on
};
