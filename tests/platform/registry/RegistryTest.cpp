/*
 * Drives CRegistry against stores in a temporary folder that starts out fresh for each test, so a
 * test first creates the keys and values it reads. Results are checked through the returned error
 * codes, and failed typed reads also through output variables that must keep their old content.
 * The security tests go round the registry calls and look at the permission bits of the store file
 * itself.
 */
#include "RegistryFixture.h"

#include <sys/stat.h>

using quarn::platform::RegistryStorePath;

namespace {

using Registry = RegistryFixture;

constexpr const char16_t* kConfiguration = u"Software\\Tarvelo\\Quarn\\Configuration";

TEST_F(Registry, TypedReadsRefuseOtherTypesAndLeaveTheBufferAlone)
{
  CRegistry reg;
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, kConfiguration, CRegistry::OpenCreate), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(u"Port", u"COM3"), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetDWORD(u"Retries", 3), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(u"", u"default"), ERROR_SUCCESS);
  const BYTE blob[] = {1, 2, 3};
  ASSERT_EQ(reg.SetBinary(u"Blob", blob, sizeof(blob)), ERROR_SUCCESS);

  // 77 differs from the stored 3, so a failed read that writes to its output is noticed.
  DWORD number = 77;
  EXPECT_EQ(reg.QueryDWORD(u"Port", number), ERROR_INVALID_DATATYPE);
  EXPECT_EQ(reg.LastError(), static_cast<LONG>(ERROR_INVALID_DATATYPE));
  EXPECT_EQ(number, 77u);
  // A missing value is no value of another type, for every typed read.
  EXPECT_EQ(reg.QueryDWORD(u"Missing", number), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.LastError(), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(number, 77u);
  // Written as "Retries" and read as "retries": value names match without regard to case.
  EXPECT_EQ(reg.QueryDWORD(u"retries", number), ERROR_SUCCESS);
  EXPECT_EQ(number, 3u);

  char16_t text[16] = u"untouched";
  EXPECT_EQ(reg.QueryString(u"Retries", text, 16), ERROR_INVALID_DATATYPE);
  EXPECT_EQ(std::u16string(text), u"untouched");
  EXPECT_EQ(reg.QueryString(u"Port", text, 4), ERROR_MORE_DATA);  // no room for the terminator
  EXPECT_EQ(std::u16string(text), u"untouched");
  // Four characters and the terminator need exactly 5 units; with room for 4 the read above fails
  // and copies nothing, not even a part.
  EXPECT_EQ(reg.QueryString(u"Port", text, 5), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"COM3");
  EXPECT_EQ(reg.QueryString(u"", text, 16), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"default");

  BYTE buffer[8] = {};
  DWORD size = 0;
  EXPECT_EQ(reg.QueryString(u"Missing", text, 16), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.QueryBinary(u"Missing", buffer, sizeof(buffer)), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.QueryBinary(u"Port", buffer, sizeof(buffer)), ERROR_INVALID_DATATYPE);
  EXPECT_EQ(reg.QueryBinary(u"Blob", buffer, sizeof(buffer)), ERROR_SUCCESS);
  // The last of the three bytes stored, so the blob was copied to its end.
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(reg.QueryValueSize(u"Port", size), ERROR_SUCCESS);
  // Bytes, not characters, with the terminator counted: (4 + 1) * 2 = 10.
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(reg.DeleteValue(u"Port"), ERROR_SUCCESS);
  EXPECT_EQ(reg.QueryValueSize(u"Port", size), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, OpenWithATrailingBackslashOpensTheKey)
{
  {
    // The writing object goes out of scope before the key is opened again, so the marker below is
    // read through a separate open.
    CRegistry reg;
    ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, kConfiguration, CRegistry::OpenCreate), ERROR_SUCCESS);
    reg.SetDWORD(u"Marker", 5);
  }
  CRegistry reg;
  // The literal ends in two backslashes once its escapes are resolved. Both must be dropped, from
  // the lookup and from the path that Path() reports.
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration\\\\"), ERROR_SUCCESS);
  EXPECT_EQ(reg.Path(), kConfiguration);
  DWORD marker = 0;
  EXPECT_EQ(reg.QueryDWORD(u"Marker", marker), ERROR_SUCCESS);
  EXPECT_EQ(marker, 5u);

  // A failed open leaves no key open.
  EXPECT_EQ(reg.Open(HKEY_LOCAL_MACHINE, u"Software\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(reg.IsOpen());
  EXPECT_TRUE(reg.Path().empty());
  EXPECT_EQ(reg.Close(), ERROR_SUCCESS);  // closing a key that is not open does nothing
}

TEST_F(Registry, DeleteKeyRemovesThreeLevels)
{
  CRegistry root;
  ASSERT_EQ(root.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate), ERROR_SUCCESS);
  // The paths are relative to root, and OpenCreate also makes the keys in between. Below root this
  // gives Readers, then R1 and R2, then Events and Users.
  for (const char16_t* path : {u"Readers\\R1\\Events", u"Readers\\R1\\Users", u"Readers\\R2\\Events"}) {
    CRegistry leaf;
    ASSERT_EQ(leaf.Open(root, path, CRegistry::OpenCreate), ERROR_SUCCESS);
    leaf.SetDWORD(u"v", 1);
  }
  // One call must remove the whole branch, although Readers has subkeys and the leaves hold
  // values.
  EXPECT_EQ(root.DeleteKey(u"Readers"), ERROR_SUCCESS);
  CRegistry probe;
  EXPECT_EQ(probe.Open(root, u"Readers"), ERROR_FILE_NOT_FOUND);
  char16_t name[64];
  DWORD size = 64;
  // Index 0 already reports the end, so root has no subkey left, not even an emptied Readers.
  EXPECT_EQ(root.EnumKey(0, name, &size), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(root.DeleteKey(u"Readers"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, SharedKeysGetTheSharedDescriptor)
{
  CRegistry reg;
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Readers",
                     CRegistry::OpenCreate | CRegistry::OpenSharedKey),
            ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(RegistryStorePath(HKEY_LOCAL_MACHINE).c_str(), &st), 0);
  // The same descriptor supplies the expected mode here and is passed to SetKeySecurity at the
  // end, where it is refused for lack of rights and not for its content.
  SECURITY_DESCRIPTOR shared = quarn::platform::SharedKeySecurityDescriptor();
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, shared.mode);
  EXPECT_EQ(st.st_mode & 0007, 0u);  // no rights for others: the store holds the password hashes
  EXPECT_EQ(reg.SetDWORD(u"Count", 1), ERROR_SUCCESS);

  // Open never asks for the right to change security.
  EXPECT_EQ(reg.SetKeySecurity(nullptr, DACL_SECURITY_INFORMATION, &shared), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, SetKeySecurityWalksTheTree)
{
  {
    CRegistry reg;
    // Gives the walk several levels to pass through: Quarn, A, B and C lie below the key opened
    // next.
    ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\A\\B\\C", CRegistry::OpenCreate), ERROR_SUCCESS);
  }
  CRegistry reg;
  // Create takes the access rights from the caller, so WRITE_DAC can be asked for here. A key
  // opened with Open is refused by SetKeySecurity, as the test above shows.
  ASSERT_EQ(reg.Create(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo", nullptr, KEY_READ | WRITE_DAC), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR sd;
  sd.daclPresent = TRUE;
  sd.mode = 0600;
  // A null name means the open key itself; the next two calls name a subkey relative to it.
  EXPECT_EQ(reg.SetKeySecurity(nullptr, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
  EXPECT_EQ(reg.SetKeySecurity(u"Quarn", DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
  EXPECT_EQ(reg.SetKeySecurity(u"Missing", DACL_SECURITY_INFORMATION, &sd), ERROR_FILE_NOT_FOUND);
  struct stat st {};
  ASSERT_EQ(stat(RegistryStorePath(HKEY_LOCAL_MACHINE).c_str(), &st), 0);
  // The mode of the descriptor ends up on the store file of the root key, and the failed call for
  // the missing subkey has not changed it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, RemoteMachinesAreNotReachable)
{
  CRegistry reg;
  // The machine name is refused with or without the leading backslashes. OpenCreate must not lead
  // to the key being created in the local store instead.
  EXPECT_EQ(reg.Open(HKEY_LOCAL_MACHINE, kConfiguration, CRegistry::OpenCreate, u"\\\\controller"), ERROR_BAD_NETPATH);
  EXPECT_FALSE(reg.IsOpen());
  EXPECT_EQ(reg.Create(HKEY_LOCAL_MACHINE, kConfiguration, u"controller"), ERROR_BAD_NETPATH);
  EXPECT_EQ(reg.Connect(u"controller", HKEY_LOCAL_MACHINE), ERROR_BAD_NETPATH);
}

TEST_F(Registry, EnumValueListsNamesAndData)
{
  CRegistry reg;
  ASSERT_EQ(reg.Open(HKEY_CURRENT_USER, u"Software\\View", CRegistry::OpenCreate), ERROR_SUCCESS);
  reg.SetDWORD(u"Width", 640);
  reg.SetString(u"Title", u"T");
  char16_t name[16];
  // nameSize counts characters and dataSize counts bytes.
  DWORD nameSize = 16, type = 0, dataSize = 8;
  BYTE data[8];
  // Index 1 is the value written second. Sorted by name, Title would come before Width and have
  // index 0.
  ASSERT_EQ(reg.EnumValue(1, name, &nameSize, &type, data, &dataSize), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Title");
  EXPECT_EQ(type, REG_SZ);
  // One character and the terminator, two bytes each.
  EXPECT_EQ(dataSize, 4u);
  // The size was passed by pointer, so the room is stated again before the next call.
  nameSize = 16;
  // With two values, index 2 is the first one past the end.
  EXPECT_EQ(reg.EnumValue(2, name, &nameSize), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(reg.NotifyChangeKeyValue(REG_NOTIFY_CHANGE_LAST_SET, FALSE, nullptr, TRUE), 0);
  EXPECT_EQ(reg.Flush(), 0);
}

}  // namespace
