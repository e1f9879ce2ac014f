// The type library QuarnAPILib as generated from QuarnAPI.idl, and the registrar scripts
// that register its classes.
#include "QuarnAPI.h"

#include "platform/com/Com.h"
#include "platform/base/Text.h"
#include "platform/com/Registrar.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks that the registrar scripts, the GUIDs of the type library and its generated member tables
// agree. The registration test runs one script for each row of kClasses against a registry in a
// temporary directory, reads the keys back through HKEY_CLASSES_ROOT, then unregisters and looks
// at what is gone and what is left. SetUp must have set that directory before the other helpers
// touch a key. The two type library tests read only the generated tables and need no registry.
const char16_t kModule[] = u"/opt/quarn/lib/libQuarnAPI.so";
const char16_t kAppId[] = u"{CF3E91D9-5737-453C-B807-5B9CAB92ED7A}";
const char16_t kCategory[] = u"{A806321F-D2DC-4B43-B6EA-7474527E1CF4}";

// What a script must write for one class. The name does double duty: it is the script's file name
// and the middle part of both ProgIDs, so it has to match both.
struct ClassRow {
  const char* name;
  const CLSID* clsid;
  const char16_t* versionText;  // default value of the ".1" ProgID key
  const char16_t* threading;
};

// Has 17 rows, the same number the type library test expects as its class count; a class added to
// the IDL needs a row here to have its script tested. The spelling of "class" and "Class" differs
// between rows and is compared exactly.
const ClassRow kClasses[] = {
    {"Application", &CLSID_Application, u"Application class", u"Free"},
    {"ReaderNetwork", &CLSID_ReaderNetwork, u"ReaderNetwork class", u"Free"},
    {"ProximityReader", &CLSID_ProximityReader, u"ProximityReader Class", u"Free"},
    {"UserDatabase", &CLSID_UserDatabase, u"UserDatabase class", u"Free"},
    {"User", &CLSID_User, u"User Class", u"Free"},
    {"UserGroup", &CLSID_UserGroup, u"UserGroup Class", u"Free"},
    {"TimeScheme", &CLSID_TimeScheme, u"TimeScheme Class", u"Free"},
    {"TimeBlock", &CLSID_TimeBlock, u"TimeBlock Class", u"Free"},
    {"Holiday", &CLSID_Holiday, u"Holiday Class", u"Free"},
    {"EventDatabase", &CLSID_EventDatabase, u"EventDatabase class", u"Free"},
    {"Event", &CLSID_Event, u"Event Class", u"Free"},
    {"ParameterDatabase", &CLSID_ParameterDatabase, u"ParameterDatabase class", u"Free"},
    {"Parameter", &CLSID_Parameter, u"Parameter Class", u"Free"},
    {"MemoryAccess", &CLSID_MemoryAccess, u"MemoryAccess class", u"Free"},
    {"AccessControl", &CLSID_AccessControl, u"AccessControl class", u"Free"},
    {"HardwareControl", &CLSID_HardwareControl, u"HardwareControl class", u"Free"},
    {"Collection", &CLSID_Collection, u"Collection Class", u"Apartment"},
};

// Widens one char at a time, which is right for ASCII only; the class names are ASCII.
std::u16string U16(const char* s)
{
  return std::u16string(s, s + std::char_traits<char>::length(s));
}

std::string ScriptPath(const char* className)
{
  return std::string(QUARN_API_SOURCE_DIR) + "/" + className + ".rgs";
}

class ApiRegistration : public testing::Test {
protected:
  void SetUp() override
  {
    std::string base = std::filesystem::temp_directory_path().string() + "/quarn-api-idl-XXXXXX";
    // mkdtemp writes into its argument and needs a terminator, hence the writable copy with a null
    // added.
    std::vector<char> pattern(base.begin(), base.end());
    pattern.push_back(0);
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern.data();
    quarn::platform::SetRegistryDirectory(m_dir);
  }
  void TearDown() override
  {
    // The registry is pointed away from the directory before its files are deleted.
    quarn::platform::SetRegistryDirectory("");
    std::filesystem::remove_all(m_dir);
  }

  static HRESULT Apply(const char* className, bool doRegister)
  {
    CRegObject reg;
    // The script's MODULE and APPID placeholders get the same values for registering and removing,
    // so both runs work on the same key names.
    reg.AddReplacement(u"MODULE", kModule);
    reg.AddReplacement(u"APPID", kAppId);
    std::string path = ScriptPath(className);
    HRESULT hr = doRegister ? reg.FileRegister(path) : reg.FileUnregister(path);
    // Reports the script and the registrar's own message here; the code is also returned so that
    // the caller can stop with an ASSERT.
    EXPECT_EQ(hr, S_OK) << path << ": " << quarn::platform::Utf16ToUtf8(reg.LastError());
    return hr;
  }
  static bool KeyExists(const std::u16string& path)
  {
    HKEY key = nullptr;
    // An open that fails for whatever reason counts as a missing key.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
  // The string value, or "<missing>".
  static std::u16string Read(const std::u16string& path, const char16_t* name = u"")
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return u"<missing>";
    // A value longer than 4096 bytes makes the query fail and so reads as "<missing>", as does one
    // that isn't REG_SZ.
    std::vector<BYTE> data(4096);
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
      return u"<missing>";
    // The size is in bytes and includes a stored terminator: "Free" comes back as 10 bytes, so 5
    // characters, and the loop below takes off the null.
    std::u16string s(reinterpret_cast<const char16_t*>(data.data()), size / 2);
    while (!s.empty() && s.back() == 0)
      s.pop_back();
    return s;
  }
  static void CreateKey(const std::u16string& path)
  {
    HKEY key = nullptr;
    // Creates missing parent keys too, so a nested path needs only one call.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string m_dir;
};

}  // namespace

// Each script must name the CLSID and the library that the IDL declares (a GUID that drifts
// between the two files makes activation load nothing or the wrong class), and its removal
// takes out what it wrote and nothing that other modules share.
TEST_F(ApiRegistration, ScriptsRegisterTheClassesOfTheTypeLibraryAndRemoveThemAgain)
{
  const std::u16string foreign = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";
  // Stand for other modules' entries below the parents that the scripts also write to; they must
  // survive the removal.
  CreateKey(u"CLSID\\" + foreign);
  CreateKey(u"AppID\\" + foreign);
  CreateKey(u"Component Categories\\" + foreign);

  const std::u16string libid = quarn::com::GuidToString(LIBID_QuarnAPILib);
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Apply(row.name, true), S_OK);
    const std::u16string name = U16(row.name);
    const std::u16string clsid = quarn::com::GuidToString(*row.clsid);
    // For User this gives QuarnAPI.User.1 and, without the version, QuarnAPI.User.
    const std::u16string progId = u"QuarnAPI." + name + u".1";
    const std::u16string independent = u"QuarnAPI." + name;
    const std::u16string key = u"CLSID\\" + clsid;

    EXPECT_EQ(Read(progId), row.versionText);
    EXPECT_EQ(Read(progId + u"\\CLSID"), clsid);
    // The version-independent key has "Class" with a capital for every row, unlike the versioned
    // key: Application has "Application class" there and "Application Class" here.
    EXPECT_EQ(Read(independent), name + u" Class");
    EXPECT_EQ(Read(independent + u"\\CurVer"), progId);
    CLSID resolved{};
    // Resolves the name the way a client does, so the path from ProgID to CLSID is tested as a
    // whole and not just key by key.
    EXPECT_EQ(CLSIDFromProgID(independent.c_str(), &resolved), S_OK);
    EXPECT_TRUE(IsEqualCLSID(resolved, *row.clsid));

    EXPECT_EQ(Read(key), name + u" Class");
    EXPECT_EQ(Read(key + u"\\ProgID"), progId);
    EXPECT_EQ(Read(key + u"\\VersionIndependentProgID"), independent);
    EXPECT_TRUE(KeyExists(key + u"\\Programmable"));
    EXPECT_EQ(Read(key + u"\\InprocServer32"), kModule);
    EXPECT_EQ(Read(key + u"\\InprocServer32", u"ThreadingModel"), row.threading);
    EXPECT_EQ(Read(key + u"\\TypeLib"), libid);
    EXPECT_EQ(Read(key, u"AppID"), kAppId);
    // Collection is the one class whose script writes no icon entries; for it the two keys must be
    // absent.
    const bool icons = name != u"Collection";
    EXPECT_EQ(Read(key + u"\\DefaultIcon"), icons ? std::u16string(kModule) + u", 1" : u"<missing>");
    EXPECT_EQ(Read(key + u"\\ToolboxBitmap32"), icons ? std::u16string(kModule) + u", 224" : u"<missing>");
  }
  // The Application script also carries the module's AppID and its component category.
  const std::u16string category = std::u16string(u"Component Categories\\") + kCategory;
  EXPECT_EQ(Read(std::u16string(u"AppID\\") + kAppId), u"QuarnAPI");
  EXPECT_EQ(Read(u"AppID\\QUARNAPI.EXE", u"AppID"), kAppId);
  EXPECT_EQ(Read(category), u"Quarn Category");
  EXPECT_EQ(Read(category, u"409"), u"Quarn components");

  // Every script is removed before anything is checked, so the shared parents have been through
  // all the removals when the foreign keys are looked up.
  for (const ClassRow& row : kClasses)
    ASSERT_EQ(Apply(row.name, false), S_OK);
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(KeyExists(u"CLSID\\" + quarn::com::GuidToString(*row.clsid)));
    EXPECT_FALSE(KeyExists(u"QuarnAPI." + U16(row.name)));
    EXPECT_FALSE(KeyExists(u"QuarnAPI." + U16(row.name) + u".1"));
  }
  EXPECT_FALSE(KeyExists(category));
  EXPECT_FALSE(KeyExists(std::u16string(u"AppID\\") + kAppId));
  EXPECT_TRUE(KeyExists(u"CLSID\\" + foreign));
  EXPECT_TRUE(KeyExists(u"AppID\\" + foreign));
  EXPECT_TRUE(KeyExists(u"Component Categories\\" + foreign));
}

// Late-bound callers reach members by DISPID: within one interface (its inherited members
// included) a DISPID names exactly one member, and a property's get and put share theirs.
TEST(QuarnApiTypeLibrary, EachDispidNamesOneMember)
{
  const quarn::com::TypeLibInfo& lib = QuarnIdl_QuarnAPILib_TypeLib;
  ASSERT_EQ(lib.majorVersion, 1);
  ASSERT_EQ(lib.minorVersion, 1);
  ASSERT_EQ(lib.coclassCount, 17u);
  // Automation names are case-insensitive, so two spellings that differ only in case have to count
  // as one name.
  auto fold = [](const OLECHAR* s) {
    std::u16string r;
    for (; *s; ++s)
      r.push_back(static_cast<char16_t>(std::towlower(static_cast<wint_t>(*s))));
    return r;
  };
  for (UINT i = 0; i < lib.interfaceCount; ++i) {
    const quarn::com::InterfaceInfo& itf = *lib.interfaces[i];
    SCOPED_TRACE(quarn::platform::Utf16ToUtf8(itf.name));
    // One map for each direction: the first catches an id used by two names, the second a name
    // with two ids.
    std::map<DISPID, std::u16string> byId;
    std::map<std::u16string, DISPID> byName;
    for (WORD m = 0; m < itf.memberCount; ++m) {
      const quarn::com::MemberInfo& member = itf.members[m];
      const std::u16string name = fold(member.name);
      // emplace leaves an existing entry alone and returns it. A get with id 5 enters both maps;
      // its put with id 5 finds both entries and agrees. Were the put's id 6, the first map would
      // take it as new while the second still held 5, and the check on the name would fail.
      auto [idIt, newId] = byId.emplace(member.dispid, name);
      EXPECT_EQ(idIt->second, name) << "DISPID " << member.dispid << " is taken";
      auto [nameIt, newName] = byName.emplace(name, member.dispid);
      EXPECT_EQ(nameIt->second, member.dispid) << quarn::platform::Utf16ToUtf8(name) << " has two DISPIDs";
      // Id and name must be both new or both known; one without the other means that the pairing
      // is broken.
      EXPECT_TRUE(newId == newName);
    }
  }
}

// The ids that script handlers attach to are the DISPIDs of the event interface.
TEST(QuarnApiTypeLibrary, EventIdsAreTheEventDispids)
{
  const quarn::com::InterfaceInfo& events = quarn::com::interface_info_of<_IProcessEvents>();
  const std::map<std::u16string, DISPID> expected = {{u"OnProcessStarted", DISPID_OnProcessStarted},
                                                     {u"OnProcessFinished", DISPID_OnProcessFinished},
                                                     {u"OnProcessInfo", DISPID_OnProcessInfo}};
  // With equal counts, and at() throwing for a name that isn't listed, an event added to the
  // interface can't slip past this test.
  ASSERT_EQ(events.memberCount, expected.size());
  for (WORD m = 0; m < events.memberCount; ++m)
    EXPECT_EQ(events.members[m].dispid, expected.at(events.members[m].name));
}
