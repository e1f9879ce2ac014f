/*
 * Runs the registry functions against real store files in the fixture's folder, one file for each
 * root. The early tests cover values, sizes, names, enumeration and deletion; the later ones cover
 * file modes, other users, concurrent processes and damaged stores. Calling
 * SetRegistryDirectory(dir()) again drops the open connections, which a test needs before it forks
 * or before the next open has to look at the files afresh. Tests that act as another user need
 * root, do the work in a forked child and learn the result from its exit code.
 */
#include "RegistryFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using quarn::platform::RegistryStorePath;
using quarn::platform::SetRegistryDirectory;
using quarn::platform::SetRegistryReadOnly;

namespace {

using RegistryApi = RegistryFixture;

// Any failure of stat counts as absent, so a path the caller may not reach also gives false.
bool FileExists(const std::string& path)
{
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The machine store files (with the logs beside them) given to a group that may only read
// them, as an administrator may set them: the reader of the tests below is in that group.
constexpr gid_t kReadingGroup = 1;  // daemon
// The conventional user number of nobody. One test also passes it as a group number, for a reader
// who is neither the owner nor in the store's group.
constexpr uid_t kNobody = 65534;
// The empty suffix stands for the store itself, and files that don't exist are skipped. A failed
// ASSERT leaves only this helper, so the calling test goes on with the failure recorded.
void ShareStoreForReading(const std::string& store)
{
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = store + suffix;
    if (!FileExists(file))
      continue;
    // The user number -1 tells chown to keep the owner, so only the group changes.
    ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), kReadingGroup), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  }
}

// In a forked child: becomes the user nobody, in the group given only.
bool BecomeNobodyIn(gid_t group)
{
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  // Clearing the supplementary groups first keeps root's memberships from granting access.
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(kNobody) == 0;
}

TEST_F(RegistryApi, ValuesKeepTheirTypeAndData)
{
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Test");
  const BYTE binary[] = {0, 1, 2, 0xFF};
  // The literal's own terminator closes the list: "one" and "two" with a null each, plus the final
  // one, make 9 units or 18 bytes, which sizeof includes.
  const char16_t multi[] = u"one\0two\0";
  ASSERT_EQ(SetDword(key, u"Number", 0x12345678), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(key, u"Text", u"h\u00E9llo"), ERROR_SUCCESS);
  // The size is in bytes with the terminator: 6 characters and a null are 7 units of 2 bytes, so
  // 14.
  ASSERT_EQ(RegSetValueExW(key, u"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(u"%HOME%"), 14),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Binary", 0, REG_BINARY, binary, sizeof(binary)), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi)),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(key, nullptr, u"default"), ERROR_SUCCESS);

  // Text sizes are counted in bytes with the terminator, so the 5 characters of the Text value
  // take 12 and "default" takes 16.
  struct Expect {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  auto bytes = [](const void* p, size_t n) {
    return std::vector<BYTE>(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
  };
  DWORD number = 0x12345678;
  const Expect expected[] = {
      {u"number", REG_DWORD, bytes(&number, 4)},  // names are case-insensitive
      {u"TEXT", REG_SZ, bytes(u"h\u00E9llo", 12)},
      {u"Expand", REG_EXPAND_SZ, bytes(u"%HOME%", 14)},
      {u"Binary", REG_BINARY, bytes(binary, sizeof(binary))},
      {u"Multi", REG_MULTI_SZ, bytes(multi, sizeof(multi))},
      {u"Empty", REG_BINARY, {}},
      {u"", REG_SZ, bytes(u"default", 16)},  // the default value: empty name and null name alike
  };
  for (const auto& e : expected) {
    // The call replaces size with the length of the value, so the capacity has to be set again for
    // each one.
    DWORD type = 0, size = 64;
    BYTE data[64];
    ASSERT_EQ(RegQueryValueExW(key, e.name, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(std::vector<BYTE>(data, data + size), e.data);
  }
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // A REG_DWORD has to be exactly 4 bytes, so 3 bytes are refused.
  EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_DWORD, binary, 3), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(RegistryApi, QuerySizesAndShortBuffers)
{
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test");
  ASSERT_EQ(SetSz(key, u"Text", u"abcdef"), ERROR_SUCCESS);
  DWORD size = 0;
  // Without a data buffer the call only reports the size needed: 6 characters and the terminator
  // are 14 bytes.
  ASSERT_EQ(RegQueryValueExW(key, u"Text", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 14u);
  // Filled with 9 so that a partial copy into the short buffer would show.
  BYTE small[4] = {9, 9, 9, 9};
  size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(small[0], 9);  // the caller's buffer is left alone
  RegCloseKey(key);
}

TEST_F(RegistryApi, KeyNamesAreCaseInsensitiveAndKeepTheirCase)
{
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The same path in other case must find the existing key, which the disposition reports, and the
  // name first used must survive, which the enumeration below checks.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\tarvelo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software", 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t name[32];
  // On the way in the size is the buffer's capacity with the terminator; on the way out it is the
  // length without it, 7 for "Tarvelo".
  DWORD size = 32;
  ASSERT_EQ(RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Tarvelo");
  EXPECT_EQ(size, 7u);
  RegCloseKey(key);
}

TEST_F(RegistryApi, EnumerationRunsInCreationOrderAndEndsWithNoMoreItems)
{
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\List");
  // The order and the mixed case are chosen so that creation order differs from a sorted order,
  // with or without regard to case.
  for (const char16_t* sub : {u"zeta", u"Alpha", u"mid"})
    RegCloseKey(Create(key, sub));
  for (const char16_t* value : {u"b", u"A", u"c"})
    SetDword(key, value, 1);
  SetDword(key, u"b", 2);  // rewriting keeps the place

  std::vector<std::u16string> keys, values;
  char16_t name[32];
  DWORD size = 32;
  LSTATUS rc;
  // Each call overwrites size with the length of the name, so the argument itself sets it back to
  // 32. Otherwise a short name such as "mid" would leave too little room for the next one. The
  // loop's last result is kept in rc, to tell a normal end from an error.
  for (DWORD i = 0;
       (rc = RegEnumKeyExW(key, i, name, &(size = 32), nullptr, nullptr, nullptr, nullptr)) == ERROR_SUCCESS; ++i)
    keys.push_back(name);
  EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
  for (DWORD i = 0;
       (rc = RegEnumValueW(key, i, name, &(size = 32), nullptr, nullptr, nullptr, nullptr)) == ERROR_SUCCESS; ++i)
    values.push_back(name);
  EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"zeta", u"Alpha", u"mid"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"b", u"A", u"c"}));

  size = 4;  // "zeta" needs 5 with its terminator
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  // The longest names are counted without the terminator: 5 for "Alpha" and 1 for the value names.
  // The largest data is the 4 bytes of a DWORD.
  DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &valueCount, &maxValueName,
                             &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSubKey, 5u);
  EXPECT_EQ(valueCount, 3u);
  EXPECT_EQ(maxValueName, 1u);
  EXPECT_EQ(maxValue, 4u);
  RegCloseKey(key);
}

TEST_F(RegistryApi, DeletingKeys)
{
  HKEY top = Create(HKEY_LOCAL_MACHINE, u"Software\\Top");
  RegCloseKey(Create(top, u"A\\B\\C"));
  SetDword(top, u"v", 1);
  HKEY deep = nullptr;
  // Opened before the tree goes, so that a handle to a deleted key can be tried afterwards.
  ASSERT_EQ(RegOpenKeyExW(top, u"A\\B", 0, KEY_ALL_ACCESS, &deep), ERROR_SUCCESS);
  SetDword(deep, u"w", 1);

  EXPECT_EQ(RegDeleteKeyW(top, u"A"), ERROR_ACCESS_DENIED);  // has subkeys
  // The lower case name deletes "A" with everything below it, which RegDeleteKeyW has just refused
  // to do.
  EXPECT_EQ(RegDeleteTreeW(top, u"a"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(top, u"A\\B\\C", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(top, u"A", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetDword(deep, u"w", 2), ERROR_KEY_DELETED);  // a handle to a deleted key
  EXPECT_EQ(RegCloseKey(deep), ERROR_SUCCESS);

  RegCloseKey(Create(top, u"X\\Y"));
  EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);  // contents only
  // Starting at 9 shows that the zeros checked below were written by the call.
  DWORD subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(top, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys + values, 0u);
  EXPECT_EQ(RegDeleteValueW(top, u"v"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(top);
  // This succeeds because the tree deletion above emptied the key, and the second call shows that
  // it is really gone.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Top"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Top"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, AStoreIsCreatedOnItsFirstWriteOnly)
{
  const std::string machine = RegistryStorePath(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(machine, dir() + "/machine.db");
  EXPECT_EQ(RegistryStorePath(HKEY_CLASSES_ROOT), dir() + "/classes.db");
  EXPECT_EQ(RegistryStorePath(HKEY_CURRENT_USER), dir() + "/user.db");

  HKEY key = nullptr;
  // Opening, listing and deleting on a root without a store act as on an empty root, and none of
  // them may create the file.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  char16_t name[8];
  DWORD size = 8;
  EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(FileExists(machine));

  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software"));
  EXPECT_TRUE(FileExists(machine));
  EXPECT_FALSE(FileExists(dir() + "/user.db"));  // each root has its own store
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, WritesThatCannotHappenGiveAccessDenied)
{
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Test");
  SetDword(key, u"v", 1);

  // The key itself is writable here; the refusals come from the KEY_READ access this handle was
  // opened with.
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Test", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(readOnly, u"v", 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(readOnly, u"v"), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);

  // The switch also applies to handles that are already open: key has full access and still can't
  // write until it is turned off.
  SetRegistryReadOnly(true);
  EXPECT_EQ(SetDword(key, u"v", 3), ERROR_ACCESS_DENIED);
  HKEY created = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software"), ERROR_ACCESS_DENIED);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);  // nothing was lost, reads go on
  SetRegistryReadOnly(false);
  RegCloseKey(key);

  // A store whose folder cannot be created (even root cannot create folders in /proc).
  SetRegistryDirectory("/proc/quarn-no-such-folder/registry");
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(HKEY_CURRENT_USER, u"v", 1), ERROR_ACCESS_DENIED);
  // A store that doesn't exist reads as empty even where it could never be created, so an open
  // reports a missing key and not a refusal.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &created), ERROR_FILE_NOT_FOUND);
}

// Two children write 150 values each into one key at the same time, creating or opening the key
// anew for every value. A write lost or refused because the other process held the store would
// show in an exit code or in the final count.
TEST_F(RegistryApi, TwoProcessesWritingOneKeyLoseNothing)
{
  constexpr int kValues = 150;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        // Builds a name with three digits, so i = 149 in the second child gives "B149", the value
        // read back at the end.
        std::u16string name = (child == 0 ? u"A" : u"B") + std::u16string(1, static_cast<char16_t>(u'0' + i / 100)) +
                              std::u16string(1, static_cast<char16_t>(u'0' + i / 10 % 10)) +
                              std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
        failures += SetDword(key, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS;
        RegCloseKey(key);
      }
      // _exit ends the child at once, so it doesn't return into the test runner or run the
      // parent's cleanup of the shared folder.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // The children's names differ by their first letter, so nothing is overwritten and 2 x 150 = 300
  // values must be there.
  EXPECT_EQ(values, 2u * kValues);
  DWORD value = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(key, u"B149", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 149u);
  RegCloseKey(key);
}

// A bulk writer empties the logs it leaves: the next opener has nothing to replay, finds
// every write in the store, and a store the process never opened is not created.
TEST_F(RegistryApi, EmptyingTheLogsKeepsEveryWriteAndLeavesAnEmptyLog)
{
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Bulk");
  // The digits are written lowest first, so i = 199 becomes "V991", the name the child looks up
  // below. The 200 names are still distinct.
  for (DWORD i = 0; i < 200; ++i)
    ASSERT_EQ(SetDword(key,
                       (u"V" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                        std::u16string(1, static_cast<char16_t>(u'0' + i / 10 % 10)) +
                        std::u16string(1, static_cast<char16_t>(u'0' + i / 100)))
                           .c_str(),
                       i),
              ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string machine = RegistryStorePath(HKEY_LOCAL_MACHINE);
  struct stat log {};
  ASSERT_EQ(stat((machine + "-wal").c_str(), &log), 0);
  // Shows that the writes really are in the log, over 102400 bytes, so the zero size after
  // emptying means something.
  EXPECT_GT(log.st_size, 100 * 1024);

  quarn::platform::EmptyRegistryLogs();
  ASSERT_EQ(stat((machine + "-wal").c_str(), &log), 0);  // kept for users who may only read
  EXPECT_EQ(log.st_size, 0);
  // Emptying goes over the stores in use and must not create one for a root this test hasn't
  // touched.
  EXPECT_FALSE(FileExists(RegistryStorePath(HKEY_CURRENT_USER)));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // An SQLite connection must not be used in a child after fork, so the inherited one is
    // replaced first.
    SetRegistryDirectory(dir());  // a connection of its own
    HKEY read = nullptr;
    DWORD value = 0, size = 4;
    // Each step runs only if the one before succeeded, so the value is compared only after a good
    // read.
    const bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Bulk", 0, KEY_READ, &read) == ERROR_SUCCESS &&
                    RegQueryValueExW(read, u"V991", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                        ERROR_SUCCESS &&
                    value == 199;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Real file permissions: a user who may only read the store (root's store, mode 0640, the
// user in its group) reads it and gets ERROR_ACCESS_DENIED for every write.
TEST_F(RegistryApi, AUserWhoMayOnlyReadTheStoreReadsItAndCannotWrite)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Settings");
  ASSERT_EQ(SetDword(key, u"Retries", 3), ERROR_SUCCESS);
  RegCloseKey(key);
  // Opens the folder for passage, since the other user needs search permission on it to reach the
  // store inside.
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  SetRegistryDirectory(dir());  // no connection crosses the fork
  ShareStoreForReading(RegistryStorePath(HKEY_LOCAL_MACHINE));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit codes from 100 up mean the child couldn't set itself up; lower ones are the fault bits
    // gathered below.
    if (!BecomeNobodyIn(kReadingGroup))
      _exit(100);
    int faults = 0;
    HKEY k = nullptr;
    DWORD value = 0, size = sizeof(value);
    // The open succeeds although full access is asked for and the file is read-only for this user;
    // the refusal comes with each write.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Settings", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
      _exit(101);
    // Each check sets a bit of its own: 1 for the read, 2 for setting a value, 4 for creating a
    // key and 8 for deleting the tree. An exit code of 6 would mean that setting and creating
    // weren't refused as expected.
    faults |= RegQueryValueExW(k, u"Retries", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
                  ERROR_SUCCESS ||
              value != 3;
    faults |= (SetDword(k, u"Retries", 4) != ERROR_ACCESS_DENIED) << 1;
    HKEY created = nullptr;
    faults |=
        (RegCreateKeyExW(k, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr) != ERROR_ACCESS_DENIED)
        << 2;
    faults |= (RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software") != ERROR_ACCESS_DENIED) << 3;
    _exit(faults);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent reads the value again, to show that none of the child's attempts changed the store.
  DWORD value = 0, size = sizeof(value);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Settings", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"Retries", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 3u);
  RegCloseKey(key);
}

TEST_F(RegistryApi, ClassesStoreWritableByOthersIsRefused)
{
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"CLSID"));
  const std::string classes = RegistryStorePath(HKEY_CLASSES_ROOT);
  // Mode 0664 lets the group write, and that alone is enough for the refusal.
  ASSERT_EQ(chmod(classes.c_str(), 0664), 0);
  SetRegistryDirectory(dir());  // drop the open connection
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(chmod(classes.c_str(), 0644), 0);
  // The earlier refusal isn't remembered: with the mode put right, the next open succeeds without
  // a new SetRegistryDirectory.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);

  // Nor can it be made so through the registry.
  SECURITY_DESCRIPTOR sd;
  // The descriptor is well formed, with a list present, so the refusal below is about mode 0666,
  // which would let others write the store.
  sd.daclPresent = TRUE;
  sd.mode = 0666;
  EXPECT_EQ(RegSetKeySecurity(HKEY_CLASSES_ROOT, DACL_SECURITY_INFORMATION, &sd), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

// Files beside the classes store and its folder decide what SQLite reads into it: each
// must be as trusted as the store itself, and the refusal says why.
TEST_F(RegistryApi, ClassesStoreIsRefusedWhenItsFolderOrAJournalIsNotTrusted)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"CLSID"));
  const std::string classes = RegistryStorePath(HKEY_CLASSES_ROOT);
  // problem is the short text RegistryStoreProblem returns, and fault ends the longer one it
  // stores through its pointer.
  struct Case {
    const char* what;
    std::string file;  // planted beside the store; empty: the folder's mode changes
    mode_t mode;
    uid_t owner;
    const char* problem;
    const char* fault;  // said after the name of the file or folder at fault
  };
  // Another owner is enough for refusal even at mode 0600, since that owner can change the file.
  // The sticky bit doesn't help a folder: it limits deleting and renaming, but others could still
  // create a journal there.
  const Case cases[] = {
      {"journal of another user", classes + "-journal", 0644, 65534, "refused: owned by another user",
       "belongs to another user"},
      {"journal writable by others", classes + "-journal", 0666, 0, "refused: writable by others",
       "may be written by other users"},
      {"log of another user", classes + "-wal", 0600, 65534, "refused: owned by another user",
       "belongs to another user"},
      {"sticky folder writable by all", "", 01777, 0, "refused: writable by others", "may be written by other users"},
      {"folder writable by its group", "", 0775, 0, "refused: writable by others", "may be written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file.empty()) {
      ASSERT_EQ(chmod(dir().c_str(), c.mode), 0);
    } else {
      // The umask may take bits away from the mode given to open, so fchmod sets it exactly;
      // without that, 0666 could end up as 0644 and the case would test nothing.
      const int fd = open(c.file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, c.mode);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fchmod(fd, c.mode), 0);
      ASSERT_EQ(fchown(fd, c.owner, c.owner), 0);
      close(fd);
    }
    SetRegistryDirectory(dir());  // drop the open connection
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
    std::string why;
    EXPECT_EQ(quarn::platform::RegistryStoreProblem(HKEY_CLASSES_ROOT, &why), c.problem);
    // The longer text starts with the path at fault: the planted file, or the folder when the case
    // changes only its mode.
    EXPECT_EQ(why, (c.file.empty() ? dir() : c.file) + " " + c.fault);
    // Undoes the case before the next one, so that each refusal has a single cause.
    if (c.file.empty())
      ASSERT_EQ(chmod(dir().c_str(), 0700), 0);
    else
      ASSERT_EQ(unlink(c.file.c_str()), 0);
    // Drops the connections once more, then shows that the store opens again and both texts are
    // empty once the cause is gone.
    SetRegistryDirectory(dir());
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(quarn::platform::RegistryStoreProblem(HKEY_CLASSES_ROOT, &why), "");
    EXPECT_EQ(why, "");
  }
}

TEST_F(RegistryApi, ACorruptStoreIsAnErrorNeverAnEmptyStore)
{
  // Damaged content, and a store truncated to nothing: neither is an empty store.
  for (const std::string& content : {std::string(4096, 'x'), std::string()})
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER}) {
      // Names the failing case by the size of the content, 4096 or 0.
      SCOPED_TRACE(content.size());
      SetRegistryDirectory(dir());  // no open connection to the store
      const std::string path = RegistryStorePath(root);
      // O_TRUNC replaces whatever the pass before left, so the second round ends with a file of
      // length zero.
      const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
      close(fd);
      HKEY key = nullptr;
      EXPECT_EQ(RegOpenKeyExW(root, u"Software", 0, KEY_READ, &key), ERROR_BADDB);
      // Creating a key must fail as well: taking the damaged file for a new store would overwrite
      // what might still be recovered from it.
      EXPECT_EQ(RegCreateKeyExW(root, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_BADDB);
      std::string why;
      EXPECT_EQ(quarn::platform::RegistryStoreProblem(root, &why), "corrupt");
      EXPECT_EQ(why, path + " is corrupt");
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      // The size must still be 4096 or 0; a store set up in its place would have changed it in the
      // empty case.
      EXPECT_EQ(st.st_size, static_cast<off_t>(content.size())) << "the damaged store was written over";
    }
  // A missing file is different from an empty one: it is simply a store that hasn't been created
  // yet.
  std::filesystem::remove(RegistryStorePath(HKEY_CURRENT_USER));
  SetRegistryDirectory(dir());
  EXPECT_EQ(quarn::platform::RegistryStoreProblem(HKEY_CURRENT_USER), "");  // not there yet: no problem
}

// After an administrator's look with the sqlite3 shell the log and its index are gone; a
// user who may only read the store (and not create files in its folder) still reads it.
TEST_F(RegistryApi, AReadOnlyUserReadsTheStoreWithoutItsLogFiles)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Settings");
  ASSERT_EQ(SetDword(key, u"Retries", 7), ERROR_SUCCESS);
  RegCloseKey(key);
  SetRegistryDirectory(dir());  // closes the connection; the log stays (persistent)
  const std::string machine = RegistryStorePath(HKEY_LOCAL_MACHINE);
  {
    // Move what the log holds into the store, as closing the last connection would.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_SUCCESS);
    // Without this step the value could exist only in the log, and deleting the log below would
    // lose it.
    ASSERT_EQ(RegFlushKey(k), ERROR_SUCCESS);
    RegCloseKey(k);
    SetRegistryDirectory(dir());
  }
  unlink((machine + "-wal").c_str());
  unlink((machine + "-shm").c_str());
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  // Only the store itself is left to share, because the helper skips the two files just deleted.
  ShareStoreForReading(machine);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!BecomeNobodyIn(kReadingGroup))
      _exit(100);
    HKEY k = nullptr;
    DWORD value = 0, size = sizeof(value);
    // The exit code tells where reading failed: 101 at the open, 102 at the query and 103 for a
    // wrong value.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Settings", 0, KEY_READ, &k) != ERROR_SUCCESS)
      _exit(101);
    if (RegQueryValueExW(k, u"Retries", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
      _exit(102);
    _exit(value == 7 ? 0 : 103);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The machine store holds the logon accounts' password hashes: it is made without rights for
// others (the installation's group keeps reading and writing), and a store that an earlier
// version made readable by all loses the rights of others, logs included, once its owner
// opens it.
TEST_F(RegistryApi, TheMachineStoreGivesOthersNoRights)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  const char* set = getenv("QUARN_GROUP");
  // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
  const std::string previous = set ? set : "";
  const std::string machine = RegistryStorePath(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  // Reads the setting as nobody in the group given: 0 read (and, asked to, written), 1 refused.
  auto readAs = [](gid_t group, bool write) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!BecomeNobodyIn(group))
        _exit(100);
      HKEY k = nullptr;
      DWORD value = 0, size = sizeof(value);
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Settings", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS ||
          RegQueryValueExW(k, u"Retries", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        _exit(1);
      // Exit code 2 means the store was readable but the value was wrong or the write failed. The
      // write stores 5 again, so later readers still find the value they expect.
      _exit(value == 5 && (!write || SetDword(k, u"Retries", 5) == ERROR_SUCCESS) ? 0 : 2);
    }
    int status = 0;
    // Returns -1 when the fork or the wait failed or the child didn't exit normally, which matches
    // no expected result.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  struct Case {
    const char* what;
    const char* group;  // QUARN_GROUP
    mode_t mode;
    int member;  // what a member of daemon gets
  };
  // With an unknown group the new store is for its owner alone, 0600, and a member of daemon is
  // refused. With daemon as the group it gets 0660, and the same member can read and write.
  const Case cases[] = {
      {"without the installation's group", "no-such-group-here", 0600, 1},
      {"with the installation's group", "daemon", 0660, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("QUARN_GROUP", c.group, 1);
    // The mode under test is the one a new store is made with, so the files of the case before
    // must go first.
    for (const char* suffix : {"", "-wal", "-shm"})
      unlink((machine + suffix).c_str());
    SetRegistryDirectory(dir());
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Settings");
    ASSERT_EQ(SetDword(key, u"Retries", 5), ERROR_SUCCESS);
    RegCloseKey(key);
    SetRegistryDirectory(dir());  // no connection crosses the fork
    struct stat st {};
    ASSERT_EQ(stat(machine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    // Here the group number is also 65534, so the child has only the rights of others.
    EXPECT_EQ(readAs(kNobody, false), 1) << "another user reads the store";
    EXPECT_EQ(readAs(kReadingGroup, true), c.member);
  }
  // An empty setting and an unset one look the same here, and both are restored as unset.
  if (previous.empty())
    unsetenv("QUARN_GROUP");
  else
    setenv("QUARN_GROUP", previous.c_str(), 1);

  // A store left readable by all: its owner's first open withdraws the rights of others.
  ASSERT_TRUE(FileExists(machine + "-wal") && FileExists(machine + "-shm"));
  // The last case left the files with the group daemon; 0664 adds the read right for others that
  // is to be withdrawn.
  for (const char* suffix : {"", "-wal", "-shm"})
    ASSERT_EQ(chmod((machine + suffix).c_str(), 0664), 0);
  // The child isn't the owner and can't change the modes, so its open reads the store and leaves
  // the files as they are.
  EXPECT_EQ(readAs(kNobody, false), 0) << "the old store is open to all";
  HKEY key = nullptr;
  // This open runs as root, the owner, and is the step that changes the modes; the value must
  // still be readable after it.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Settings", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof(value);
  EXPECT_EQ(RegQueryValueExW(key, u"Retries", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(stat((machine + suffix).c_str(), &st), 0);
    // Only the last digit changes: 0664 becomes 0660 on the store and both logs, and the group
    // keeps its rights.
    EXPECT_EQ(st.st_mode & 0777, 0660u) << suffix;
  }
  // Closes the connection before the helper forks again.
  SetRegistryDirectory(dir());
  EXPECT_EQ(readAs(kNobody, false), 1);
  EXPECT_EQ(readAs(kReadingGroup, true), 0);
}

TEST_F(RegistryApi, KeySecurityIsTheStoreFilesMode)
{
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Secure");
  HKEY limited = nullptr;
  // KEY_WRITE covers values and subkeys but not the key's security, so this handle can write data
  // and still not change the mode.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Secure", 0, KEY_READ | KEY_WRITE, &limited), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR sd;
  sd.daclPresent = TRUE;
  sd.mode = 0640;
  EXPECT_EQ(RegSetKeySecurity(limited, DACL_SECURITY_INFORMATION, &sd), ERROR_ACCESS_DENIED);  // no WRITE_DAC
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR read;
  DWORD size = sizeof(read);
  // The mode set through key is read through limited, a second handle, and reading it needs no
  // more than KEY_READ.
  ASSERT_EQ(RegGetKeySecurity(limited, DACL_SECURITY_INFORMATION, &read, &size), ERROR_SUCCESS);
  EXPECT_EQ(read.mode, 0640u);
  SECURITY_DESCRIPTOR noList;
  // daclPresent was never set on this descriptor, so there is no list to take a mode from.
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &noList), ERROR_INVALID_PARAMETER);
  RegCloseKey(limited);
  RegCloseKey(key);
}

TEST_F(RegistryApi, BadHandlesNamesAndRemoteMachines)
{
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed handle stays invalid for the second close and for the write after it.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(key, u"v", 1), ERROR_INVALID_HANDLE);
  // One character over the 255 that a Windows registry key name may have.
  std::u16string longName(256, u'x');
  HKEY out = nullptr;
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegConnectRegistryW(u"\\\\other", HKEY_LOCAL_MACHINE, &out), ERROR_BAD_NETPATH);
  // A null machine name means the local computer, and the call gives back the root handle itself.
  EXPECT_EQ(RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &out), ERROR_SUCCESS);
  EXPECT_EQ(out, HKEY_LOCAL_MACHINE);
}

}  // namespace
