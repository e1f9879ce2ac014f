// The transfer wizard's reader of settings sources: which CSV and XML sources it takes, which
// kinds of settings it finds and the users it would preview, and the files it refuses before
// anything reaches a reader.
#include "TempStore.h"

#include "gui/wizards/SettingsFileReader.h"

#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using transfer::SettingsContents;

// A user as the tests spell it: level, card type, facility code, card number, name, group;
// "-" for an absent field.
using Row = std::vector<std::string>;

// Puts the level and card type first, unlike a CSV line, which starts with the facility code. An
// absent field gives "-" and an empty one gives "", so the two stay distinct in a comparison.
Row Spelled(const transfer::PreviewUser& user)
{
  auto text = [](const std::optional<std::u16string>& field) {
    return field ? QString::fromStdU16String(*field).toStdString() : std::string("-");
  };
  return {text(user.level),      text(user.cardType), text(user.facilityCode),
          text(user.cardNumber), text(user.name),     text(user.userGroup)};
}

// Keeps the order of the source, so the comparisons also check that users are previewed in the
// order they were read.
std::vector<Row> Users(const SettingsContents& contents)
{
  std::vector<Row> rows;
  for (const auto& user : contents.users)
    rows.push_back(Spelled(user));
  return rows;
}

// The columns of a line are facility code, card number, name, level, card type and group:
// "17,4711,Ann Baker,0,1,3" is expected as level 0, type 1, 17, 4711, Ann Baker, group 3.
TEST(SettingsCsvReader, SplitsFieldsAsTheListIsWritten)
{
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Row> users;
  };
  // Fifteen is the most fields a line may have. Those after the sixth, a to i, do not show up in
  // the user.
  const std::string fifteen = "1,2,N,0,1,3,a,b,c,d,e,f,g,h,i\n";
  // 39 characters is the longest field taken; the refusal test below tries 40.
  const std::string name39(39, 'x');
  // Quotes only switch the separators off and are themselves dropped, even when doubled, so "Ann
  // ""B""" in quotes becomes Ann B. In the four-field case "1,2,Ann,5" gives a user with level 5
  // and no card type, and "x,y" is skipped; the list is usable because its last line has five
  // fields. In the code page case the single byte E9 is read as é, which Spelled turns into the
  // two UTF-8 bytes C3 A9.
  const std::vector<Case> cases = {
      {"commas", "17,4711,Ann Baker,0,1,3\n", {{"0", "1", "17", "4711", "Ann Baker", "3"}}},
      {"semicolons and commas mixed", "17;4711;Ann Baker,0;1;3\n", {{"0", "1", "17", "4711", "Ann Baker", "3"}}},
      {"separators quoted in a name",
       "17,4711,\"Baker, Ann; Jr\",0,1,3\n",
       {{"0", "1", "17", "4711", "Baker, Ann; Jr", "3"}}},
      {"a doubled quote leaves nothing", "17,4711,\"Ann \"\"B\"\"\",0,1\n", {{"0", "1", "17", "4711", "Ann B", "-"}}},
      {"carriage returns dropped", "17,47\r11,Ann\r,0,1\r\n", {{"0", "1", "17", "4711", "Ann", "-"}}},
      {"text after the last line feed is no line",
       "17,4711,Ann,0,1\n18,4712,Bob,0,1",
       {{"0", "1", "17", "4711", "Ann", "-"}}},
      {"four fields: no card type, shorter lines skipped",
       "1,2,Ann,5\nx,y\n17,4711,Bob,0,1\n",
       {{"5", "-", "1", "2", "Ann", "-"}, {"0", "1", "17", "4711", "Bob", "-"}}},
      {"a header line is a user",
       "Facility,Number,Name,Level,Type\n",
       {{"Level", "Type", "Facility", "Number", "Name", "-"}}},
      {"fifteen fields", fifteen, {{"0", "1", "1", "2", "N", "3"}}},
      {"a 39-character field", "1,2," + name39 + ",0,1\n", {{"0", "1", "1", "2", name39, "-"}}},
      {"8-bit code page", "1,2,Ren\xE9,0,1\n", {{"0", "1", "1", "2", "Ren\xC3\xA9", "-"}}},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, so users of one list cannot turn up in the next.
    SettingsContents contents;
    ASSERT_TRUE(transfer::ReadCsvBytes(c.bytes, contents)) << c.what;
    EXPECT_TRUE(contents.holdsUsers) << c.what;
    EXPECT_FALSE(contents.holdsParameters) << c.what;
    EXPECT_EQ(Users(contents), c.users) << c.what;
  }
}

TEST(SettingsCsvReader, RefusesListsItCannotUse)
{
  // The first three lists lack a finished line of five fields: the second has the fields but no
  // line feed to end them, and the third has four at most. The others go one step past what the
  // test above accepts, sixteen fields against fifteen and 40 characters against 39, and quotes do
  // not lift the length limit.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"no line feed at all", "17,4711,Ann,0,1"},
      {"no line of five fields", "17,4711,Ann,0\n1,2\n"},
      {"sixteen fields", "1,2,N,0,1,3,a,b,c,d,e,f,g,h,i,j\n"},
      {"a 40-character field", "1,2," + std::string(40, 'x') + ",0,1\n"},
      {"a 40-character field in quotes", "1,2,\"" + std::string(40, 'x') + "\",0,1\n"},
  };
  for (const auto& [what, bytes] : cases) {
    SettingsContents contents;
    EXPECT_FALSE(transfer::ReadCsvBytes(bytes, contents)) << what;
  }
}

TEST(SettingsCsvReader, NumbersThatAreNoNumbersReadAsZero)
{
  // The whole text has to be a number, apart from blanks around it: " 7 " gives 7, but "12abc"
  // gives 0 and not 12.
  for (const auto& [text, value] : std::vector<std::pair<const char16_t*, LONG>>{
           {u"12", 12}, {u" 7 ", 7}, {u"-3", -3}, {u"abc", 0}, {u"12abc", 0}, {u"", 0}})
    EXPECT_EQ(transfer::FieldNumber(std::u16string(text)), value);
  // An absent field also gives 0, so a caller that must tell it from a written 0 has to look at
  // the optional itself.
  EXPECT_EQ(transfer::FieldNumber(std::nullopt), 0);
}

TEST(SettingsFileName, OnlyACsvEndingIsReadAsCsv)
{
  // Only the last ending counts, in upper or lower case. The dot in the folder a.b does no harm,
  // and "users.Csv.xml" is not CSV in spite of its middle part.
  for (const auto& [name, csv] : std::vector<std::pair<const char16_t*, bool>>{{u"users.csv", true},
                                                                               {u"users.CSV", true},
                                                                               {u"users.Csv", true},
                                                                               {u"/tmp/a.b/users.csv", true},
                                                                               {u"users.Csv.xml", false},
                                                                               {u"users", false},
                                                                               {u"users.txt", false},
                                                                               {u"users.csv.bak", false}})
    EXPECT_EQ(transfer::IsCsvFileName(name), csv) << QString::fromUtf16(name).toStdString();
}

class SettingsFileTest : public quarn::test::TempStoreTest {
protected:
  // Replaces an earlier file of the same name, which lets the loops below reuse settings.xml for
  // each case.
  std::u16string Write(const std::string& name, const std::string& bytes)
  {
    const auto path = m_root / name;
    // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of
    // this statement, so the file is complete before its path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return QString::fromStdString(path.string()).toStdU16String();
  }
  // Only builds the path and creates nothing, so it also serves for a file that is meant to be
  // missing.
  std::u16string Path(const std::string& name) const
  {
    return QString::fromStdString((m_root / name).string()).toStdU16String();
  }
  static bool ReadXml(const std::u16string& path, SettingsContents& contents)
  {
    return transfer::ReadXmlFile(path, u"1.0", contents);
  }
};

TEST_F(SettingsFileTest, ReadsTheUsersAndKindsOfAnInterchangeDocument)
{
  struct Case {
    const char* what;
    std::string xml;
    bool users;
    bool parameters;
    std::vector<Row> rows;
  };
  // Two forms are read: a Quarn root with a FileVersion, and the old qr9 root without one. Names
  // count by exact case within each form, so in the last old-form case the User element is skipped
  // whole, while the user element stays with its cardnumber 8 and loses its Name. UserGroupID is
  // spelled alike in both. The databases may sit inside ProximityReader or directly under the
  // root, and an empty ParameterDatabase is enough to report parameters.
  const std::vector<Case> cases = {
      {"current form",
       "<Quarn FileVersion=\"1.0\"><ProximityReader><UserDatabase>"
       "<User><CardNumber>4711</CardNumber><FacilityCode>17</FacilityCode><Name>Ann</Name><Level>5</Level>"
       "<CardType>1</CardType><UserGroupID>3</UserGroupID></User>"
       "<User><CardNumber>12</CardNumber></User>"
       "</UserDatabase><ParameterDatabase/></ProximityReader></Quarn>",
       true,
       true,
       {{"5", "1", "17", "4711", "Ann", "3"}, {"-", "-", "-", "12", "-", "-"}}},
      {"old form with lower-case names",
       "<qr9><users><user><cardnumber>7</cardnumber><name>Bob</name><level>6</level><cardtype>0</cardtype>"
       "<UserGroupID>2</UserGroupID></user></users><parameters/></qr9>",
       true,
       true,
       {{"6", "0", "-", "7", "Bob", "2"}}},
      {"the root holds the user database",
       "<Quarn FileVersion=\"1.0\"><UserDatabase><User><Name>C</Name></User>"
       "</UserDatabase></Quarn>",
       true,
       false,
       {{"-", "-", "-", "-", "C", "-"}}},
      {"a group given only as UserGroup has none",
       "<Quarn FileVersion=\"1.0\"><UserDatabase><User><UserGroup>4"
       "</UserGroup></User></UserDatabase></Quarn>",
       true,
       false,
       {{"-", "-", "-", "-", "-", "-"}}},
      // Each form reads its own names only.
      {"current form: lower-case users and fields are not its own",
       "<Quarn FileVersion=\"1.0\"><UserDatabase><user><Name>D</Name></user>"
       "<User><name>E</name><CardNumber>5</CardNumber></User></UserDatabase><parameters/></Quarn>",
       true,
       false,
       {{"-", "-", "-", "5", "-", "-"}}},
      {"old form: names of the current form are not its own",
       "<qr9><users><User><name>F</name></User><user><Name>G</Name><cardnumber>8</cardnumber></user></users>"
       "<UserDatabase><user/></UserDatabase><ParameterDatabase/></qr9>",
       true,
       false,
       {{"-", "-", "-", "8", "-", "-"}}},
      {"no databases: nothing to tick", "<Quarn FileVersion=\"1.0\"/>", false, false, {}},
      {"parameters only",
       "<Quarn FileVersion=\"1.0\"><ProximityReader><ParameterDatabase/></ProximityReader></Quarn>",
       false,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SettingsContents contents;
    // A case that cannot be read ends the test here, since comparing its contents would say
    // nothing; the EXPECT lines below let the other cases go on.
    ASSERT_TRUE(ReadXml(Write("settings.xml", c.xml), contents)) << c.what;
    EXPECT_EQ(contents.holdsUsers, c.users) << c.what;
    EXPECT_EQ(contents.holdsParameters, c.parameters) << c.what;
    EXPECT_EQ(Users(contents), c.rows) << c.what;
  }
}

TEST_F(SettingsFileTest, RefusesFilesThatAreNoSettingsOfThisVersion)
{
  // The version is compared as text, so "1.00" is refused although it equals 1.0 as a number. An
  // old root does not count when it lies inside a Quarn root of another version. A document type
  // makes the whole file unusable, even with the right root and version.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"version 1.00", "<Quarn FileVersion=\"1.00\"><UserDatabase/></Quarn>"},
      {"version 2.0 beside an old root", "<Quarn FileVersion=\"2.0\"><qr9><users/></qr9></Quarn>"},
      {"no version", "<Quarn><UserDatabase/></Quarn>"},
      {"another root", "<Settings FileVersion=\"1.0\"/>"},
      {"not well formed", "<Quarn FileVersion=\"1.0\"><UserDatabase></Quarn>"},
      {"a document type",
       "<!DOCTYPE Quarn [<!ENTITY e SYSTEM \"/etc/passwd\">]><Quarn FileVersion=\"1.0\">&e;</Quarn>"},
      {"not XML", "17,4711,Ann,0,1\n"},
  };
  for (const auto& [what, xml] : cases) {
    SettingsContents contents;
    EXPECT_FALSE(ReadXml(Write("settings.xml", xml), contents)) << what;
    // A refused file must leave no users behind, not even those read before the fault was met, or
    // the preview could show part of it.
    EXPECT_TRUE(contents.users.empty()) << what;
  }
}

TEST_F(SettingsFileTest, RefusesWhatIsNoRegularFileOfAnImportSize)
{
  // Nobody writes to this pipe, so a plain blocking open for reading would wait forever. A reader
  // that does not turn it away first would hang the test instead of failing it.
  ASSERT_EQ(mkfifo((m_root / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(m_root / "folder");
  {
    // Creates the empty file that truncate then extends; the inner block closes the stream before
    // that.
    std::ofstream big(m_root / "big.csv", std::ios::binary);
  }
  // Sparse: as large as a file may not be, without writing it.
  ASSERT_EQ(truncate((m_root / "big.csv").c_str(), (64 << 20) + 1), 0);
  // Both readers get all four names whatever their ending, since the kind and size of a file are
  // to be checked before its contents. The size of big.csv is 64 * 1048576 + 1 = 67108865 bytes,
  // one more than 64 MiB.
  for (const char* name : {"pipe", "folder", "missing", "big.csv"}) {
    SettingsContents contents;
    EXPECT_FALSE(transfer::ReadCsvFile(Path(name), contents)) << name;
    EXPECT_FALSE(ReadXml(Path(name), contents)) << name;
  }
  SettingsContents contents;
  // The counterpart: a small regular file in the same folder is taken, so the refusals above are
  // not caused by the folder or by how the paths are built.
  EXPECT_TRUE(transfer::ReadCsvFile(Write("users.csv", "17,4711,Ann,0,1\n"), contents));
  EXPECT_EQ(contents.users.size(), 1u);
}

}  // namespace
