/*
 * Keeps logon accounts as one registry key per name under the users key. A CLogonAccount is an
 * in-memory copy: Load fills it, the setters change only the copy and mark it modified, and Save
 * writes it back, moving the record when the name changed. StoredName links the copy to its record
 * while a rename is pending, and both Save and DeleteLogonAccount go by it. The checks on the last
 * administrator read the store afresh through ListLogonAccounts and Load, not the copy being
 * edited.
 */
#include "LogonAccount.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "platform/secrets/Secrets.h"

namespace {

constexpr DWORD kMaxHashChars = 256;

std::u16string UserKey(std::u16string_view name)
{
  return quarn::settings::KeyPath(quarn::settings::kUsersKey, name);
}

bool KeyExists(std::u16string_view name)
{
  CRegistry key;
  return key.Open(HKEY_LOCAL_MACHINE, UserKey(name).c_str()) == ERROR_SUCCESS;
}

// The stored accounts other than `except` that hold the administrator right.
int OtherAdministrators(std::u16string_view except)
{
  std::vector<std::u16string> names;
  if (ListLogonAccounts(names) == AccountStoreState::Unreadable)
    return -1;
  int count = 0;
  for (const auto& name : names) {
    // The account about to change is left out of the count, also when its name differs only in
    // case.
    if (quarn::platform::EqualsNoCase(name, except))
      continue;
    CLogonAccount other;
    if (other.Load(name) && (other.GetRights() & LOGON_RIGHT_ADMINISTRATOR))
      ++count;
  }
  return count;
}

// Asks the record and not the caller's object, whose rights may already have been changed by
// SetRights.
bool StoredAsAdministrator(std::u16string_view name)
{
  CLogonAccount stored;
  return stored.Load(name) && (stored.GetRights() & LOGON_RIGHT_ADMINISTRATOR);
}

}  // namespace

bool IsValidAccountName(std::u16string_view name)
{
  if (name.empty() || name.size() > kMaxAccountNameChars)
    return false;
  // A backslash separates registry subkeys, so a name holding one would address a key deeper than
  // the account's own.
  for (char16_t c : name)
    if (c == u'\\' || c < 0x20 || c == 0x7F)
      return false;
  return true;
}

CLogonAccount::CLogonAccount() = default;

bool CLogonAccount::Load(std::u16string_view name)
{
  *this = CLogonAccount();
  // Set even when the load fails below: the object then stands for a record of that name, with
  // rights 0 and no hash.
  m_new = false;
  m_name = name;
  CRegistry key;
  if (!IsValidAccountName(name) || key.Open(HKEY_LOCAL_MACHINE, UserKey(name).c_str()) != ERROR_SUCCESS)
    return false;
  char16_t hash[kMaxHashChars] = {};
  DWORD rights = 0;
  DWORD change = 0;
  // Password and Rights are both required. The members are filled only after both were read, so a
  // failure here leaves no half-loaded account.
  if (key.QueryString(u"Password", hash, kMaxHashChars) != ERROR_SUCCESS ||
      key.QueryDWORD(u"Rights", rights) != ERROR_SUCCESS)
    return false;
  // ChangePassword is optional, and a record without it asks for no change.
  if (key.QueryDWORD(u"ChangePassword", change) != ERROR_SUCCESS)
    change = 0;
  m_passwordHash = quarn::platform::Utf16ToUtf8(hash);
  m_rights = rights;
  m_changePassword = change != 0;
  // Names are found without regard to case: the record carries the name as stored, so that
  // "clerk" typed at logon is the same account as "Clerk" everywhere after.
  std::vector<std::u16string> names;
  ListLogonAccounts(names);
  for (const auto& stored : names)
    if (quarn::platform::EqualsNoCase(stored, name)) {
      m_name = stored;
      break;
    }
  return true;
}

bool CLogonAccount::SetName(std::u16string_view name)
{
  if (!IsValidAccountName(name))
    return false;
  if (name == m_name)
    return true;
  // Only the first rename notes the old name: from "Clerk" to "Anna" to "Berta", m_previousName
  // stays "Clerk", the record that Save must remove.
  if (!m_renamed)
    m_previousName = m_name.empty() ? std::u16string(name) : m_name;
  m_name = name;
  m_modified = true;
  m_renamed = true;
  return true;
}

void CLogonAccount::SetRights(DWORD rights)
{
  m_rights = rights;
  m_modified = true;
}

bool CLogonAccount::SetPassword(std::u16string_view password, bool mustChange)
{
  m_modified = true;
  m_changePassword = mustChange;
  // When hashing fails the earlier hash stays in memory, but m_hashFailed makes Save refuse until
  // a later SetPassword succeeds, so the old password is not stored as if it were the new one.
  auto hash = quarn::platform::HashPassword(password);
  m_hashFailed = !hash;
  if (hash)
    m_passwordHash = std::move(*hash);
  return !m_hashFailed;
}

void CLogonAccount::SetMustChangePassword(bool mustChange)
{
  m_changePassword = mustChange;
  m_modified = true;
}

bool CLogonAccount::CheckPassword(std::u16string_view password) const
{
  // Without a hash no password matches, not even an empty one, which shuts out an account whose
  // Load failed.
  return !m_passwordHash.empty() && quarn::platform::VerifyPassword(m_passwordHash, password);
}

std::u16string CLogonAccount::StoredName() const
{
  // A new account has no record yet, so its current name is used even after several SetName calls.
  return m_renamed && !m_new ? m_previousName : m_name;
}

bool CLogonAccount::Save()
{
  m_error = Error::None;
  if (!m_modified)
    return true;
  if (!IsValidAccountName(m_name)) {
    m_error = Error::InvalidName;
    return false;
  }
  if (m_hashFailed || m_passwordHash.empty()) {
    m_error = Error::NoPassword;
    return false;
  }
  const std::u16string stored = StoredName();
  // A change of case only keeps the record where it is.
  const bool moves = m_new || !quarn::platform::EqualsNoCase(stored, m_name);
  // A record that stays in place finds its own key here, so the test applies only to new accounts
  // and real moves.
  if (moves && KeyExists(m_name)) {
    m_error = Error::NameTaken;
    return false;
  }
  // Only taking the right away matters: the record must hold it now, the new rights must lack it,
  // and no other account may have it.
  if (!m_new && !(m_rights & LOGON_RIGHT_ADMINISTRATOR) && StoredAsAdministrator(stored) &&
      OtherAdministrators(stored) == 0) {
    m_error = Error::LastAdministrator;
    return false;
  }

  CRegistry users;
  if (users.Open(HKEY_LOCAL_MACHINE, quarn::settings::kUsersKey, CRegistry::OpenCreate | CRegistry::OpenSharedKey) !=
      ERROR_SUCCESS) {
    m_error = Error::StoreFailed;
    return false;
  }
  // When only the case changed, the existing key is written under its stored spelling.
  const std::u16string target = moves ? m_name : stored;
  bool written = false;
  {
    // The inner block ends the record object's life before either DeleteKey below can remove a
    // key.
    CRegistry record;
    written = record.Open(users, target.c_str(), CRegistry::OpenCreate | CRegistry::OpenSharedKey) == ERROR_SUCCESS &&
              record.SetString(u"Password", quarn::platform::Utf8ToUtf16(m_passwordHash).c_str()) == ERROR_SUCCESS &&
              record.SetDWORD(u"Rights", m_rights) == ERROR_SUCCESS &&
              record.SetDWORD(u"ChangePassword", m_changePassword ? 1 : 0) == ERROR_SUCCESS;
  }
  // The old record goes only once the new one is complete; if it cannot go, the new one
  // goes again so that one record stays.
  if (written && moves && !m_new && users.DeleteKey(stored.c_str()) != ERROR_SUCCESS)
    written = false;
  if (!written) {
    // Only a moving save may clean up its target; otherwise the target is the account's existing
    // record, and deleting it would lose the account.
    if (moves)
      users.DeleteKey(target.c_str());
    m_error = Error::StoreFailed;
    return false;
  }
  // From here the object counts as stored under m_name, so a further Save returns at once until a
  // setter marks it again.
  m_modified = m_renamed = m_new = false;
  m_previousName.clear();
  return true;
}

bool CLogonAccount::operator==(const CLogonAccount& other) const
{
  // Level, last error and the new and modified marks do not count, so an account can equal its
  // stored copy. "Clerk" and "clerk" differ here, unlike in the store.
  return m_name == other.m_name && m_previousName == other.m_previousName && m_passwordHash == other.m_passwordHash &&
         m_renamed == other.m_renamed && m_changePassword == other.m_changePassword && m_rights == other.m_rights;
}

bool DeleteLogonAccount(CLogonAccount& account)
{
  account.m_error = CLogonAccount::Error::None;
  // With a rename pending, this is the record under the previous name, not the name the object
  // shows.
  const std::u16string stored = account.StoredName();
  if (stored.empty() || account.m_new) {
    account.m_error = CLogonAccount::Error::InvalidName;
    return false;
  }
  if (StoredAsAdministrator(stored) && OtherAdministrators(stored) == 0) {
    account.m_error = CLogonAccount::Error::LastAdministrator;
    return false;
  }
  CRegistry users;
  if (users.Open(HKEY_LOCAL_MACHINE, quarn::settings::kUsersKey) != ERROR_SUCCESS ||
      users.DeleteKey(stored.c_str()) != ERROR_SUCCESS) {
    account.m_error = CLogonAccount::Error::StoreFailed;
    return false;
  }
  return true;
}

AccountStoreState ListLogonAccounts(std::vector<std::u16string>& names)
{
  names.clear();
  CRegistry users;
  const LONG opened = users.Open(HKEY_LOCAL_MACHINE, quarn::settings::kUsersKey);
  // A missing users key means that no account was ever stored or the key is gone, which is kept
  // apart from a store that cannot be read.
  if (opened == ERROR_FILE_NOT_FOUND)
    return AccountStoreState::NoAccounts;
  if (opened != ERROR_SUCCESS)
    return AccountStoreState::Unreadable;
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    // Reset on each pass because EnumKey replaces it with the length of the name it returned.
    DWORD size = 256;
    const LONG rc = users.EnumKey(index, name, &size);
    if (rc == ERROR_NO_MORE_ITEMS)
      break;
    if (rc != ERROR_SUCCESS) {
      // A partial list is dropped, so a caller cannot take it for the whole.
      names.clear();
      return AccountStoreState::Unreadable;
    }
    names.emplace_back(name, size);
  }
  return names.empty() ? AccountStoreState::NoAccounts : AccountStoreState::Accounts;
}

bool HasLogonAccounts()
{
  std::vector<std::u16string> names;
  return ListLogonAccounts(names) == AccountStoreState::Accounts;
}
