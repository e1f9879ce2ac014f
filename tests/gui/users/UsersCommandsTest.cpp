// The users pane's commands and clipboard on simulated readers: removal with the RFID
// interface off around it, moving, PIN reset failures counted, finding a user's events,
// the paste recognition and the direct paste into the reader.
#include "UsersFixture.h"

#include "gui/panes/CollectionExport.h"
#include "gui/panes/FindCriteria.h"
#include "gui/panes/UsersClipboard.h"
#include "gui/shell/base/UserInfo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using quarn::panes::colName;
using quarn::panes::CPageUsers;

// Shared base of the pane tests here, adding only the wait for a command to the readers, context
// and recorders of the fixture. A test puts its users into the simulated readers first, then calls
// ConnectAndLogOn, and only then makes a pane, because the pane's first read is what fills its
// rows.
class UsersCommands : public quarn::test::UsersPaneTest {
protected:
  // The command's reader work runs on a worker: the event loop runs until it is over.
  static bool CommandOver(const CPageUsers& pane)
  {
    // The condition is tried again while Qt's events run, for at most 30 seconds. A false result
    // means the command still runs, so the callers assert it before they look at a reader.
    return QTest::qWaitFor([&] { return !pane.IsCommandRunning(); }, 30000);
  }
};

TEST_F(UsersCommands, RemoveInTheOneReaderPaneSwitchesRfidOffAroundTheRemoval)
{
  AddSimUser(2, SimUser(40, "Hans"));
  AddSimUser(2, SimUser(41, "Ines"));
  ConnectAndLogOn();
  MakeCurrent(2);
  // The fixture's SetUp switches warnings off; this test needs the question 4010 to be asked.
  context.options->ShowWarnings = true;

  // Records the reader's RFID mode when the removal event reaches the pane.
  struct Pane : CPageUsers {
    // The false makes it a pane of the current reader, which MakeCurrent(2) set before.
    Pane(quarn::shell::AppContext& context, quarn::sim::CSimBus& bus) : CPageUsers(context, false), bus(bus) {}
    // Hooks the pane's event entry, so the mode is sampled while the removal is being reported and
    // not after the command has ended. Each event, sampled or not, still goes on to the pane's own
    // handler.
    HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override
    {
      // The subtype carries more than the item change, so it is masked before it is compared.
      if (type == ptUserdatabaseChange && (subType & sptItemMask) == sptItemRemoved)
        bus.Update(2, [&](quarn::sim::CSimReader& r) { modes.push_back(r.rfidMode); });
      return CPageUsers::OnProcessInfo(type, source, subType, info);
    }
    quarn::sim::CSimBus& bus;
    std::vector<WORD> modes;
  };
  // ActivePane would make a plain CPageUsers, so its steps are repeated here for the derived pane:
  // create in a window, show, activate, wait for the first read. The selection below needs the
  // rows of that read.
  Pane pane(context, *bus);
  QWidget window;
  pane.Create(&window, 0);
  window.show();
  ASSERT_TRUE(pane.Activate());
  ASSERT_TRUE(WaitForRead(pane));
  ASSERT_EQ(pane.UserCount(), 2);
  // RowOfCard compares the end of the card number, so "40" finds card 40 and not 41. It gives -1
  // if no row matches.
  pane.SelectRows({RowOfCard(pane, QStringLiteral("40"))});

  // "No" to the warning removes nothing.
  messages.answers = {quarn::shell::MessageAnswer::No};
  pane.DoCommand(quarn::shell::pcDelete, {}, 0);
  EXPECT_EQ(SimUsers(2).size(), 2u);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4010}));

  messages.answers = {quarn::shell::MessageAnswer::Yes};
  // With Yes the removal goes on in the worker after DoCommand has returned, so the reader's users
  // are looked at only after CommandOver.
  pane.DoCommand(quarn::shell::pcDelete, {}, 0);
  ASSERT_TRUE(CommandOver(pane));
  // Comparing the whole vector also checks that just one removal event came, as one user was
  // selected.
  EXPECT_EQ(pane.modes, (std::vector<WORD>{0}));  // off while removing
  // Starts at a value that is neither 0 nor the expected 256, so the check below cannot pass on
  // the start value.
  WORD after = 1;
  bus->Update(2, [&](quarn::sim::CSimReader& r) { after = r.rfidMode; });
  EXPECT_EQ(after, 256);  // on again
  ASSERT_EQ(SimUsers(2).size(), 1u);
  EXPECT_EQ(SimUsers(2)[0].cardID, 41u);
  EXPECT_EQ(pane.UserCount(), 1);
}

// Card 60 is held by readers 1 and 3 but is one row in the all-readers pane. Moving that row has
// to save both copies, while card 61 in reader 3, which is not selected, keeps level 0.
TEST_F(UsersCommands, MoveToALevelSavesEveryReadersCopy)
{
  AddSimUser(1, SimUser(60, "Jana", 0));
  AddSimUser(3, SimUser(60, "Jana", 0));
  AddSimUser(3, SimUser(61, "Kurt", 0));
  ConnectAndLogOn();
  auto pane = ActivePane(true);
  pane->SelectRows({RowOfCard(*pane, QStringLiteral("60"))});

  // The all-users folder offers all three levels; a level folder the two others.
  std::vector<int> ids;
  for (const auto& [id, text] : pane->MoveTargets())
    ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int>{213, 214, 215}));
  // As the folder of level 1 the pane leaves out its own level: of 213, 214 and 215, which stand
  // for levels 0, 1 and 2, the middle one goes.
  pane->SetUserGroup(1);
  ids.clear();
  for (const auto& [id, text] : pane->MoveTargets())
    ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int>{213, 215}));
  // Back to the all-users folder, so that the three targets are on offer again for the move below.
  pane->SetUserGroup(-1);

  // The offset counts from the first target: +2 is the third one, 215, which the loop below
  // expects to be level 2.
  pane->RunMenuCommand(quarn::panes::idMoveToFirst + 2);
  ASSERT_TRUE(CommandOver(*pane));
  for (BYTE a : {1, 3})
    for (const auto& user : SimUsers(a))
      EXPECT_EQ(user.level, user.cardID == 60 ? 2 : 0) << "reader " << int(a) << " card " << user.cardID;
}

// A move the reader does not take is told, with levels and with time schemes; the user keeps
// its old level or scheme, also in the API's object, so a later save of it (a PIN reset on the
// line back) does not move it unasked.
TEST_F(UsersCommands, AMoveThatCannotBeSavedIsToldAndMovesNothingLater)
{
  // Each case has cards of its own, so what the level case moved or left behind cannot change the
  // result of the time scheme case.
  struct Case {
    const char* what;
    bool schemes;
    std::uint64_t cards[2];  // in reader 1 and reader 2
  } cases[] = {{"level", false, {60, 61}}, {"time scheme", true, {62, 63}}};
  // The users of both cases go in before the connection is made: reader 1 gets cards 60 and 62,
  // reader 2 gets 61 and 63, all with level 0 and group 0.
  for (const Case& c : cases)
    for (BYTE a : {1, 2})
      AddSimUser(a, SimUser(c.cards[a - 1], "Jana", 0, 0));
  ConnectAndLogOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
    // Written before this pass makes its pane, so the pane works under the setting from its start.
    // It decides whether the move command below changes the level or the group.
    key.SetDWORD(u"UseTimeSchemes", c.schemes ? 1 : 0);
    auto pane = ActivePane(true);
    // Looks into the simulated reader and not into the pane, so it tells what was really stored. A
    // level move must give level 2; a scheme move must give group 2 and leave the level at 0. A
    // card that is not found counts as not moved.
    const auto moved = [&](BYTE address) {
      for (const auto& user : SimUsers(address))
        if (user.cardID == c.cards[address - 1])
          return c.schemes ? user.group == 2 && user.level == 0 : user.level == 2;
      return false;
    };
    const auto card = [](std::uint64_t id) { return QString::number(id); };
    pane->SelectRows({RowOfCard(*pane, card(c.cards[0])), RowOfCard(*pane, card(c.cards[1]))});
    // Injected after the pane has read its rows, so it meets the move and not the read. The count
    // of -1 keeps the fault up until ClearFaults.
    quarn::sim::SimFault deaf;  // the line to reader 2 is down
    deaf.kind = quarn::sim::SimFault::Deaf;
    deaf.count = -1;
    bus->InjectFault(2, deaf);
    // The second pass would otherwise still hold the 4028 of the first, and TextIds is compared as
    // a whole.
    messages.calls.clear();
    messages.answers = {{quarn::shell::MessageAnswer::Ok, 8404}};
    pane->RunMenuCommand(quarn::panes::idMoveToFirst + 2);
    ASSERT_TRUE(CommandOver(*pane));
    bus->ClearFaults();
    // An assertion and not an expectation, because the next line reads calls[0].
    ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{8404}));
    // Two users were selected and one could not be saved, so the message is built with the number
    // 1.
    EXPECT_EQ(messages.calls[0].text, quarn::shell::ResourceString(8404, static_cast<LONG>(1)));
    // The failure in reader 2 does not hold back the user in reader 1.
    EXPECT_TRUE(moved(1));
    EXPECT_FALSE(moved(2));

    messages.calls.clear();
    messages.answers = {{quarn::shell::MessageAnswer::Yes, 4028}};
    pane->SelectRows({RowOfCard(*pane, card(c.cards[1]))});
    // Resetting the PIN saves the user again, now that the line works. Had the failed move left
    // its new level or group in the user's object, this save would carry it to the reader.
    pane->RunMenuCommand(quarn::panes::idResetPin);
    ASSERT_TRUE(CommandOver(*pane));
    // Just the question and no 8404 after it: this save went through, so the check below is made
    // after a real save.
    EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4028}));
    EXPECT_FALSE(moved(2));
  }
}

// Two users in two readers are reset by one command while reader 2 stays silent. The command still
// finishes, resets the one it can reach and reports the other by number.
TEST_F(UsersCommands, PinResetCountsTheFailedSaves)
{
  // The tries start at 0 so that the reset shows: a successful one leaves 3.
  auto withPin = [](std::uint64_t card, const char* name) {
    auto user = SimUser(card, name);
    user.pin = 1234;
    user.pinTries = 0;
    return user;
  };
  AddSimUser(1, withPin(70, "Lars"));
  AddSimUser(2, withPin(71, "Mona"));
  ConnectAndLogOn();
  auto pane = ActivePane(true);
  pane->SelectRows({RowOfCard(*pane, QStringLiteral("70")), RowOfCard(*pane, QStringLiteral("71"))});

  // Reader 2 answers nothing from now on (what it did with the request does not count).
  quarn::sim::SimFault refusal;
  refusal.kind = quarn::sim::SimFault::Silence;
  refusal.count = -1;
  bus->InjectFault(2, refusal);
  // The answers are in the order the messages come: the question before the reset, then the report
  // after it.
  messages.answers = {{quarn::shell::MessageAnswer::Yes, 4028}, {quarn::shell::MessageAnswer::Ok, 8404}};
  pane->RunMenuCommand(quarn::panes::idResetPin);
  ASSERT_TRUE(CommandOver(*pane));
  bus->ClearFaults();

  ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{4028, 8404}));
  // One of the two saves failed, so the number in the text is 1.
  EXPECT_EQ(messages.calls[1].text, quarn::shell::ResourceString(8404, static_cast<LONG>(1)));
  EXPECT_EQ(SimUsers(1)[0].pinTries, 3);  // reset

  // Cancel and No leave every code alone.
  messages.calls.clear();
  pane->SelectRows({RowOfCard(*pane, QStringLiteral("70"))});
  messages.answers = {quarn::shell::MessageAnswer::Cancel};
  pane->RunMenuCommand(quarn::panes::idResetPin);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4028}));
}

// The test stands in for the progress dialog: its handler takes the search criteria from the
// request and its return value decides whether the pane goes on to show the results page.
TEST_F(UsersCommands, FindEventsOfAUserSearchesItsCardAndShowsTheResults)
{
  AddSimUser(1, SimUser(90, "Nora"));
  ConnectAndLogOn();
  auto pane = ActivePane(true);
  pane->SelectRows({0});
  std::vector<std::pair<LONG, QString>> seen;
  launcher.handler = [&](const quarn::shell::DialogRequest& request) {
    EXPECT_EQ(request.id, quarn::shell::DialogId::FindProgress);
    // The request's first flag carries the address of the criteria as a number. They are read
    // within the call, and what is checked later is copied into seen.
    const auto& criteria = *reinterpret_cast<const quarn::panes::SearchCriteria*>(request.flags[0]);
    seen.emplace_back(criteria.flags, QString::fromUtf16(criteria.user.bstrVal));
    // Range and start date are left empty: the search is for the user, with no period given.
    EXPECT_EQ(criteria.range.vt, VT_EMPTY);
    EXPECT_EQ(criteria.startDate.vt, VT_EMPTY);
    return 1;
  };
  pane->RunMenuCommand(quarn::panes::idFindUserEvents);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 0x2203);
  const auto& record = *pane->Model().Row(0).record;
  // The user goes to the search as one text with the fields parted by '~'. The card number is
  // expected exactly as the row's record holds it.
  EXPECT_EQ(seen[0].second, QStringLiteral("~0~0~%1~").arg(QString::fromStdU16String(record.cardNumber)));
  EXPECT_EQ(frame.searchResultsShown, 1);

  // With 1 the results page was shown; with 2 it is not, so the count stays at 1.
  launcher.handler = [](const quarn::shell::DialogRequest&) { return 2; };
  pane->RunMenuCommand(quarn::panes::idFindUserEvents);
  EXPECT_EQ(frame.searchResultsShown, 1);
}

// The same row is edited twice, and only the account changes between. The account is set after the
// pane was made, so EditUser has to look at it at the time of the call.
TEST_F(UsersCommands, EditAsksTheWizardUnlessAUserLevelAccountMeetsAnInstallerProgrammer)
{
  AddSimUser(1, SimUser(95, "Olga", 11));
  ConnectAndLogOn();
  auto pane = ActivePane(true);
  pane->EditUser(0);
  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].id, quarn::shell::DialogId::AddUserWizard);
  EXPECT_EQ(launcher.requests[0].flags[0], 1);

  auto account = std::make_shared<CLogonAccount>();
  account->SetLevel(LOGON_LEVEL_USER);
  context.currentAccount = account;
  messages.ExpectOk({4022});
  pane->EditUser(0);
  // Still the one request from before: the message 4022 came in place of a second wizard.
  EXPECT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4022}));
}

// A plain text check that needs neither readers nor a pane. It is what tells the program's user
// lists from other text before anything is parsed.
TEST(UsersClipboardText, RecognitionLooksAtTheRootTagOnly)
{
  struct Case {
    const char* text;
    bool recognised;
  };
  // The tag has to start at the first character, be closed by '>' and have version 1.0. Upper and
  // lower case are the same, and what follows the tag is not looked at, so even broken XML passes.
  // An XML declaration or a blank in front is enough to fail.
  const Case cases[] = {
      {"<Quarn FileVersion=\"1.0\"><UserDatabase/></Quarn>", true},
      {"<quarn fileversion=\"1.0\">anything after it", true},
      {"<?xml version=\"1.0\"?><Quarn FileVersion=\"1.0\"></Quarn>", false},
      {" <Quarn FileVersion=\"1.0\"></Quarn>", false},
      {"<Quarn FileVersion=\"2.0\"></Quarn>", false},
      {"<Quarn FileVersion=\"1.0\"", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quarn::panes::IsUsersClipboardText(QString::fromUtf8(c.text)), c.recognised) << c.text;
}

TEST(UsersClipboardText, PasteIntoAFolderSetsItsGroupOrLevelAndRefusesInstallerProgrammersAtUserLevel)
{
  // A and B differ in both level and group, so a value that was set for the folder can be told
  // from one that was kept. The group 9 stands outside the users.
  const char16_t* text =
      u"<Quarn FileVersion=\"1.0\"><UserDatabase>"
      u"<User><Name>A</Name><Level>0</Level><UserGroup>1</UserGroup></User>"
      u"<User><Name>B</Name><Level>1</Level><UserGroup>5</UserGroup></User>"
      u"</UserDatabase><UserGroup>9</UserGroup></Quarn>";
  // The filter is the folder pasted into: a group when time schemes are on, else a level, and -1
  // for no folder. The account is the level of the one who pastes, 1 being user level.
  struct Case {
    LONG filter;
    bool timeSchemes;
    LONG account;
    HRESULT result;
    const char16_t* element;
    const char16_t* expected;  // every element of that name holds it
  };
  // Group folder 3 sets the groups, level folder 2 sets the levels, and -1 changes nothing, so it
  // has no expected value. The last case shows that a user-level account may paste as long as no
  // installer programmer is among the users.
  const Case cases[] = {
      {3, true, 2, S_OK, u"UserGroup", u"3"},
      {2, false, 2, S_OK, u"Level", u"2"},
      {-1, true, 2, S_OK, u"Level", nullptr},
      {2, false, 1, S_OK, u"Level", u"2"},
  };
  for (const auto& c : cases) {
    // Parsed anew for each case, so the values set for one folder cannot reach the next case.
    CComPtr<IXMLDOMDocument> document;
    ASSERT_EQ(S_OK, quarn::xml::CreateDocument(&document));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(S_OK, document->loadXML(CComBSTR(text), &loaded));
    CComPtr<IXMLDOMNode> root;
    EXPECT_EQ(quarn::panes::PrepareUsersPaste(document, c.filter, c.timeSchemes, c.account, &root), c.result);
    ASSERT_TRUE(root);
    CComBSTR xml;
    root->get_xml(&xml);
    const QString out = QString::fromUtf16(xml.m_str, xml.Length());
    if (c.expected) {
      const QString open = QStringLiteral("<%1>").arg(QString::fromUtf16(c.element));
      // Counts the opening tags, then those directly followed by the expected value; equal counts
      // mean that none kept its old one. For level folder 2, "<Level>" is there for A and B, and
      // both have to read "<Level>2<".
      const int count = out.count(open);
      // Without this an output with no users would pass, as 0 equals 0.
      EXPECT_GE(count, 2);
      EXPECT_EQ(out.count(open + QString::fromUtf16(c.expected) + QLatin1Char('<')), count) << out.toStdString();
    } else {
      EXPECT_TRUE(out.contains(QStringLiteral("<UserGroup>5<"))) << out.toStdString();
    }
    // The level folder's users keep their groups.
    if (!c.timeSchemes && c.filter != -1) {
      EXPECT_TRUE(out.contains(QStringLiteral("<UserGroup>5<")));
    }
  }
  // A user-level account pasting an installer programmer: refused, nothing to send.
  CComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(S_OK, quarn::xml::CreateDocument(&document));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ASSERT_EQ(S_OK, document->loadXML(CComBSTR(u"<Quarn FileVersion=\"1.0\"><UserDatabase><User><Level>11</Level>"
                                             u"</User></UserDatabase></Quarn>"),
                                    &loaded));
  CComPtr<IXMLDOMNode> root;
  EXPECT_EQ(quarn::panes::PrepareUsersPaste(document, -1, false, 1, &root), E_ACCESSDENIED);
  EXPECT_FALSE(root);
  // The same document passes for account level 2, so the refusal above came from the account and
  // not from the text.
  EXPECT_EQ(quarn::panes::PrepareUsersPaste(document, -1, false, 2, &root), S_OK);
}

TEST_F(UsersCommands, CopyPutsTheRowsLastToFirstInTheInterchangeForm)
{
  AddSimUser(1, SimUser(501, "Anton"));
  AddSimUser(1, SimUser(502, "Berta"));
  ConnectAndLogOn();
  MakeCurrent(1);
  auto pane = ActivePane(false);
  pane->SetSort(colName, true, false);
  pane->SortAndGroup();
  const auto order = pane->Model().ListOrder();
  ASSERT_EQ(order.size(), 2u);
  // Makes sure that the list really has Anton on top; the order in the copied text would prove
  // nothing otherwise.
  ASSERT_EQ(pane->Model().Text(order[0], colName), QStringLiteral("Anton"));
  pane->SelectRows(order);
  ASSERT_TRUE(pane->QueryCommand(quarn::shell::pcCopy, 0, 0));
  ASSERT_TRUE(pane->DoCommand(quarn::shell::pcCopy, {}, 0));
  const QString text = QGuiApplication::clipboard()->text();
  // The text has to start with the root tag, as IsUsersClipboardText refuses one that begins with
  // an XML declaration.
  EXPECT_TRUE(text.startsWith(QStringLiteral("<Quarn FileVersion=\"1.0\"><UserDatabase>"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("<?xml")));
  EXPECT_FALSE(text.contains(QStringLiteral("Count=")));
  const int anton = text.indexOf(QStringLiteral("Anton"));
  const int berta = text.indexOf(QStringLiteral("Berta"));
  // A name that is missing has index -1, and -1 for Berta would satisfy the order check below.
  ASSERT_GE(anton, 0);
  ASSERT_GE(berta, 0);
  EXPECT_LT(berta, anton);  // the last row first
  EXPECT_TRUE(pane->CanPaste());

  // The all-readers pane neither copies nor cuts.
  auto all = ActivePane(true);
  // A row is selected, so the refusals below come from the pane showing all readers and not from
  // an empty selection.
  all->SelectRows({0});
  EXPECT_FALSE(all->QueryCommand(quarn::shell::pcCopy, 0, 0));
  EXPECT_FALSE(all->QueryCommand(quarn::shell::pcCut, 0, 0));
}

TEST_F(UsersCommands, PasteIsOfferedFromWhatTheProgramKnowsAndJudgedWhenPasted)
{
  // The commands never read the clipboard: the program's own copy is judged by its text,
  // anything else that changed the clipboard may hold users and is judged on paste.
  ConnectAndLogOn();
  MakeCurrent(1);
  auto pane = ActivePane(false);
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString users = QStringLiteral("<Quarn FileVersion=\"1.0\"><UserDatabase></UserDatabase></Quarn>");
  struct Case {
    QString text;
    bool placed;  // by the program's copy, else by another
    bool offered;
  };
  // The program's own copy is offered by its root tag alone, which is why the event text counts
  // too, while "hello" and an empty text do not. The same two texts set by another are offered, as
  // nobody has looked at them yet.
  for (const Case& c : std::vector<Case>{{users, true, true},
                                         {QStringLiteral("<Quarn FileVersion=\"1.0\"><EventDatabase/>"), true, true},
                                         {QStringLiteral("hello"), true, false},
                                         {QString(), true, false},
                                         {QStringLiteral("hello"), false, true},
                                         {QString(), false, true}}) {
    if (c.placed)
      ASSERT_TRUE(SetClipboardText(c.text.toStdU16String()));
    else
      clipboard->setText(c.text);
    EXPECT_EQ(pane->QueryCommand(quarn::shell::pcPaste, 0, 0), c.offered) << c.text.toStdString() << c.placed;
  }

  // Pasted, another's text that holds no users is told, and nothing goes to the reader.
  clipboard->setText(QStringLiteral("hello"));
  messages.ExpectOk({13092});
  // Drops the frames of the logon and the pane's read, so the loop below sees what was sent from
  // the paste on.
  bus->ClearFrames();
  pane->DoCommand(quarn::shell::pcPaste, {}, 0);
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{13092});
  // The frames are judged only once the clipboard is read, the upload is over and the bus is at
  // rest; a frame sent later would be missed otherwise.
  ASSERT_TRUE(PasteOver(*pane, 1));
  for (const auto& frame : bus->Frames())
    EXPECT_NE(frame.request.code, qcAddUser);
  // The failed paste does not withdraw the offer, as the clipboard still holds another's text.
  EXPECT_TRUE(pane->QueryCommand(quarn::shell::pcPaste, 0, 0));
}

TEST_F(UsersCommands, PrintWritesTheListedUsersUnderThePanesHeader)
{
  // The same card goes into two readers, so a print that wrote a row per reader would show the
  // name twice.
  AddSimUser(2, SimUser(601, "Cora"));
  AddSimUser(3, SimUser(601, "Cora"));
  ConnectAndLogOn();
  auto pane = ActivePane(true);
  ASSERT_TRUE(pane->QueryCommand(quarn::shell::pcPrintPreview, 0, 0));
  ASSERT_TRUE(pane->DoCommand(quarn::shell::pcPrintPreview, {}, 0));
  ASSERT_EQ(frame.printer.jobs.size(), 1u);
  EXPECT_TRUE(frame.printer.jobs[0].preview);
  EXPECT_TRUE(frame.printer.jobs[0].header.endsWith(quarn::shell::ResourceString(155)));
  // The recorder gives the path of the page it wrote, so the test reads what would have been
  // printed.
  QFile page(frame.printer.pages[0]);
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString html = QString::fromLatin1(page.readAll());
  EXPECT_EQ(html.count(QStringLiteral("Cora")), 1) << html.toStdString();  // one row per card
}

TEST_F(UsersCommands, DirectPastePutsTheUsersIntoTheReader)
{
  ConnectAndLogOn();
  MakeCurrent(3);
  auto pane = ActivePane(false, 1);  // the level folder of 24-hour users
  // The folder starts empty, so the two users counted at the end are the pasted ones.
  ASSERT_EQ(pane->UserCount(), 0);
  // The levels are 0 and 2, neither of them the folder's 1, so both users show whether the paste
  // has put the folder's level in place of their own.
  QGuiApplication::clipboard()->setText(QStringLiteral(
      "<Quarn FileVersion=\"1.0\"><UserDatabase>"
      "<User><Name>Paula</Name><CardType>0</CardType><CardNumber>0000000501</CardNumber><Level>0</Level></User>"
      "<User><Name>Quentin</Name><CardType>0</CardType><CardNumber>0000000502</CardNumber><Level>2</Level></User>"
      "</UserDatabase></Quarn>"));
  ASSERT_TRUE(pane->QueryCommand(quarn::shell::pcPaste, 0, 0));
  pane->DoCommand(quarn::shell::pcPaste, {}, 0);
  // The upload runs in the API's worker; the pane lists the users as they are stored.
  ASSERT_TRUE(PasteOver(*pane, 3));
  const auto users = SimUsers(3);
  ASSERT_EQ(users.size(), 2u);
  for (const auto& user : users)
    EXPECT_EQ(user.level, 1) << user.name;  // the folder's level
  EXPECT_EQ(pane->UserCount(), 2);

  // The all-readers pane never pastes.
  auto all = ActivePane(true);
  // The clipboard still holds the users that the reader's pane took, so it is the kind of pane
  // that refuses here.
  EXPECT_FALSE(all->QueryCommand(quarn::shell::pcPaste, 0, 0));
}

// A paste the reader does not take (the line to it is down) is told once its upload ended.
TEST_F(UsersCommands, APasteTheReaderDoesNotTakeIsTold)
{
  ConnectAndLogOn();
  MakeCurrent(3);
  auto pane = ActivePane(false);
  QGuiApplication::clipboard()->setText(QStringLiteral(
      "<Quarn FileVersion=\"1.0\"><UserDatabase>"
      "<User><Name>Paula</Name><CardType>0</CardType><CardNumber>0000000501</CardNumber><Level>0</Level></User>"
      "</UserDatabase></Quarn>"));
  quarn::sim::SimFault deaf;
  deaf.kind = quarn::sim::SimFault::Deaf;
  deaf.count = -1;
  // The line goes down after the pane's first read but before the paste, so it is the upload that
  // fails. The command is still offered below, as the offer does not depend on the line.
  bus->InjectFault(3, deaf);
  messages.answers = {{quarn::shell::MessageAnswer::Ok, 13160}};
  ASSERT_TRUE(pane->QueryCommand(quarn::shell::pcPaste, 0, 0));
  pane->DoCommand(quarn::shell::pcPaste, {}, 0);
  // Waits for the message itself, which comes after the upload has given up. If none comes within
  // 30 seconds the wait fails, and the comparison of the message ids below stops the test.
  EXPECT_TRUE(PumpUntil([&] { return !messages.calls.empty(); }, 30000));
  bus->ClearFaults();
  ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{13160}));
  EXPECT_TRUE(SimUsers(3).empty());
}

}  // namespace
