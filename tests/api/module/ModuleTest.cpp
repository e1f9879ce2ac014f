// The API module's shell: load and unload, the entry points, and what registration writes to
// and removes from the class store. Every module is loaded through dlopen (directly or by
// CoCreateInstance) with the stores in a temporary folder.
#include "QuarnAPI.h"

#include "link/LanguageLibrary.h"
#include "link/ReportError.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using quarn::platform::Utf8ToUtf16;

// Registry paths and identifiers that registration is expected to use. They are spelled out here
// and not taken from the module, so a changed value in the module shows up as a failing test.
const std::u16string kSettings = u"Software\\Tarvelo\\Quarn";
const std::u16string kEventSource = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QuarnAPI";
const std::u16string kAppId = u"{CF3E91D9-5737-453C-B807-5B9CAB92ED7A}";
const std::u16string kLibId = u"{F74EC14D-5045-470B-BB92-FD9A74B63F3D}";
// A class the module does not serve, for the checks of DllGetClassObject's refusal.
const CLSID kNoClass = quarn::com::MakeGuid("0B9E4C1A-77D2-4F0E-9A35-6C1D2E3F4A5B");

std::u16string ClassKey(REFCLSID clsid)
{
  return u"CLSID\\" + quarn::com::GuidToString(clsid);
}

// Resolves links and relative parts, because registration writes the module's resolved path. A
// path that cannot be resolved gives an empty string, which no registered path equals.
std::u16string RealPath(const char* path)
{
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? Utf8ToUtf16(resolved) : std::u16string();
}

// Gives each test an empty registry in its own folder, a captured event log and a list of the
// modules it loaded. Tests load a module with Load, reach its exported functions by name through
// Call, and compare the registry afterwards with the read helpers.
class ModuleTest : public testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/quarn-api-module-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    // The variable reaches the programs a test starts; the call after it switches the registry of
    // the running process.
    setenv("QUARN_REGISTRY_DIR", m_dir.c_str(), 1);
    quarn::platform::SetRegistryDirectory(m_dir);
    m_log.emplace();
  }
  void TearDown() override
  {
    // Modules that CoCreateInstance loaded are let go first, then those the test opened itself.
    // The capture and the registry folder go last, so code that runs while a module unloads still
    // finds both.
    CoFreeUnusedLibraries();
    for (void* handle : m_handles)
      dlclose(handle);
    m_log.reset();
    quarn::platform::SetRegistryDirectory("");
    unsetenv("QUARN_REGISTRY_DIR");
    std::filesystem::remove_all(m_dir);
  }

  // The handle is remembered so that TearDown closes it even when the test stops at a failed
  // assertion. EXPECT is used because ASSERT cannot return from a function that has a result;
  // callers therefore check for null themselves.
  void* Load(const char* path)
  {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (handle)
      m_handles.push_back(handle);
    return handle;
  }
  void Unload(void* handle)
  {
    // Taken off the list first, or TearDown would close the handle a second time. dlopen returns
    // the same handle for a module that is already open and std::erase drops every copy, so this
    // fits a module the test has loaded once.
    std::erase(m_handles, handle);
    dlclose(handle);
  }
  // Calls an exported function without parameters. An entry the module does not export gives
  // E_NOTIMPL, so the test fails on the result and does not jump through a null pointer.
  static HRESULT Call(void* module, const char* entry)
  {
    auto function = reinterpret_cast<HRESULT (*)()>(dlsym(module, entry));
    return function ? function() : E_NOTIMPL;
  }

  // A key that cannot be opened for any reason counts as absent.
  static bool KeyExists(HKEY root, const std::u16string& path)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
  static void CreateKey(HKEY root, const std::u16string& path)
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The string value, or "<missing>".
  static std::u16string ReadString(HKEY root, const std::u16string& path, const char16_t* name = u"")
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return u"<missing>";
    // Room for 2048 UTF-16 units. A longer value makes the query fail and reads as "<missing>",
    // just like an absent key, an absent value or one that is not a string.
    std::vector<BYTE> data(4096);
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
      return u"<missing>";
    // The size is in bytes, two for each UTF-16 unit: 10 bytes give 5 units. A stored terminator
    // is counted in it, so trailing zeros are removed before the text is compared.
    std::u16string s(reinterpret_cast<const char16_t*>(data.data()), size / 2);
    while (!s.empty() && s.back() == 0)
      s.pop_back();
    return s;
  }
  // Creates the key when needed. The assertions end only this helper, so a test goes on after a
  // failed write, though it is marked as failed.
  static void WriteString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value)
  {
    CRegistry key;
    ASSERT_EQ(key.Create(root, path.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(name, value.c_str()), ERROR_SUCCESS);
  }
  static void WriteDWORD(HKEY root, const std::u16string& path, const char16_t* name, DWORD value)
  {
    CRegistry key;
    ASSERT_EQ(key.Create(root, path.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD(name, value), ERROR_SUCCESS);
  }
  bool LoggedLanguageFailure() const
  {
    // Looks at the start and the end of each logged text, because the path between them differs
    // from run to run.
    for (const auto& entry : m_log->Entries())
      for (const auto& text : entry.strings)
        if (text.find(u"Loading language dll ") == 0 && text.ends_with(u" failed"))
          return true;
    return false;
  }

  std::string m_dir;
  std::vector<void*> m_handles;
  // Optional, so that the capture can begin in SetUp and end in TearDown at a chosen point, before
  // the folder is removed.
  std::optional<quarn::platform::ScopedEventLogCapture> m_log;
};

TEST_F(ModuleTest, RegistrationWritesTheClassesTheTypeLibraryAndTheEventSource)
{
  void* module = Load(QUARN_API_STANDIN_MODULE);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(Call(module, "DllRegisterServer"), S_OK);
  const std::u16string path = RealPath(QUARN_API_STANDIN_MODULE);

  // A free-threaded class: both ProgIDs, the CLSID key and the module's AppID.
  const std::u16string user = ClassKey(CLSID_User);
  // The versioned and the version-independent ProgID have the same description, and CurVer leads
  // from the second to the first. The lookup that follows uses the version-independent name.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"QuarnAPI.User.1"), u"User Class");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"QuarnAPI.User"), u"User Class");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"QuarnAPI.User\\CurVer"), u"QuarnAPI.User.1");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"QuarnAPI.User", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_User);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, user), u"User Class");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, user + u"\\InprocServer32"), path);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, user + u"\\InprocServer32", u"ThreadingModel"), u"Free");
  // The icon entry is the module's path followed by the icon index, here 1.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, user + u"\\DefaultIcon"), path + u", 1");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, user + u"\\TypeLib"), kLibId);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, user, u"AppID"), kAppId);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, user + u"\\Programmable"));

  // The apartment-threaded collection, without icons.
  const std::u16string collection = ClassKey(CLSID_Collection);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"QuarnAPI.Collection.1"), u"Collection Class");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, collection + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, collection + u"\\DefaultIcon"));

  // The type library and its automation interfaces; custom interfaces stay unregistered.
  const std::u16string lib = u"TypeLib\\" + kLibId + u"\\1.1";
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, lib), u"QuarnAPI 1.1 Type Library");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, lib + u"\\0\\win32"), path);
  const std::u16string iuser = u"Interface\\" + quarn::com::GuidToString(quarn::com::uuid_of<IUser>());
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, iuser), u"IUser");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, iuser + u"\\TypeLib"), kLibId);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, iuser + u"\\TypeLib", u"Version"), u"1.1");
  // The standard automation marshaler for interfaces described by a type library; the event
  // interface below uses the one for plain IDispatch. Both belong to the system, so no proxy
  // module is registered for them.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, iuser + u"\\ProxyStubClsid32"), u"{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(
      ReadString(HKEY_CLASSES_ROOT, u"Interface\\" + quarn::com::GuidToString(quarn::com::uuid_of<_IProcessEvents>()) +
                                        u"\\ProxyStubClsid32"),
      u"{00020420-0000-0000-C000-000000000046}");
  // This interface must not get a key, although the module's own classes implement others that do.
  EXPECT_FALSE(
      KeyExists(HKEY_CLASSES_ROOT, u"Interface\\" + quarn::com::GuidToString(quarn::com::uuid_of<_ICommunication>())));

  // The event viewer finds the message texts of a source through this value, so it has to name the
  // module.
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEventSource, u"EventMessageFile"), path);

  // Registering again over an existing registration gives the same result.
  EXPECT_EQ(Call(module, "DllRegisterServer"), S_OK);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, user + u"\\InprocServer32"), path);
}

TEST_F(ModuleTest, UnregistrationKeepsTheEventSourceAndTheSettings)
{
  // Written before registration, so that the check at the end shows the setting coming through
  // both registering and unregistering.
  WriteDWORD(HKEY_LOCAL_MACHINE, kSettings + u"\\API", u"ShowErrors", 1);
  // A key of another server below CLSID must survive.
  WriteString(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}", u"", u"Other Class");
  void* module = Load(QUARN_API_STANDIN_MODULE);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(Call(module, "DllRegisterServer"), S_OK);
  ASSERT_EQ(Call(module, "DllUnregisterServer"), S_OK);

  for (const std::u16string& key :
       {ClassKey(CLSID_User), ClassKey(CLSID_Collection), std::u16string(u"QuarnAPI.User"),
        std::u16string(u"QuarnAPI.User.1"), std::u16string(u"QuarnAPI.Collection.1"), u"TypeLib\\" + kLibId,
        u"Interface\\" + quarn::com::GuidToString(quarn::com::uuid_of<IUser>())})
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << quarn::platform::Utf16ToUtf8(key);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}"), u"Other Class");
  // Entries already in the log still need their message file after the classes are gone.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kEventSource));
  // Starts at 0, so the 1 expected below can only come from the registry.
  DWORD showErrors = 0;
  CRegistry api;
  ASSERT_EQ(api.Open(HKEY_LOCAL_MACHINE, (kSettings + u"\\API").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(api.QueryDWORD(u"ShowErrors", showErrors), ERROR_SUCCESS);
  EXPECT_EQ(showErrors, 1u);
}

TEST_F(ModuleTest, RegistrationSecuresTheSettingsOnlyWhenTheyExist)
{
  void* module = Load(QUARN_API_STANDIN_MODULE);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(Call(module, "DllRegisterServer"), S_OK);
  // Registration must not create the settings key just to secure it.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettings));

  // With settings present, their store gets the descriptor of keys shared by the
  // installation's operators.
  WriteDWORD(HKEY_LOCAL_MACHINE, kSettings, u"LanguageID", 0x0409);
  const std::string store = quarn::platform::RegistryStorePath(HKEY_LOCAL_MACHINE);
  // The store of the whole root is one file, so its mode can be checked with stat. It is first set
  // to a mode that differs from the expected one, which the next line makes sure of; otherwise the
  // test could pass without registration having done anything.
  ASSERT_EQ(chmod(store.c_str(), 0640), 0);
  ASSERT_NE(0640u, quarn::platform::SharedKeySecurityDescriptor().mode);
  ASSERT_EQ(Call(module, "DllRegisterServer"), S_OK);
  struct stat st {};
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, quarn::platform::SharedKeySecurityDescriptor().mode);
}

TEST_F(ModuleTest, ObjectsAndLocksKeepTheModuleFromUnloading)
{
  void* module = Load(QUARN_API_STANDIN_MODULE);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(Call(module, "DllRegisterServer"), S_OK);
  EXPECT_EQ(Call(module, "DllCanUnloadNow"), S_OK);

  {
    // The inner block ends the object's life: the smart pointer releases it at the closing brace,
    // and the module may unload again right after that.
    CComPtr<ISupportErrorInfo> user;
    ASSERT_EQ(CoCreateInstance(CLSID_User, nullptr, CLSCTX_INPROC_SERVER, IID_ISupportErrorInfo,
                               reinterpret_cast<void**>(&user)),
              S_OK);
    EXPECT_EQ(user->InterfaceSupportsErrorInfo(quarn::com::uuid_of<IUser>()), S_OK);
    EXPECT_EQ(Call(module, "DllCanUnloadNow"), S_FALSE);
  }
  EXPECT_EQ(Call(module, "DllCanUnloadNow"), S_OK);

  // Asks the module directly for its factory, so that the lock count is tested without an object
  // being created.
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_User, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(Call(module, "DllCanUnloadNow"), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  // The factory pointer is still held here, yet the module may unload: what counts is the lock,
  // and TRUE and FALSE must balance.
  EXPECT_EQ(Call(module, "DllCanUnloadNow"), S_OK);

  // Points at itself so that it starts out non-null; the null expected below then proves that the
  // refused call cleared it.
  void* unused = &unused;
  EXPECT_EQ(getClassObject(kNoClass, IID_IClassFactory, &unused), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(unused, nullptr);
}

TEST_F(ModuleTest, LoadAttachesOnceWithTheLanguageModuleAndUnloadDetaches)
{
  // No "LanguagePath": the module's own folder, where the build links Languages/.
  WriteDWORD(HKEY_LOCAL_MACHINE, kSettings + u"\\API", u"ShowErrors", 1);
  // Off in the process but on in the registry, so that the switch turning on later shows that the
  // module has read the setting.
  SetShowErrors(false);

  void* module = Load(QUARN_API_MODULE);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetLanguageModule(), nullptr);  // loading alone runs nothing of the module

  // The first call of an entry point does the attaching: it loads the language module and reads
  // the settings. The test sees both results because it shares this state with the module.
  EXPECT_EQ(Call(module, "DllCanUnloadNow"), S_OK);
  const HMODULE language = GetLanguageModule();
  EXPECT_NE(language, nullptr);
  EXPECT_FALSE(LoadLanguageString(3000).empty());  // a card-type text of the English module
  EXPECT_TRUE(GetShowErrors());

  // Further entries neither reload texts nor reread the setting.
  SetShowErrors(false);
  // Asking for an unknown class is enough to enter the module again. The switch was turned off by
  // hand just before, while the registry still says 1, so a second reading would turn it back on.
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
  void* unused = nullptr;
  EXPECT_EQ(getClassObject(kNoClass, IID_IClassFactory, &unused), CLASS_E_CLASSNOTAVAILABLE);
  // The same handle as before means that the language module was not loaded again.
  EXPECT_EQ(GetLanguageModule(), language);
  EXPECT_FALSE(GetShowErrors());

  // Closes the module now and not in TearDown, so that the effect of detaching can be checked.
  Unload(module);
  EXPECT_EQ(GetLanguageModule(), nullptr);
  EXPECT_FALSE(LoggedLanguageFailure());
}

TEST_F(ModuleTest, WithoutLanguageModuleOrSettingsTheModuleStillRegistersEveryClassItServes)
{
  const std::string empty = m_dir + "/no-languages/";
  // The folder exists but is empty, so loading fails for want of a language module and not for a
  // bad path.
  std::filesystem::create_directories(empty);
  WriteString(HKEY_LOCAL_MACHINE, kSettings, u"LanguagePath", Utf8ToUtf16(empty));
  // Starts from on, so that the module has to turn it off for want of a setting.
  SetShowErrors(true);

  void* module = Load(QUARN_API_MODULE);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(Call(module, "DllRegisterServer"), S_OK);
  // The missing language module is logged, but registration above still had to succeed.
  EXPECT_EQ(GetLanguageModule(), nullptr);
  EXPECT_TRUE(LoggedLanguageFailure());
  EXPECT_FALSE(GetShowErrors());  // no "API" settings key

  // Each class of the map is registered at this module; the type library in any case.
  const std::u16string path = RealPath(QUARN_API_MODULE);
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
  const CLSID* const classes[] = {&CLSID_Application,     &CLSID_ReaderNetwork, &CLSID_ProximityReader,
                                  &CLSID_UserDatabase,    &CLSID_User,          &CLSID_UserGroup,
                                  &CLSID_TimeScheme,      &CLSID_TimeBlock,     &CLSID_Holiday,
                                  &CLSID_EventDatabase,   &CLSID_Event,         &CLSID_ParameterDatabase,
                                  &CLSID_Parameter,       &CLSID_MemoryAccess,  &CLSID_AccessControl,
                                  &CLSID_HardwareControl, &CLSID_Collection};
  // The factory request decides what to expect: a served class must be registered with this
  // module's path, any other must have no entry at all. The map and the registration thus cannot
  // drift apart unnoticed, and the list may name classes that are not served.
  for (const CLSID* clsid : classes) {
    CComPtr<IClassFactory> factory;
    const bool served = getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK;
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ClassKey(*clsid) + u"\\InprocServer32"), served ? path : u"<missing>")
        << quarn::platform::Utf16ToUtf8(quarn::com::GuidToString(*clsid));
  }
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"TypeLib\\" + kLibId + u"\\1.1\\0\\win32"), path);

  // Unregistering must work without the language module too.
  ASSERT_EQ(Call(module, "DllUnregisterServer"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\" + kLibId));
}

TEST_F(ModuleTest, RegsvrRegistersAndRemovesAModule)
{
  const std::string regsvr = QUARN_REGSVR;
  const std::string module = QUARN_API_STANDIN_MODULE;
  const std::u16string inproc = ClassKey(CLSID_User) + u"\\InprocServer32";
  // The program inherits the stores of this test through QUARN_REGISTRY_DIR; the language
  // modules are those next to the API module.
  const std::u16string apiModule = RealPath(QUARN_API_MODULE);
  // Keeps everything up to and including the last slash: /a/b/lib.so becomes /a/b/.
  WriteString(HKEY_LOCAL_MACHINE, kSettings, u"LanguagePath", apiModule.substr(0, apiModule.rfind(u'/') + 1));
  // A zero status means that the program ran and reported success, so its exit code is tested
  // along with what it wrote.
  ASSERT_EQ(std::system((regsvr + " " + module + " >/dev/null").c_str()), 0);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, inproc), RealPath(QUARN_API_STANDIN_MODULE));
  ASSERT_EQ(std::system((regsvr + " -u " + module + " >/dev/null").c_str()), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_User)));

  // A module that cannot be loaded and an unknown option must both end with a failure status, and
  // neither may leave a type library entry behind.
  EXPECT_NE(std::system((regsvr + " " + m_dir + "/missing.so 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((regsvr + " -x 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\" + kLibId));
}

// Registering a module makes every client load it: quarn-regsvr refuses a module that
// another user owns or could have replaced, and writes nothing.
TEST_F(ModuleTest, RegsvrRefusesAModuleOthersCouldHaveChanged)
{
  // Only root can hand a file to another user, so the test is skipped for other accounts.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  // The module is copied into a folder of its own, since the cases change the owner and the modes
  // of both, and the built module must keep its own.
  const std::string folder = m_dir + "/modules";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string module = folder + "/libQuarnAPI.so";
  ASSERT_TRUE(std::filesystem::copy_file(QUARN_API_STANDIN_MODULE, module));
  struct Case {
    const char* name;
    uid_t owner;
    mode_t fileMode;
    mode_t folderMode;
    const char* refusal;
  };
  // Each case breaks one condition and leaves the others in order, so the refusal text shows which
  // check answered. 0757 adds write permission for others to the file; 01777 does so for the
  // folder, and the sticky bit does not make that acceptable.
  const Case cases[] = {
      {"owned by another user", 65534, 0755, 0755, "refused: owned by another user"},
      {"writable by others", 0, 0757, 0755, "refused: writable by others"},
      {"in a folder writable by all", 0, 0755, 01777, "refused: writable by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Owner and both modes are set for every case, so nothing carries over from the one before.
    ASSERT_EQ(chown(module.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(module.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    std::string output;
    // The error stream is joined to the output, because popen reads the output alone and the
    // refusal may come on either.
    FILE* run = popen((std::string(QUARN_REGSVR) + " " + module + " 2>&1").c_str(), "r");
    ASSERT_NE(run, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, run))
      output += buffer;
    // pclose waits for the program and returns its status; non-zero shows that the refusal is also
    // visible to scripts.
    EXPECT_NE(pclose(run), 0);
    EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
    // The refusal has to come before the first write: no class key may exist after any of the
    // cases.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_User)));
  }
}

}  // namespace
