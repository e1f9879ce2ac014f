/*
 * Checks the path from a failing call to the text a client reads. ReportError composes a
 * description from the code, the caller's text and the source position, stores it in the thread's
 * error info and, when the show-errors switch is on, writes the same text to the event log. The
 * fixture registers one class, because the source of an error is that class's ProgID. The switch
 * outlives a single test, so the fixture turns it off before and after each one.
 */
#include "LanguageTestSupport.h"

#include "link/ErrorReport.h"
#include "link/EventLog.h"
#include "link/ReportError.h"

#include "platform/com/ErrorInfo.h"
#include "platform/com/OleAuto.h"

namespace {

// A class registered with its ProgID, as registration leaves it.
constexpr CLSID kClsidUser = {0x4A1B2C3D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// No test writes this class to the registry, so a ProgID lookup for it finds nothing.
constexpr CLSID kClsidUnregistered = {0x0BADBAD0, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};
constexpr IID kIidUser = {0x5A1B2C3D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

class ReportErrorTest : public quarn::test::TempRegistryTest {
protected:
  void SetUp() override
  {
    // The base fixture goes first here and last in TearDown, so that the keys below are written
    // and dropped while its registry is in place.
    TempRegistryTest::SetUp();
    SetString(HKEY_CLASSES_ROOT, u"CLSID\\{4A1B2C3D-1111-2222-3333-444455556666}\\ProgID", u"", u"QuarnAPI.User.1");
    SetString(HKEY_CLASSES_ROOT, u"QuarnAPI.User.1\\CLSID", u"", u"{4A1B2C3D-1111-2222-3333-444455556666}");
    SetShowErrors(false);
  }
  void TearDown() override
  {
    SetShowErrors(false);
    TempRegistryTest::TearDown();
  }

  struct TakenInfo {
    bool present = false;
    GUID guid{};
    std::u16string source;
    std::u16string description;
  };
  // GetErrorInfo moves the error object out of the thread, so a second call finds nothing until
  // another error is reported. This keeps one report from satisfying the checks of the next. A
  // result with present still false means that there was no error object.
  static TakenInfo TakeErrorInfo()
  {
    TakenInfo taken;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
      return taken;
    taken.present = true;
    BSTR text = nullptr;
    info->GetGUID(&taken.guid);
    if (SUCCEEDED(info->GetSource(&text)) && text)
      taken.source = text;
    SysFreeString(text);
    // Cleared so that a failing GetDescription leaves null to free, not the string already freed;
    // SysFreeString accepts null.
    text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text)
      taken.description = text;
    SysFreeString(text);
    info->Release();
    return taken;
  }
};

TEST_F(ReportErrorTest, ComposesTheDescriptionIntoTheThreadsErrorInfo)
{
  // This form is given file and line, so the expected text can hold them literally. ReportError
  // hands the code back, which lets a caller report and return in one statement.
  const HRESULT hr = ReportError(kIidUser, kClsidUser, "User.cpp", 10, static_cast<HRESULT>(0x800402F3u),
                                 u"Error while saving user %s (%ld tries).", u"Ann", LONG(2));
  EXPECT_EQ(hr, static_cast<HRESULT>(0x800402F3u));
  const TakenInfo info = TakeErrorInfo();
  ASSERT_TRUE(info.present);
  EXPECT_EQ(info.description,
            u"Error 0x800402f3: A timeout occurred while waiting for a reply from the reader.\n"
            u"Error while saving user Ann (2 tries).\nFile: User.cpp\nLine: 10");
  EXPECT_EQ(info.source, u"QuarnAPI.User.1");
  EXPECT_TRUE(IsEqualGUID(info.guid, kIidUser));
}

using UserErrors = CErrorReport<&kIidUser, &kClsidUser>;

// A helper that hands its caller's text on.
HRESULT FailThrough(ErrorText text)
{
  // The text carries the position where the caller's literal became an ErrorText, so passing it on
  // keeps that line; a fresh literal here would name this statement. The 3 fills the %ld in the
  // caller's format.
  return UserErrors::Report(E_FAIL, text, LONG(3));
}

TEST_F(ReportErrorTest, TheDescriptionNamesTheStatementThatPassedTheText)
{
  // The call must stay on the line right after this one, because the + 1 is what ties the expected
  // line number to it. The same holds for the two calls further down.
  const LONG direct = __LINE__ + 1;
  EXPECT_EQ(ReportError(kIidUser, kClsidUser, E_FAIL, u"direct %ld", LONG(1)), E_FAIL);
  EXPECT_EQ(TakeErrorInfo().description, ComposeErrorDescription(E_FAIL, u"direct 1", __FILE__, direct));

  // The class's reporter: its interface and ProgID.
  const LONG bound = __LINE__ + 1;
  EXPECT_EQ(UserErrors::Report(E_INVALIDARG, u"bound %s", u"Ann"), E_INVALIDARG);
  TakenInfo info = TakeErrorInfo();
  EXPECT_EQ(info.description, ComposeErrorDescription(E_INVALIDARG, u"bound Ann", __FILE__, bound));
  EXPECT_EQ(info.source, u"QuarnAPI.User.1");
  EXPECT_TRUE(IsEqualGUID(info.guid, kIidUser));

  // Through a helper: the helper's caller, not the helper.
  const LONG forwarded = __LINE__ + 1;
  EXPECT_EQ(FailThrough(u"forwarded %ld"), E_FAIL);
  EXPECT_EQ(TakeErrorInfo().description, ComposeErrorDescription(E_FAIL, u"forwarded 3", __FILE__, forwarded));
}

TEST_F(ReportErrorTest, DescriptionsByCode)
{
  // Each row pairs a code with the whole expected text. 0x80040201 puts its low byte, 1, into the
  // message, 0x80070005 wraps the Windows error 5 and takes its text, and 0x80040300 comes with an
  // empty caller text, which leaves no blank line behind.
  struct Case {
    DWORD hr;
    std::u16string caller;
    std::u16string expected;
  } cases[] = {
      {0x80040201u, u"T", u"Error 0x80040201: A general error 1 has occurred.\nT\nFile: F.cpp\nLine: 7"},
      {0x800402F8u, u"T", u"Error 0x800402f8: An unknown error has occurred.\nT\nFile: F.cpp\nLine: 7"},
      {0x800403FFu, u"T", u"Error 0x800403ff: An unknown error has occurred.\nT\nFile: F.cpp\nLine: 7"},
      {0x80070005u, u"T", u"Error 0x80070005: Access is denied.\nT\nFile: F.cpp\nLine: 7"},
      {0x80040300u, u"",
       u"Error 0x80040300\nAnother command is busy processing async., wait until that command has finished!\n"
       u"File: F.cpp\nLine: 7"},
      // No text for the code: an empty standard text, the rest stays.
      {0x8004BEEFu, u"T", u"Error 0x8004beef: \nT\nFile: F.cpp\nLine: 7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComposeErrorDescription(static_cast<HRESULT>(c.hr), c.caller, "F.cpp", 7), c.expected);
}

TEST_F(ReportErrorTest, SuccessCodesAndLowWordZeroReportNothing)
{
  quarn::platform::ScopedEventLogCapture capture;
  // Switched on, so that the empty log at the end is due to the codes and not to the switch.
  // 0x80040000 has the failure bit set but a low word of 0, and still counts as nothing to report.
  SetShowErrors(true);
  for (DWORD hr : {0x00000000u, 0x80040000u, 0x00010000u}) {
    EXPECT_EQ(ReportError(kIidUser, kClsidUser, "F.cpp", 1, static_cast<HRESULT>(hr), u"x"), static_cast<HRESULT>(hr));
    EXPECT_FALSE(TakeErrorInfo().present);
  }
  EXPECT_TRUE(capture.Entries().empty());
}

TEST_F(ReportErrorTest, EventLogEntryOnlyWhenShowErrorsIsSet)
{
  quarn::platform::ScopedEventLogCapture capture;
  const HRESULT timeout = static_cast<HRESULT>(0x800402F3u);
  ReportError(kIidUser, kClsidUser, "F.cpp", 3, timeout, u"quiet");
  EXPECT_TRUE(capture.Entries().empty());

  SetDword(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\API", u"ShowErrors", 1);
  // The registry value takes effect through this call; GetShowErrors returns the switch it loaded.
  LoadShowErrorsSetting();
  ASSERT_TRUE(GetShowErrors());
  ReportError(kIidUser, kClsidUser, "F.cpp", 3, timeout, u"loud");
  // The quiet report left no entry, so exactly one is expected, and its only string must equal the
  // description in the error info.
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, u"QuarnAPI");
  EXPECT_EQ(entries[0].eventId, 0xE0020001u);
  EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[0].category, 0);
  EXPECT_EQ(entries[0].strings, std::vector<std::u16string>{ComposeErrorDescription(timeout, u"loud", "F.cpp", 3)});
  EXPECT_EQ(TakeErrorInfo().description, entries[0].strings[0]);

  SetDword(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\API", u"ShowErrors", 0);
  LoadShowErrorsSetting();
  EXPECT_FALSE(GetShowErrors());
}

TEST_F(ReportErrorTest, ShowErrorsDefaultsToOffWithoutTheKey)
{
  // Starts from on, so that off can only come from the load.
  SetShowErrors(true);
  LoadShowErrorsSetting();
  EXPECT_FALSE(GetShowErrors());
}

TEST_F(ReportErrorTest, UnregisteredClassHasNoSourceAndBadFormatsStayReadable)
{
  // To printf, the "% s" inside "100% sure" is a conversion as well. With no arguments to fill
  // either one, the text is expected back unformatted.
  ReportError(kIidUser, kClsidUnregistered, "F.cpp", 5, E_FAIL, u"100% sure %s");  // argument missing
  const TakenInfo info = TakeErrorInfo();
  ASSERT_TRUE(info.present);
  EXPECT_EQ(info.source, u"");
  EXPECT_NE(info.description.find(u"\n100% sure %s\n"), std::u16string::npos);
}

TEST_F(ReportErrorTest, LongTextsAreCutToTheirBuffers)
{
  const std::u16string caller(400, u'c');
  const std::u16string description = ComposeErrorDescription(static_cast<HRESULT>(0x800402F3u), caller,
                                                             std::string(400, 'f').c_str(), 1);
  // For this code the first line takes 80 characters with its line break, and the caller's text is
  // cut from 400 to 259. That leaves 583 - 80 - 259 = 244 characters for the file and line part.
  EXPECT_EQ(description.size(), 583u);
  EXPECT_NE(description.find(u"\n" + std::u16string(259, u'c') + u"\nFile: "), std::u16string::npos);
}

}  // namespace
