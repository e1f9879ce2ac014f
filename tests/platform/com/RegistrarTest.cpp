// Registrar scripts applied to and removed from the registry store.
#include "RegistryFixture.h"

namespace {

// Runs registrar scripts through CRegObject against the fixture's registry store and reads the
// outcome back with the registry API. One script is registered twice and then unregistered,
// malformed scripts must leave no key behind, and generated scripts probe the nesting limit. The
// same text drives both directions, so the prefixes in kScript decide what unregistering leaves: a
// NoRemove key stays while the values and subkeys the script names in it go.
const char16_t* const kScript =
    uR"(
HKCR
{
  Quarn.Thing.1 = s 'Thing Class'
  {
    CLSID = s '{11111111-2222-3333-4444-555555555555}'
  }
  NoRemove CLSID
  {
    ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
    {
      ForceRemove 'Programmable'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      'Quoted Name' = s 'it''s %%done%%'
    }
  }
  NoRemove 'Shared Key'
  {
    val Count = d '0x10'
    val Plain = d 42
    val Blob = b '00ff10'
  }
  Delete Obsolete
}
HKLM
{
  NoRemove Software
  {
    Quarn = s '%WHO%'
  }
}
)";

// A missing key, a missing value and a type other than REG_DWORD all give 0xDEAD, so no test value
// may be 0xDEAD itself.
DWORD ReadDword(HKEY root, const std::u16string& path, const char16_t* name)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0xDEAD;
  DWORD value = 0, size = sizeof value, type = 0;
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD ? value : 0xDEAD;
}

}  // namespace

class Registrar : public RegistryStoreTest {};

TEST_F(Registrar, AppliesAndRemovesAScript)
{
  const std::u16string thing = u"CLSID\\{11111111-2222-3333-4444-555555555555}";
  // Left-overs that ForceRemove and Delete clear, and foreign content that removal keeps.
  WriteString(HKEY_CLASSES_ROOT, thing + u"\\Stale", u"", u"old");
  // Creating Obsolete\Sub creates Obsolete as well, so Delete has to remove a key that still has a
  // subkey.
  WriteString(HKEY_CLASSES_ROOT, u"Obsolete\\Sub", u"", u"x");
  WriteString(HKEY_CLASSES_ROOT, u"CLSID\\{99999999-0000-0000-0000-000000000000}", u"", u"Other Class");
  WriteString(HKEY_CLASSES_ROOT, u"Shared Key", u"Foreign", u"keep");

  CRegObject ro;
  ro.AddReplacement(u"MODULE", u"/opt/quarn/lib/it's {odd}.so");
  // The name is lower case here and %WHO% in the script, so the check of Software\Quarn passes
  // only if the lookup ignores case.
  ro.AddReplacement(u"who", u"Quarn Users");
  ASSERT_EQ(ro.StringRegister(kScript), S_OK) << quarn::platform::Utf16ToUtf8(ro.LastError());

  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, thing), u"Thing Class");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, thing + u"\\Stale"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, thing + u"\\Programmable"));
  // A replacement is data: quotes and braces in it change nothing of the script's structure.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, thing + u"\\InprocServer32"), u"/opt/quarn/lib/it's {odd}.so");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, thing + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  // Two escapes are undone here: '' inside quotes gives one quote, and %% gives one percent sign
  // instead of starting a replacement.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, thing + u"\\Quoted Name"), u"it's %done%");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Quarn.Thing.1\\CLSID"), u"{11111111-2222-3333-4444-555555555555}");
  // A d value takes hexadecimal as well as decimal text: '0x10' is stored as 16.
  EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, u"Shared Key", u"Count"), 16u);
  EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, u"Shared Key", u"Plain"), 42u);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Obsolete"));
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"Software\\Quarn"), u"Quarn Users");

  // Registering twice is harmless.
  ASSERT_EQ(ro.StringRegister(kScript), S_OK);

  ASSERT_EQ(ro.StringUnregister(kScript), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, thing));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Quarn.Thing.1"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{99999999-0000-0000-0000-000000000000}"));
  // Shared Key is marked NoRemove, yet the values the script put in it are removed, so the read
  // falls back to 0xDEAD.
  EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, u"Shared Key", u"Count"), 0xDEADu);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Shared Key", u"Foreign"), u"keep");
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Quarn"));
}

TEST_F(Registrar, MalformedScriptsWriteNothing)
{
  struct Case {
    const char* name;
    const char16_t* script;
  };
  const Case cases[] = {
      {"unknown root", u"HKXX { A = s 'x' }"},
      {"missing brace", u"HKCR { A = s 'x' { B = s 'y' }"},
      {"unknown replacement", u"HKCR { A = s 'x' B = s '%NOPE%' }"},
      {"bad dword", u"HKCR { A { val N = d 'ten' } }"},
      {"negative dword", u"HKCR { A { val N = d -1 } }"},
      {"unterminated text", u"HKCR { A = s 'x }"},
      {"unknown type", u"HKCR { A = q 'x' }"},
      {"value outside a key", u"HKCR { val N = s 'x' }"},
      {"backslash in a name", u"HKCR { A = s 'x' 'B\\C' = s 'y' }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case keeps an earlier case's error text from satisfying the
    // LastError check.
    CRegObject ro;
    EXPECT_EQ(ro.StringRegister(c.script), DISP_E_EXCEPTION);
    EXPECT_FALSE(ro.LastError().empty());
    // In the unknown replacement case A is complete before %NOPE% fails in B, so a registrar that
    // wrote while parsing would leave A behind.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"A"));
  }
}

// Nesting costs stack in the parser and when the tree is applied: a script nested deeper
// than any real one is refused before it can overflow it.
TEST_F(Registrar, DeeplyNestedScriptsAreRefused)
{
  // Builds depth keys inside one another below HKCR. The closing loop runs once more than the
  // opening one, for the root's brace: nested(1) is "HKCR { A { } }".
  auto nested = [](int depth) {
    std::u16string script = u"HKCR {";
    for (int i = 0; i < depth; ++i)
      script += u" A {";
    for (int i = 0; i <= depth; ++i)
      script += u" }";
    return script;
  };
  CRegObject ro;
  EXPECT_EQ(ro.StringRegister(nested(64)), S_OK) << quarn::platform::Utf16ToUtf8(ro.LastError());
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"A\\A\\A"));
  // 65 is the first depth refused, one past the 64 accepted above; 100000 shows that the limit
  // acts before recursion gets that deep.
  for (int depth : {65, 100000}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(ro.StringRegister(nested(depth)), DISP_E_EXCEPTION);
    EXPECT_NE(ro.LastError().find(u"nested deeper than 64"), std::u16string::npos);
    // Unregistering takes the same script text, so it needs the same limit.
    EXPECT_EQ(ro.StringUnregister(nested(depth)), DISP_E_EXCEPTION);
  }
}
