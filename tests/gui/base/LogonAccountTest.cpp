// Logon accounts: what the store holds, checks of passwords, the forced change, renames
// that fail safely, the last administrator and the account list.
#include "LogonAccount.h"
#include "TempStore.h"

#include "platform/base/Text.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Accounts are written through Store and read back through Loaded or Names, so the checks see what
// reached the machine store, not what an object still holds in memory. Records pile up within a
// test, and its later steps rely on the accounts saved before them. Refusals are checked twice
// over: by the error the account object reports and by the store being unchanged afterwards.
class LogonAccountTest : public quarn::test::TempStoreTest {
protected:
  // Saves a new account; the password is hashed once here.
  static void Store(const char16_t* name, DWORD rights, const char16_t* password = u"Secret-1", bool change = false)
  {
    // An ASSERT that fails here ends only this helper. The test goes on without the account, so
    // the first failure reported is the one to read.
    CLogonAccount account;
    ASSERT_TRUE(account.SetName(name));
    account.SetRights(rights);
    ASSERT_TRUE(account.SetPassword(password, change));
    ASSERT_TRUE(account.Save()) << static_cast<int>(account.LastError());
  }
  static CLogonAccount Loaded(const char16_t* name)
  {
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // load the caller gets the account as Load left it.
    CLogonAccount account;
    EXPECT_TRUE(account.Load(name));
    return account;
  }
  static std::vector<std::u16string> Names()
  {
    // The names come in the order the store lists them, unsorted, and the tests compare that order
    // too. The returned state is dropped here.
    std::vector<std::u16string> names;
    ListLogonAccounts(names);
    return names;
  }
  // Every byte the machine store keeps on disk.
  std::string StoreBytes() const
  {
    // Files are joined in directory order, which is unspecified, so the result is good only for
    // searching. Binary mode keeps the bytes as they are on disk.
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(m_root / "registry")) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), {});
    }
    return bytes;
  }
};

TEST_F(LogonAccountTest, StoresAHashNeverThePassword)
{
  Store(u"admin", 7, u"Tulpen-Zwiebel", true);
  // The password is looked for both as plain characters and as UTF-16, where its 14 characters
  // take 28 bytes. Finding the hash tag in UTF-16 shows that the scanned bytes do hold the record;
  // without it, an empty folder would pass the two searches above.
  const std::string bytes = StoreBytes();
  EXPECT_EQ(bytes.find("Tulpen-Zwiebel"), std::string::npos);
  const std::u16string wide = u"Tulpen-Zwiebel";
  EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)), std::string::npos);
  const std::u16string tag = u"$argon2id$";
  EXPECT_NE(bytes.find(std::string(reinterpret_cast<const char*>(tag.data()), tag.size() * 2)), std::string::npos);

  const CLogonAccount account = Loaded(u"ADMIN");  // names compare without case
  EXPECT_EQ(account.GetRights(), 7u);
  EXPECT_TRUE(account.MustChangePassword());
  EXPECT_TRUE(account.CheckPassword(u"Tulpen-Zwiebel"));
  // Near misses: other case, last character missing, a blank added, and nothing at all.
  for (const char16_t* wrong : {u"tulpen-zwiebel", u"Tulpen-Zwiebe", u"Tulpen-Zwiebel ", u""})
    EXPECT_FALSE(account.CheckPassword(wrong));
}

TEST_F(LogonAccountTest, ForcedChangeIsClearedByTheNewPassword)
{
  Store(u"operator", 1, u"first-pass", true);
  CLogonAccount account = Loaded(u"operator");
  ASSERT_TRUE(account.MustChangePassword());
  ASSERT_TRUE(account.SetPassword(u"second-pass", false));
  ASSERT_TRUE(account.Save());
  const CLogonAccount again = Loaded(u"operator");
  EXPECT_FALSE(again.MustChangePassword());
  EXPECT_TRUE(again.CheckPassword(u"second-pass"));
  EXPECT_FALSE(again.CheckPassword(u"first-pass"));
}

TEST_F(LogonAccountTest, NamesAreValidatedAndTakenNamesRefused)
{
  CLogonAccount account;
  // The limit is 24 characters: 25 are refused here and 24 accepted below.
  EXPECT_FALSE(account.SetName(std::u16string(25, u'a')));
  EXPECT_FALSE(account.SetName(u"north\\south"));
  EXPECT_FALSE(account.SetName(u""));
  EXPECT_TRUE(account.SetName(std::u16string(24, u'a')));

  Store(u"Admin", 7);
  CLogonAccount twin;
  // SetName does not settle whether a name is free; Save does, and without regard to case, so
  // ADMIN collides with Admin.
  twin.SetName(u"ADMIN");
  twin.SetRights(1);
  twin.SetPassword(u"whatever", false);
  EXPECT_FALSE(twin.Save());
  EXPECT_EQ(twin.LastError(), CLogonAccount::Error::NameTaken);
  EXPECT_EQ(Names(), std::vector<std::u16string>{u"Admin"});

  CLogonAccount loaded = Loaded(u"Admin");
  EXPECT_TRUE(loaded.SetName(u"Admin"));  // the same name marks nothing
  EXPECT_FALSE(loaded.IsModified());
}

TEST_F(LogonAccountTest, RenameMovesTheRecordOrLeavesTheOldOneIntact)
{
  Store(u"admin", 7);
  Store(u"a", 1, u"pass-of-a");
  Store(u"c", 2);

  CLogonAccount account = Loaded(u"a");
  // Setting a taken name succeeds on the object; the clash comes out only in Save.
  ASSERT_TRUE(account.SetName(u"c"));
  EXPECT_FALSE(account.Save());  // taken: both records stay
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"admin", u"a", u"c"}));

  // Loaded afresh, since the object still carries the refused name c.
  account = Loaded(u"a");
  ASSERT_TRUE(account.SetName(u"b"));
  quarn::platform::SetRegistryReadOnly(true);  // the store refuses every write
  // EXPECT rather than ASSERT, so that a failure still reaches the line that makes the store
  // writable again.
  EXPECT_FALSE(account.Save());
  EXPECT_EQ(account.LastError(), CLogonAccount::Error::StoreFailed);
  quarn::platform::SetRegistryReadOnly(false);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"admin", u"a", u"c"}));
  EXPECT_TRUE(Loaded(u"a").CheckPassword(u"pass-of-a"));

  ASSERT_TRUE(account.Save());  // the same edit, once the store takes it
  // The renamed account is listed last, behind c, although it was created before it.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"admin", u"c", u"b"}));
  const CLogonAccount moved = Loaded(u"b");
  EXPECT_TRUE(moved.CheckPassword(u"pass-of-a"));
  EXPECT_EQ(moved.GetRights(), 1u);
}

TEST_F(LogonAccountTest, TheLastAdministratorStays)
{
  // Rights 7 and 4 count as administrator here, 3 and 1 do not: the clerk's presence does not
  // allow the boss to be deleted or lowered to 3.
  Store(u"boss", 7);
  Store(u"clerk", 1);
  CLogonAccount boss = Loaded(u"boss");
  EXPECT_FALSE(DeleteLogonAccount(boss));
  EXPECT_EQ(boss.LastError(), CLogonAccount::Error::LastAdministrator);
  boss.SetRights(3);
  EXPECT_FALSE(boss.Save());
  EXPECT_EQ(boss.LastError(), CLogonAccount::Error::LastAdministrator);
  EXPECT_EQ(Loaded(u"boss").GetRights(), 7u);

  Store(u"deputy", 4);
  // Reloaded to drop the refused rights of 3. With the deputy stored, the boss can go, which in
  // turn makes the deputy the last administrator.
  boss = Loaded(u"boss");
  EXPECT_TRUE(DeleteLogonAccount(boss));
  CLogonAccount deputy = Loaded(u"deputy");
  EXPECT_FALSE(DeleteLogonAccount(deputy));
  CLogonAccount clerk = Loaded(u"clerk");
  EXPECT_TRUE(DeleteLogonAccount(clerk));
  EXPECT_EQ(Names(), std::vector<std::u16string>{u"deputy"});
}

TEST_F(LogonAccountTest, AccountListTellsAnUnreadableStoreFromAnEmptyOne)
{
  std::vector<std::u16string> names;
  EXPECT_EQ(ListLogonAccounts(names), AccountStoreState::NoAccounts);
  EXPECT_FALSE(HasLogonAccounts());
  Store(u"admin", 7);
  EXPECT_EQ(ListLogonAccounts(names), AccountStoreState::Accounts);
  EXPECT_TRUE(HasLogonAccounts());

  // A machine store that cannot be opened (a folder where the store file should be).
  fs::create_directories(m_root / "broken/machine.db");
  quarn::platform::SetRegistryDirectory((m_root / "broken").string());
  EXPECT_EQ(ListLogonAccounts(names), AccountStoreState::Unreadable);
  // HasLogonAccounts gives false for an empty store and for an unreadable one; only the state from
  // ListLogonAccounts tells them apart.
  EXPECT_FALSE(HasLogonAccounts());
  CLogonAccount account;
  // The admin saved above lies in the former folder. A failed load must leave an account without
  // rights that accepts no password.
  EXPECT_FALSE(account.Load(u"admin"));
  EXPECT_EQ(account.GetRights(), 0u);
  EXPECT_FALSE(account.CheckPassword(u"Secret-1"));
}

}  // namespace
