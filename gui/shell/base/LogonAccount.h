// The program's logon accounts, stored machine-wide in HKLM Software\Tarvelo\Quarn\Users.
//
// Record Users\<name>: "Password" (REG_SZ) the Argon2id hash of the password, "Rights"
// (REG_DWORD) the rights mask, "ChangePassword" (REG_DWORD) 1 when the password must be
// changed at the next logon. The clear password is never stored and never kept: a new
// password is hashed when it is set. Names are key names: at most 24 characters, no '\',
// compared without regard to case.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <vector>

// Rights bits and logon levels.
constexpr DWORD LOGON_RIGHT_USER = 0x1;
constexpr DWORD LOGON_RIGHT_INSTALLER = 0x2;
constexpr DWORD LOGON_RIGHT_ADMINISTRATOR = 0x4;
constexpr DWORD LOGON_LEVEL_NONE = 0;
constexpr DWORD LOGON_LEVEL_USER = 1;
constexpr DWORD LOGON_LEVEL_INSTALLER = 2;

constexpr size_t kMaxAccountNameChars = 24;

class CLogonAccount {
public:
  // Why the last Save or DeleteLogonAccount failed.
  enum class Error { None, InvalidName, NameTaken, LastAdministrator, NoPassword, StoreFailed };

  // A new, empty account (not stored yet).
  CLogonAccount();

  // Reads the stored record of that name, found without regard to case; the record then
  // carries the name as stored. False (rights 0, no password, so it can never log on) when
  // the record is missing or unreadable.
  bool Load(std::u16string_view name);

  bool IsNew() const { return m_new; }
  bool IsModified() const { return m_modified; }
  bool MustChangePassword() const { return m_changePassword; }
  DWORD GetRights() const { return m_rights; }
  DWORD GetLevel() const { return m_level; }
  const std::u16string& GetName() const { return m_name; }
  bool HasPassword() const { return !m_passwordHash.empty(); }
  Error LastError() const { return m_error; }

  // False for a name that is not valid (IsValidAccountName). The same name marks nothing.
  bool SetName(std::u16string_view name);
  void SetRights(DWORD rights);
  // Hashes the password at once; false (and a Save that fails) when hashing fails.
  bool SetPassword(std::u16string_view password, bool mustChange);
  void SetMustChangePassword(bool mustChange);
  void SetLevel(DWORD level) { m_level = level; }
  // True only for the exact password.
  bool CheckPassword(std::u16string_view password) const;

  // Stores the account; false with LastError when it was not stored. A new or renamed
  // account whose name is taken is refused; a rename writes the new record before it
  // deletes the old one, and leaves the old record as it was when anything fails; taking
  // the administrator right from the last administrator is refused.
  bool Save();

  // Equal names (exactly), previous names, password hashes, flags and rights.
  bool operator==(const CLogonAccount& other) const;

private:
  friend bool DeleteLogonAccount(CLogonAccount& account);
  // The name of the account's stored record: the previous name while renamed.
  std::u16string StoredName() const;

  bool m_modified = false;
  bool m_renamed = false;
  bool m_new = true;
  bool m_changePassword = false;
  bool m_hashFailed = false;
  std::u16string m_name;
  std::u16string m_previousName;
  std::string m_passwordHash;
  DWORD m_rights = 0;
  DWORD m_level = LOGON_LEVEL_NONE;
  Error m_error = Error::None;
};

// At most kMaxAccountNameChars characters, not empty, no '\' and no control character.
bool IsValidAccountName(std::u16string_view name);

// Deletes the account's stored record. False (with the account's LastError) for an
// account without a name, for the last administrator, and when the store refuses.
bool DeleteLogonAccount(CLogonAccount& account);

// What reading the account list found.
enum class AccountStoreState { Accounts, NoAccounts, Unreadable };
// The names of the stored accounts, in the store's order.
AccountStoreState ListLogonAccounts(std::vector<std::u16string>& names);
// True when at least one account is stored.
bool HasLogonAccounts();
