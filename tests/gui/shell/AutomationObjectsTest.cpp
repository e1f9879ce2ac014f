// The program's own automation objects, reached by late binding as its pages reach them.
#include "gui/shell/automation/Application.h"
#include "NetworkInfo.h"
#include "Registration.h"
#include "ShellFixture.h"

#include "platform/com/Activation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Creates the Application object through COM activation and reaches its members by name through
// IDispatch, as a script would. Tests change the shared context between calls and check the
// HRESULT and the VARIANT that come back.
class AutomationObjectsTest : public quarn::test::ShellFixture {
protected:
  void SetUp() override
  {
    ShellFixture::SetUp();
    // The class objects must be registered before CoCreateInstance can find the class in this
    // process.
    ASSERT_EQ(S_OK, quarn::shell::CApplication::RegisterClassObjects());
    ASSERT_EQ(S_OK, CoCreateInstance(quarnlib::CLSID_Application, nullptr, CLSCTX_ALL, IID_IDispatch,
                                     reinterpret_cast<void**>(&app)));
  }
  void TearDown() override
  {
    // The test's reference is dropped before the class objects are revoked and the context goes,
    // the reverse of the set-up.
    app.Release();
    quarn::shell::CApplication::RevokeClassObjects();
    ShellFixture::TearDown();
  }

  // Calls a member by name with the arguments in their written order.
  static HRESULT Call(IDispatch* object, const char16_t* name, std::vector<CComVariant> args, VARIANT* result,
                      WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET)
  {
    DISPID dispid = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    // An unknown name returns here with the lookup's error, and the result is left untouched.
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid);
    if (FAILED(hr))
      return hr;
    // DISPPARAMS takes its arguments last first. These are shallow copies: the strings and arrays
    // still belong to args, which outlives the call, so the copies must not be cleared.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // VariantInit does not free what the variant held, so callers that reuse one call Clear() on
    // it first.
    VariantInit(result);
    return object->Invoke(dispid, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
  }
  std::u16string Text(const char16_t* name, std::vector<CComVariant> args, HRESULT* hr = nullptr)
  {
    CComVariant result;
    const HRESULT h = Call(app, name, std::move(args), &result);
    if (hr)
      *hr = h;
    // A failed call and a result that is not a string both come back as an empty text. A test that
    // must tell them apart passes hr.
    return result.vt == VT_BSTR && result.bstrVal ? std::u16string(result.bstrVal) : std::u16string();
  }

  CComPtr<IDispatch> app;
};

// Arguments are matched to specifiers from the end. With one argument, "%d of %d" and 5 give "%d
// of 5"; the specifiers left over stay as written.
TEST_F(AutomationObjectsTest, LoadStringPutsInArgumentsFromTheLastAndEscapesMarkup)
{
  UseTexts(
      "9001\tReader %d\n9002\t<b>%s</b> & \"%s\"\n9003\t%d of %d\n9004\tTotal %s\n9005\tRate %.2f%%x\n"
      "9006\tOn %s\n");
  struct Case {
    LONG id;
    std::vector<CComVariant> args;
    const char16_t* expected;  // null: the call fails
  };
  // Case 9002 shows that the text's own markup is escaped as well as the argument's, while its
  // unmatched first %s stays.
  const Case cases[] = {
      {9001, {CComVariant(7)}, u"Reader 7"},
      {9001, {}, u"Reader %d"},  // no argument: the specifier stays
      {9001, {CComVariant(static_cast<short>(-3))}, u"Reader -3"},
      {9002, {CComVariant(u"'x'")}, u"&lt;b&gt;%s&lt;/b&gt; &amp; &quot;&#39;x&#39;&quot;"},
      {9003, {CComVariant(5)}, u"%d of 5"},  // more specifiers than arguments: the leading stay
      {9004, {CComVariant(u"a<b")}, u"Total a&lt;b"},
      {9001, {CComVariant(u"seven")}, nullptr},  // a text meeting %d is refused, never misread
      {9004, {CComVariant(2.5)}, nullptr},       // a double meeting %s too
      {9999, {CComVariant(1)}, u""},             // a text the module lacks
  };
  for (const Case& c : cases) {
    // The text id is the member's first argument; the values to put in follow it.
    std::vector<CComVariant> args{CComVariant(static_cast<int>(c.id))};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HRESULT hr = S_OK;
    // Written in lower case here and as LoadString below: member names are found without regard to
    // case.
    const std::u16string text = Text(u"loadstring", args, &hr);
    SCOPED_TRACE(c.id);
    if (c.expected) {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ(text, c.expected);
    } else {
      // Any failure code will do; which one is not part of the check.
      EXPECT_TRUE(FAILED(hr));
    }
  }
  // Scripts pass their arguments as an array of values, put in from the last element.
  auto array = [](std::vector<CComVariant> values) {
    CComVariant v;
    v.vt = VT_ARRAY | VT_VARIANT;
    // The variant owns the array and destroys it when cleared. SafeArrayPutElement copies each
    // value in, so the values may go once the lambda returns.
    v.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
      EXPECT_EQ(S_OK, SafeArrayPutElement(v.parray, &i, &values[static_cast<std::size_t>(i)]));
    return v;
  };
  // The last element, 5, meets the last specifier and 2 the one before it, so the array reads in
  // its written order.
  EXPECT_EQ(Text(u"LoadString", {CComVariant(9003), array({CComVariant(2), CComVariant(5)})}), u"2 of 5");
  // An empty array counts as no argument at all, and the specifier stays.
  EXPECT_EQ(Text(u"LoadString", {CComVariant(9001), array({})}), u"Reader %d");
  HRESULT refused = S_OK;
  Text(u"LoadString", {CComVariant(9001), array({CComVariant(u"seven")})}, &refused);
  EXPECT_TRUE(FAILED(refused)) << "a text meeting %d in an array is refused too";

  // A date goes in as the locale's text in place of its specifier.
  DATE date = 0;
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 3;
  st.wDay = 9;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  CComVariant when;
  when.vt = VT_DATE;
  when.date = date;
  // The locale decides the order and the separators of the date, so just the year is looked for.
  EXPECT_NE(Text(u"LoadString", {CComVariant(9006), when}).find(u"2026"), std::u16string::npos);
}

TEST_F(AutomationObjectsTest, NetworkPropertiesOfTheCurrentNetwork)
{
  CComVariant value;
  // No current network is set yet, so the member fails instead of returning an empty value.
  EXPECT_EQ(E_UNEXPECTED, Call(app, u"GetNetworkProperty", {CComVariant(u"BPS")}, &value));
  CNetworkInfo network;
  network.baudRate = 19200;
  network.framing = u"8N1";
  network.scan = true;
  network.scanStart = 1;
  network.scanEnd = 31;
  network.name = u"Line A";
  // The context holds a plain pointer to this local object, so it is set back to null before the
  // test ends.
  context->currentNetwork = &network;
  struct Case {
    const char16_t* name;
    VARTYPE vt;
    LONG number;
    const char16_t* text;
  };
  // The names differ in case on purpose, as properties are matched without regard to it. The
  // variant type is part of the check: the baud rate is a VT_I4, the scan addresses are VT_I2, and
  // a true Enabled is -1, the value of VARIANT_TRUE.
  const Case cases[] = {
      {u"bps", VT_I4, 19200, nullptr},          {u"CharacterFrame", VT_BSTR, 0, u"8N1"},
      {u"FirstScanAddress", VT_I2, 1, nullptr}, {u"LASTSCANADDRESS", VT_I2, 31, nullptr},
      {u"Enabled", VT_I2, -1, nullptr},         {u"name", VT_BSTR, 0, u"Line A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    value.Clear();
    ASSERT_EQ(S_OK, Call(app, u"GetNetworkProperty", {CComVariant(c.name)}, &value));
    ASSERT_EQ(value.vt, c.vt);
    if (c.text)
      EXPECT_EQ(std::u16string(value.bstrVal), c.text);
    else
      EXPECT_EQ(c.vt == VT_I4 ? value.lVal : value.iVal, c.number);
  }
  value.Clear();
  // An unknown property is no error: S_FALSE passes SUCCEEDED, so a caller has to look at the
  // empty value or the exact code.
  EXPECT_EQ(S_FALSE, Call(app, u"GetNetworkProperty", {CComVariant(u"Speed")}, &value));
  EXPECT_EQ(value.vt, VT_EMPTY);
  // Changed on the same object, without setting the context again, to show that the property is
  // read at each call.
  network.scan = false;
  value.Clear();
  ASSERT_EQ(S_OK, Call(app, u"GetNetworkProperty", {CComVariant(u"Enabled")}, &value));
  EXPECT_EQ(value.iVal, 0);
  context->currentNetwork = nullptr;
}

TEST_F(AutomationObjectsTest, AccountInfoFollowsTheLevelOfTheLogon)
{
  CComVariant info;
  ASSERT_EQ(S_OK, Call(app, u"AccountInfo", {}, &info));
  ASSERT_EQ(info.vt, VT_DISPATCH);
  CComVariant value;
  // The AccountInfo object can be had before a logon; it is its members that fail. The same object
  // answers after the logon below, so it looks up the current account when called.
  EXPECT_EQ(E_UNEXPECTED, Call(info.pdispVal, u"IsInstaller", {}, &value));  // nobody logged on

  StoreAccount(u"Ann", u"secret1", LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER);
  auto account = std::make_shared<CLogonAccount>();
  ASSERT_TRUE(account->Load(u"Ann"));
  context->currentAccount = account;
  // Ann holds the installer right throughout, yet the answer changes with the level set: -1 at
  // installer level, 0 at user level.
  for (const auto& [level, expected] : {std::pair{LOGON_LEVEL_INSTALLER, -1}, std::pair{LOGON_LEVEL_USER, 0}}) {
    account->SetLevel(level);
    value.Clear();
    ASSERT_EQ(S_OK, Call(info.pdispVal, u"IsInstaller", {}, &value));
    EXPECT_EQ(value.lVal, expected);
  }
  value.Clear();
  ASSERT_EQ(S_OK, Call(info.pdispVal, u"Name", {}, &value));
  EXPECT_EQ(std::u16string(value.bstrVal), u"Ann");

  // One Application per process; it keeps its AccountInfo.
  CComPtr<IDispatch> second;
  ASSERT_EQ(S_OK, CoCreateInstance(quarnlib::CLSID_Application, nullptr, CLSCTX_ALL, IID_IDispatch,
                                   reinterpret_cast<void**>(&second)));
  // IsEqualObject compares the IUnknown identities, so this holds even if the two interface
  // pointers differ.
  EXPECT_TRUE(second.IsEqualObject(app));
  CComVariant again;
  ASSERT_EQ(S_OK, Call(second, u"AccountInfo", {}, &again));
  EXPECT_TRUE(CComPtr<IDispatch>(again.pdispVal).IsEqualObject(info.pdispVal));
}

TEST_F(AutomationObjectsTest, OemValuesAndMissingProgramState)
{
  context->oem->WebAddress = u"www.example.org";
  EXPECT_EQ(Text(u"GetOEMInfo", {CComVariant(3)}), u"www.example.org");
  EXPECT_EQ(Text(u"ProductName", {}), u"Quarn Manager");
  // Starts as a failure so that the S_OK checked below must come from the call. An index without a
  // value gives an empty text and still succeeds.
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Text(u"GetOEMInfo", {CComVariant(9)}, &hr), u"");
  EXPECT_EQ(hr, S_OK);
  CComVariant value;
  EXPECT_EQ(E_INVALIDARG, Call(app, u"GetApplicationInfo", {CComVariant(1)}, &value));
  EXPECT_EQ(E_FAIL, Call(app, u"Application", {}, &value));   // no API application
  EXPECT_EQ(E_UNEXPECTED, Call(app, u"Reader", {}, &value));  // no current reader
  EXPECT_EQ(S_FALSE, Call(app, u"SendUICommand", {CComVariant(32201), CComVariant(2)}, &value));

  // A process that only serves COM has no OEM block.
  context->oem.reset();
  // The block was released just above, so the member has to notice that it is gone and report it.
  EXPECT_EQ(E_UNEXPECTED, Call(app, u"CompanyName", {}, &value));
}

// Registers, spoils the access rights of the machine store, registers again to see them restored,
// and finally unregisters. Each stage builds on the state left by the one before.
TEST_F(AutomationObjectsTest, RegistrationNamesTheClassesAndIsRemovedAgain)
{
  ASSERT_EQ(S_OK, quarn::shell::UpdateProgramRegistration(true, u"/opt/quarn/bin/Quarn"));
  CLSID clsid{};
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"Quarn.Application", &clsid));
  EXPECT_TRUE(IsEqualGUID(clsid, quarnlib::CLSID_Application));
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"Quarn.AccountInfo.1", &clsid));
  EXPECT_TRUE(IsEqualGUID(clsid, quarnlib::CLSID_AccountInfo));
  CRegistry server;
  ASSERT_EQ(ERROR_SUCCESS,
            server.Open(HKEY_CLASSES_ROOT, u"CLSID\\{E8610742-651C-42E3-9A6D-E99B7B1DB545}\\LocalServer32"));
  char16_t path[64] = {};
  ASSERT_EQ(ERROR_SUCCESS, server.QueryString(u"", path, 64));
  EXPECT_EQ(std::u16string(path), u"/opt/quarn/bin/Quarn");
  server.Close();
  CRegistry parameters;  // the machine settings come with the registration
  EXPECT_EQ(ERROR_SUCCESS, parameters.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Parameters"));
  parameters.Close();

  // A second registration shares the machine keys again, also when they already exist: the
  // mode and the installation's group (here daemon) come back.
  const char* set = getenv("QUARN_GROUP");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::string previousGroup = set ? set : "";
  setenv("QUARN_GROUP", "daemon", 1);
  {
    CRegistry root;
    // Changing the mode and the group needs WRITE_DAC and WRITE_OWNER besides read access. The
    // enclosing block closes the key before the second registration.
    ASSERT_EQ(ERROR_SUCCESS, root.Create(HKEY_LOCAL_MACHINE, u"Software", nullptr, KEY_READ | WRITE_DAC | WRITE_OWNER));
    SECURITY_DESCRIPTOR own;
    own.daclPresent = TRUE;
    // Mode 0600 and group 65534 both differ from the 0660 and group 1 expected later, so those
    // checks cannot pass on values left over from here.
    own.mode = 0600;
    own.group = 65534;  // nogroup
    ASSERT_EQ(ERROR_SUCCESS,
              root.SetKeySecurity(nullptr, DACL_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &own));
  }
  ASSERT_EQ(S_OK, quarn::shell::UpdateProgramRegistration(true, u"/opt/quarn/bin/Quarn"));
  struct stat st {};
  // The machine keys are kept in a file, so their protection is checked on the file itself.
  ASSERT_EQ(0, stat(quarn::platform::RegistryStorePath(HKEY_LOCAL_MACHINE).c_str(), &st));
  // The mask drops the file type bits from st_mode. The literal 0660 below also pins the
  // descriptor's own value, so changing it there fails this test.
  EXPECT_EQ(st.st_mode & 0777, quarn::platform::SharedKeySecurityDescriptor().mode);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, 1u);
  // The environment belongs to the whole process, so the group is put back for the tests that
  // follow.
  if (previousGroup.empty())
    unsetenv("QUARN_GROUP");
  else
    setenv("QUARN_GROUP", previousGroup.c_str(), 1);

  ASSERT_EQ(S_OK, quarn::shell::UpdateProgramRegistration(false, u"/opt/quarn/bin/Quarn"));
  // Unregistering takes the machine settings and the class names away again.
  EXPECT_NE(ERROR_SUCCESS, parameters.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Parameters"));
  EXPECT_TRUE(FAILED(CLSIDFromProgID(u"Quarn.Application", &clsid)));
  CRegistry appId;
  EXPECT_EQ(ERROR_SUCCESS, appId.Open(HKEY_CLASSES_ROOT, u"AppID"));  // never removed
}

}  // namespace
