// What an account at user level may do to the cards that only an installer may give (the
// keypad and installer programmers, levels 6 and 11) in the users pane: it pastes none of
// them, whatever the spelling of the level, and Move leaves them as they are and names
// them. An installer does both.
#include "LevelSpellings.h"
#include "UsersFixture.h"

#include "api/link/QR9Message.h"
#include "gui/panes/PaneTextIds.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

using quarn::test::kInstallerOnlyLevels;
using quarn::test::XmlLevelSpelling;
using quarn::test::XmlLevelSpellings;

class UsersRights : public quarn::test::UsersPaneTest {
protected:
  void Paste(quarn::panes::CPageUsers& pane, const std::string& text)
  {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    ASSERT_TRUE(pane.QueryCommand(quarn::shell::pcPaste, 0, 0));
    pane.DoCommand(quarn::shell::pcPaste, {}, 0);
  }
  // An upload's last command switched the reader's RFID interface on again after users
  // were added: it is over on the line.
  bool UploadEnded(BYTE address) const
  {
    bool added = false, on = false;
    for (const auto& frame : bus->Frames()) {
      if (frame.broken || frame.request.address != address)
        continue;
      if (frame.request.code == qcAddUser) {
        added = true;
        on = false;
      } else if (frame.request.code == qcSetRFIDInterfaceMode) {
        on = std::any_of(frame.request.payload.begin() + 1, frame.request.payload.end(), [](BYTE b) { return b != 0; });
      }
    }
    return added && on;
  }
  std::map<std::string, int> Levels(BYTE address)
  {
    std::map<std::string, int> levels;
    for (const auto& user : SimUsers(address))
      levels[user.name] = user.level;
    return levels;
  }
};

TEST_F(UsersRights, APasteOfAnInstallerOnlyLevelIsRefusedAtUserLevelWhateverItsSpelling)
{
  ConnectAndLogOn();
  MakeCurrent(3);
  auto pane = ActivePane(false);
  SetLevel(LOGON_LEVEL_USER);
  int card = 700;
  for (const XmlLevelSpelling& spelling : XmlLevelSpellings())
    for (int level : kInstallerOnlyLevels) {
      SCOPED_TRACE(std::string(spelling.what) + ", level " + std::to_string(level));
      messages.calls.clear();
      messages.ExpectOk({quarn::panes::text::kNotAuthorized});
      Paste(*pane, quarn::test::XmlUsersDocument(quarn::test::XmlUser(spelling, level, "Holder", ++card)));
      ASSERT_TRUE(PasteOver(*pane, 3));
      EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{quarn::panes::text::kNotAuthorized}));
      EXPECT_TRUE(SimUsers(3).empty());
    }

  // The same spellings from an installer: each user stored at the level the import reads
  // (a level that is no number makes a normal user). A database takes its "user" elements
  // only when it has no "User" element, so the two go to a reader each.
  SetLevel(LOGON_LEVEL_INSTALLER);
  messages.calls.clear();
  for (const auto& [userElement, address] : {std::pair{"User", 3}, {"user", 2}}) {
    MakeCurrent(static_cast<SHORT>(address));
    auto target = ActivePane(false);
    std::map<std::string, int> expected;
    const std::string users = quarn::test::XmlUsersOfEverySpelling(userElement, card, expected);
    bus->ClearFrames();
    Paste(*target, quarn::test::XmlUsersDocument(users));
    ASSERT_TRUE(PumpUntil([&] { return UploadEnded(static_cast<BYTE>(address)); })) << userElement;
    EXPECT_EQ(Levels(static_cast<BYTE>(address)), expected) << userElement;
  }
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(UsersRights, MoveLeavesInstallerOnlyCardsAsTheyAreAtUserLevelAndNamesThem)
{
  struct Case {
    const char* what;
    BYTE reader;
    bool timeSchemes;  // Move sets the user group, else the level
  };
  const Case cases[] = {{"to a level", 1, false}, {"to a time scheme", 2, true}};
  for (const Case& c : cases) {
    AddSimUser(c.reader, SimUser(801, "Ivo", 11, 1));
    AddSimUser(c.reader, SimUser(802, "Kay", 6, 1));
    AddSimUser(c.reader, SimUser(803, "Nia", 0, 1));
  }
  ConnectAndLogOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeCurrent(c.reader);
    CRegistry configuration;
    ASSERT_EQ(ERROR_SUCCESS, configuration.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration",
                                                CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, configuration.SetDWORD(u"UseTimeSchemes", c.timeSchemes ? 1 : 0));
    configuration.Close();
    auto pane = ActivePane(false);
    auto fields = [&] {
      std::map<std::string, int> values;
      for (const auto& user : SimUsers(c.reader))
        values[user.name] = c.timeSchemes ? int(user.group) : int(user.level);
      return values;
    };
    const std::map<std::string, int> before = fields();
    SetLevel(LOGON_LEVEL_USER);
    messages.calls.clear();
    messages.ExpectOk({quarn::panes::text::kNotMovedNotAuthorized});
    pane->SelectRows({0, 1, 2});
    pane->RunMenuCommand(quarn::panes::idMoveToFirst + 2);
    // The saves run on a worker; the refused cards are named when it has ended.
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsCommandRunning(); }));
    std::map<std::string, int> moved = before;
    moved["Nia"] = 2;
    EXPECT_EQ(fields(), moved);
    ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{quarn::panes::text::kNotMovedNotAuthorized}));
    EXPECT_TRUE(messages.calls[0].text.contains(QStringLiteral("Ivo")) &&
                messages.calls[0].text.contains(QStringLiteral("Kay")) &&
                !messages.calls[0].text.contains(QStringLiteral("Nia")))
        << messages.calls[0].text.toStdString();

    // An installer moves them.
    SetLevel(LOGON_LEVEL_INSTALLER);
    messages.calls.clear();
    pane->SelectRows({0, 1, 2});
    pane->RunMenuCommand(quarn::panes::idMoveToFirst + 1);
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsCommandRunning(); }));
    EXPECT_EQ(fields(), (std::map<std::string, int>{{"Ivo", 1}, {"Kay", 1}, {"Nia", 1}}));
    EXPECT_TRUE(messages.calls.empty());
  }
}

}  // namespace
