// The add-user wizard: its flows for users, masters and programmers with and without time
// schemes, the card rules of its properties page, the job on simulated readers with their
// result codes, and edit mode.
#include "GateClock.h"
#include "UserWizardFixture.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/base/UserInfo.h"
#include "gui/shell/services/DialogTable.h"
#include "gui/wizards/adduser/AddUserWizard.h"
#include "gui/wizards/adduser/PageSelectReaders2.h"
#include "gui/wizards/WizardDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <map>

namespace {

using quarn::shell::ResourceString;

// Decides which card EnterCard types, which pages follow and which level is chosen on the level
// page.
enum class Kind { User, Master, Programmer };

// Drives the wizard as an operator would: StartAdd opens it, EnterCard or TypeCard fills the
// properties page, WalkToReaders goes on to the reader page, and Codes and Rows read the outcome.
// The helpers act on the fixture's current sheet, so one has to be open.
class AddUserWizardTest : public quarn::test::UserWizardTest {
protected:
  // An unchecked cast, valid only while the open sheet is an add-user wizard.
  CAddUserWizard* Wizard() const { return static_cast<CAddUserWizard*>(sheet); }
  void StartAdd()
  {
    // No user and no edit mode. Page 425 comes first and page 424, the properties page, follows,
    // where the tests begin their work.
    Show(new CAddUserWizard(context, static_cast<IUser*>(nullptr), false));
    ASSERT_EQ(Page(), 425);
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), 424);
  }
  // Types a card of type 1 (facility code and number) and a name on the properties page.
  void TypeCard(const QString& facility, const QString& number, int cardType = 1)
  {
    auto* type = Child<QComboBox>("cardType");
    // The type is looked up by its stored value and not by its place in the list, so the order of
    // the entries does not matter.
    type->setCurrentIndex(type->findData(cardType));
    Child<QLineEdit>("facilityCode")->setText(facility);
    Child<QLineEdit>("cardNumber")->setText(number);
    Child<QLineEdit>("name")->setText(QStringLiteral("Ann"));
  }
  // The card of each kind: programming pads have pad numbers (type 0, "8...15").
  void EnterCard(Kind kind)
  {
    // The pad's number is enough for the page to choose the programming pad by itself, which is
    // checked here. A master has the same card as a user, so there the button must be clicked.
    if (kind == Kind::Programmer) {
      TypeCard(QString(), QStringLiteral("812345600"), 0);
      EXPECT_TRUE(Child<QRadioButton>("programmingPad")->isChecked());
      return;
    }
    TypeCard(QStringLiteral("17"), QStringLiteral("4711"));
    if (kind == Kind::Master)
      Child<QRadioButton>("programmingCard")->click();
  }
  // The ID a reader should hold after EnterCard of the same kind; the two must be changed
  // together.
  static std::uint64_t CardOf(Kind kind)
  {
    return kind == Kind::Programmer ? CardID(0, L"", L"812345600") : CardID(1, L"17", L"4711");
  }
  // From the properties page to the reader page, making each page's choice on the way; the
  // pages shown.
  std::vector<int> WalkToReaders(Kind kind)
  {
    // Starts with the current page and adds one entry for each successful Next, for example 424,
    // 426, 437 for a user without time schemes. A refused Next ends the walk early, and the limit
    // of eight steps stops one that never reaches page 437, so callers check the path or the page.
    std::vector<int> path{Page()};
    for (int steps = 0; Page() != 437 && steps < 8; ++steps) {
      // A page without a case here, such as 424, needs no choice before Next.
      switch (Page()) {
      case 426:
        Child<QRadioButton>("nightAccess")->click();
        break;
      case 347: {
        auto* schemes = Child<QComboBox>("timeScheme");
        // Scheme 3 is the one StoreScheme saves; it has to be stored before the wizard can offer
        // it.
        schemes->setCurrentIndex(schemes->findData(3));
        break;
      }
      case 423: {
        auto* levels = Child<QComboBox>("level");
        // Users never come to this page in the flows below, so a kind that is not a master is a
        // programmer.
        levels->setCurrentIndex(levels->findData(kind == Kind::Master ? ulVoidMaster : ulInstallerProgrammer));
        break;
      }
      case 453:
        // This choice gives the record its valid period; the flows that pass page 453 expect one,
        // the others do not.
        Child<QRadioButton>("validBetween")->click();
        break;
      }
      if (!Next())
        break;
      path.push_back(Page());
    }
    return path;
  }
  static void StoreScheme()
  {
    CTimeSchemeInfo scheme;
    scheme.SetId(3);
    scheme.SetName(u"Office hours");
    // The times are minutes after midnight: 8 * 60 = 480 is 08:00 and 17 * 60 = 1020 is 17:00.
    scheme.SetPeriod(1, 0, 8 * 60, 17 * 60);
    scheme.SetKind(CTimeSchemeInfo::kWithPeriods);
    ASSERT_TRUE(scheme.Save());
  }
  // Turns the wizard's linked list of results into a map from serial number to result code, so the
  // order of the readers does not matter. A reader that the job left out has no entry, and
  // comparing the whole map therefore also catches a reader too many.
  std::map<LONG, LONG> Codes() const
  {
    std::map<LONG, LONG> codes;
    for (const CReaderInfo* result = Wizard()->Results(); result; result = result->GetNext())
      codes[result->GetSerialNumber()] = result->GetTag();
    return codes;
  }
  QStandardItemModel* Rows(const char* list) const
  {
    // Null if the list's model is of another class.
    return qobject_cast<QStandardItemModel*>(Child<QTreeView>(list)->model());
  }
};

// One row of the flow table: the kind of card and the two settings, then the pages and the record
// they should lead to.
struct FlowCase {
  const char* name;
  Kind kind;
  bool timeSchemes;
  bool showValidPeriods;
  std::vector<int> path;  // the pages shown from the properties page to the reader page
  // Not always the page shown just before: with time schemes and hidden periods a user walks 347,
  // 453, 437, yet Back goes from 437 to 347.
  int back;               // the page Back leads to from the reader page
  LONG level;
  // The chosen scheme's ID, 3, for a user with time schemes; -1 where no scheme is chosen.
  LONG group;
  bool validPeriod;
};

TEST_F(AddUserWizardTest, FlowsOfUsersMastersAndProgrammers)
{
  StoreScheme();
  // Twelve cases: three kinds, each with time schemes off and on and with valid periods shown and
  // hidden. Hiding the periods never changes the way forward; it changes only where Back leads for
  // a user with time schemes, 453 or 347.
  const std::vector<FlowCase> cases = {
      {"user, time zones", Kind::User, false, true, {424, 426, 437}, 426, ulNightLockOnlyUser, -1, false},
      {"user, time zones, periods hidden",
       Kind::User,
       false,
       false,
       {424, 426, 437},
       426,
       ulNightLockOnlyUser,
       -1,
       false},
      {"user, time schemes", Kind::User, true, true, {424, 347, 453, 437}, 453, ulNormalUser, 3, true},
      {"user, time schemes, periods hidden", Kind::User, true, false, {424, 347, 453, 437}, 347, ulNormalUser, 3, true},
      {"master, time zones", Kind::Master, false, true, {424, 423, 437}, 423, ulVoidMaster, -1, false},
      {"master, time zones, periods hidden", Kind::Master, false, false, {424, 423, 437}, 423, ulVoidMaster, -1, false},
      {"master, time schemes", Kind::Master, true, true, {424, 423, 453, 437}, 423, ulVoidMaster, -1, true},
      {"master, time schemes, periods hidden",
       Kind::Master,
       true,
       false,
       {424, 423, 453, 437},
       423,
       ulVoidMaster,
       -1,
       true},
      {"programmer, time zones", Kind::Programmer, false, true, {424, 423, 437}, 423, ulInstallerProgrammer, -1, false},
      {"programmer, time zones, periods hidden",
       Kind::Programmer,
       false,
       false,
       {424, 423, 437},
       423,
       ulInstallerProgrammer,
       -1,
       false},
      {"programmer, time schemes",
       Kind::Programmer,
       true,
       true,
       {424, 423, 437},
       423,
       ulInstallerProgrammer,
       -1,
       false},
      {"programmer, time schemes, periods hidden",
       Kind::Programmer,
       true,
       false,
       {424, 423, 437},
       423,
       ulInstallerProgrammer,
       -1,
       false},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are in place before StartAdd builds the wizard that has to follow them.
    SetTimeSchemes(c.timeSchemes);
    context.options->ShowValidPeriods = c.showValidPeriods;
    StartAdd();
    EnterCard(c.kind);
    EXPECT_EQ(WalkToReaders(c.kind), c.path);
    const CUserInfo& record = Wizard()->Record();
    EXPECT_EQ(record.level, c.level);
    EXPECT_EQ(record.userGroup, c.group);
    EXPECT_EQ(record.HasValidPeriod(), c.validPeriod);
    // With a valid period the start must lie before the end. Without one there is no end to
    // compare with, so the start only has to stay below 1.0.
    EXPECT_LT(record.validFrom, c.validPeriod ? record.validTo : 1.0);
    EXPECT_EQ(record.cardType, c.kind == Kind::Programmer ? 0 : 1);
    EXPECT_EQ(QString::fromStdU16String(record.cardNumber),
              c.kind == Kind::Programmer ? QStringLiteral("812345600") : QStringLiteral("4711"));
    // Back comes after the record's checks, because it leaves the state they describe.
    EXPECT_TRUE(Back());
    EXPECT_EQ(Page(), c.back);
    // Each case needs a new wizard, and the pointer is cleared so that nothing uses the deleted
    // one.
    delete sheet;
    sheet = nullptr;
  }
}

TEST_F(AddUserWizardTest, PropertiesPageFollowsTheCard)
{
  SetTimeSchemes(false);
  StartAdd();
  // The three buttons belong to this sheet, so the pointers must not be used after it is deleted
  // further down.
  auto* user = Child<QRadioButton>("userCard");
  auto* card = Child<QRadioButton>("programmingCard");
  auto* pad = Child<QRadioButton>("programmingPad");
  // A programming-pad number allows only the pad.
  TypeCard(QString(), QStringLiteral("812345615"), 0);
  // The page may answer to typing only once pending events have run, so they are processed before
  // its state is read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(pad->isChecked() && pad->isEnabled());
  EXPECT_FALSE(user->isEnabled() || card->isEnabled() || user->isChecked());
  // So does the programmer-card form the readers take, which is also a valid card.
  Child<QLineEdit>("cardNumber")->setText(QStringLiteral("812345600"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(pad->isChecked() && !user->isEnabled());
  // The number is accepted as a card as well, so Next must be offered and not merely the pad
  // chosen.
  EXPECT_TRUE(sheet->GetWizardButtons() & CPropertySheetEx::PSWIZB_NEXT);
  // Any other number moves the pad back to a normal user card.
  Child<QLineEdit>("cardNumber")->setText(QStringLiteral("812345616"));
  QCoreApplication::processEvents();
  // 812345616 is one above the pad number 812345615 tried first, so the choice is open again and
  // the pad is ruled out.
  EXPECT_TRUE(user->isChecked() && user->isEnabled() && card->isEnabled());
  EXPECT_FALSE(pad->isEnabled());
  // An invalid card offers no Next.
  TypeCard(QStringLiteral("999"), QStringLiteral("4711"));
  QCoreApplication::processEvents();
  // Facility code 999 is above 255, the highest that card type 1 takes. Both the offered button
  // and an attempt to go on are checked.
  EXPECT_FALSE(sheet->GetWizardButtons() & CPropertySheetEx::PSWIZB_NEXT);
  EXPECT_FALSE(Next());
  EXPECT_EQ(Page(), 424);

  // At user level the pad gets a user programmer: the other programmers are the installer's.
  delete sheet;
  sheet = nullptr;
  // The level is changed before the new wizard opens, so all its pages are built for a user-level
  // operator.
  SetLevel(LOGON_LEVEL_USER);
  StartAdd();
  EnterCard(Kind::Programmer);
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), 423);
  auto* levels = Child<QComboBox>("level");
  // With a single entry there is nothing to choose, so Next below is pressed without touching the
  // list.
  ASSERT_EQ(levels->count(), 1);
  EXPECT_EQ(levels->itemData(0).toInt(), ulUserProgrammer);
  EXPECT_EQ(Child<QLabel>("levelDescription")->text(), ResourceString(5032));
  ASSERT_TRUE(Next());
  EXPECT_EQ(Wizard()->Record().level, ulUserProgrammer);
}

// A card no reader can read is refused on the properties page with the field's range, and
// nothing reaches the readers; a sound card goes on.
TEST_F(AddUserWizardTest, ACardNoReaderCanReadIsRefusedWithItsRange)
{
  SetTimeSchemes(false);
  // The readers are needed for the check after the loop that none of them was sent a user command.
  ThreeReaders();
  StartAdd();
  // One entry and what the page should say of it: the text of the message and the highest value
  // that the message names.
  struct Case {
    int type;
    const char* facility;
    const char* number;
    UINT text;  // 0: accepted
    unsigned long long maximum;
  };
  // The limits are tried one step beyond: 65536 against 65535, and 1095216660480 against
  // 1095216660479. The valid entry must stay last, because the steps after the loop go on with
  // what it left on the page.
  const Case cases[] = {
      {1, "17", "abc1", 13100, 65535},
      {1, "17", "12abc", 13100, 65535},
      {1, "17", "65536", 13100, 65535},
      {1, "17", "-5", 13100, 65535},
      {1, "2x", "4711", 13101, 255},
      {9, "", "1095216660480", 13100, 1095216660479},
      {1, "17", "", 0, 0},  // nothing typed yet: no Next, and nothing said
      {1, "17", " 4711", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.facility) + "/" + c.number);
    TypeCard(QString::fromUtf8(c.facility), QString::fromUtf8(c.number), c.type);
    QCoreApplication::processEvents();
    auto* note = Child<QLabel>("cardEntryFault");
    ASSERT_TRUE(note);
    // Text 0 alone does not mean accepted: the empty number also has no message, yet Next must
    // stay off for it. Only " 4711" passes both conditions.
    const bool accepted = c.text == 0 && *c.number;
    EXPECT_EQ(bool(sheet->GetWizardButtons() & CPropertySheetEx::PSWIZB_NEXT), accepted);
    EXPECT_EQ(note->isVisible(), c.text != 0);
    if (c.text) {
      EXPECT_EQ(note->text(), ResourceString(c.text, c.maximum));
    }
    if (!accepted) {
      // Tries the commit directly, so the refusal does not rest on the disabled Next button alone.
      EXPECT_NE(sheet->GetActivePage()->OnApply(), 0);  // the commit is refused too
    }
  }
  // The refused cards reached no reader; the sound one goes on without its blank.
  for (BYTE a : {1, 2, 3})
    EXPECT_TRUE(UserCommands(a).empty()) << int(a);
  ASSERT_TRUE(Next());
  // The blank typed in front of the number is dropped on the way into the record.
  EXPECT_EQ(Wizard()->Record().cardNumber, u"4711");
}

TEST_F(AddUserWizardTest, InstallerProgrammersStayTheInstallersThroughTheLauncher)
{
  // The panes open the wizard through the program's launcher, whatever their route.
  quarn::shell::CDialogTable table;
  PlugWizardDialogs(table, context);
  SetLevel(LOGON_LEVEL_USER);
  // Two levels, each as an edit and as an add, make four requests. Each must be turned away with a
  // single message, text 4022, and the result of a cancelled dialog.
  for (EUserLevel level : {ulKeypadProgrammer, ulInstallerProgrammer}) {
    CUserInfo holder;
    holder.level = level;
    holder.cardNumber = u"4711";
    for (bool edit : {true, false}) {
      // Emptied in each round, so the count of one below is that of this request alone.
      messages.calls.clear();
      messages.ExpectOk({4022});
      quarn::shell::DialogRequest request;
      request.id = quarn::shell::DialogId::AddUserWizard;
      request.user = &holder;
      request.flags[0] = edit;
      EXPECT_EQ(table.Run(nullptr, request), 2);
      ASSERT_EQ(messages.calls.size(), 1u);
      EXPECT_EQ(messages.calls[0].textId, 4022u);
    }
  }
  // The request carries no user, which the remove wizard answers with -1, unlike the 2 of the
  // refusals above.
  quarn::shell::DialogRequest remove;
  remove.id = quarn::shell::DialogId::RemoveUserWizard;
  EXPECT_EQ(table.Run(nullptr, remove), -1) << "no records, no wizard";
}

// The job on three readers: Door 1 refuses the logon, Door 2 works in the advanced
// configuration (no programming cards), Door 3 refuses the save (its database is full).
class AddUserJobTest : public AddUserWizardTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(AddUserJobTest, EachReaderGetsItsResult)
{
  const Kind kind = GetParam();
  SetTimeSchemes(false);
  ThreeReaders();
  // Set in the simulated reader itself, before the logon, so the job meets a reader that is
  // already in this configuration.
  Sim(2, [](quarn::sim::CSimReader& r) { r.parameters.SetValue(7, scAdvanced); });
  // With room for no user at all, the first save is already refused.
  Sim(3, [](quarn::sim::CSimReader& r) { r.users.capacity = 0; });
  // Door 1 is left out, so the job has to ask for its code.
  LogOn(2);
  LogOn(3);
  // Drops the traffic of the logons, so the command checks below see only what the job sent.
  bus->ClearFrames();

  StartAdd();
  EnterCard(kind);
  WalkToReaders(kind);
  ASSERT_EQ(Page(), 437);
  ASSERT_TRUE(Press("selectAllButton"));
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), 431);
  // The job runs from page 431 until the finish page, 422, is reached.
  RunJob(422);

  // Door 1 asked for its code (the operator cancelled).
  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].id, quarn::shell::DialogId::ReaderLogon);
  // Only a master's card is a programming card, so Door 2 turns down that kind and takes the other
  // two.
  const LONG door2 = kind == Kind::Master ? auNoProgrammingCards : auSuccess;
  EXPECT_EQ(Codes(), (std::map<LONG, LONG>{{1001, auNotLoggedOn}, {1002, door2}, {1003, auFailed}}));

  // The readers hold exactly what was written.
  EXPECT_TRUE(SimUsers(1).empty());
  EXPECT_TRUE(SimUsers(3).empty());
  const auto users = SimUsers(2);
  if (kind == Kind::Master) {
    EXPECT_TRUE(users.empty());
  } else {
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].cardID, CardOf(kind));
    // The user's night access choice arrives on the reader as level 2 and the installer programmer
    // as level 11. A master never gets this far, because Door 2 stores none.
    EXPECT_EQ(static_cast<int>(users[0].level), kind == Kind::User ? 2 : 11);
    EXPECT_EQ(users[0].name, "Ann");
  }
  // RFID off and on around each save; nothing sent to a reader that was not written.
  using Commands = std::vector<std::string>;
  EXPECT_EQ(UserCommands(1), Commands{});
  // A master is turned down before anything is sent, so even the RFID commands are missing. Door 3
  // below shows the other case: its save fails, and RFID is still switched on again.
  EXPECT_EQ(UserCommands(2), kind == Kind::Master ? Commands{} : (Commands{"off", "add", "on"}));
  EXPECT_EQ(UserCommands(3), (Commands{"off", "add", "on"}));

  // The summary lists each reader's result and is not a success.
  QStandardItemModel* rows = Rows("resultList");
  ASSERT_EQ(rows->rowCount(), 3);
  // The rows follow the order of the doors, with the reader's name in the first column and its
  // result in the second.
  EXPECT_EQ(rows->item(0, 0)->text(), QStringLiteral("Door 1"));
  EXPECT_EQ(rows->item(0, 1)->text(), ResourceString(8308));
  EXPECT_EQ(rows->item(1, 1)->text(), ResourceString(kind == Kind::Master ? 8312 : 8330));
  EXPECT_EQ(rows->item(2, 1)->text(), ResourceString(8320));
  // Text 8322 is the summary of a job with failures; when every reader succeeds it is 8321, as in
  // the next test.
  EXPECT_EQ(Child<QLabel>("summary")->text(), ResourceString(8322));
  EXPECT_EQ(Child<QLabel>("freeText")->text(), ResourceString(8322));
}

// The function gives the runs readable names. GoogleTest accepts only letters, digits and
// underscores in them.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AddUserJobTest, ::testing::Values(Kind::User, Kind::Master, Kind::Programmer), [](const auto& info) {
      return std::string(info.param == Kind::User ? "User" : info.param == Kind::Master ? "Master" : "Programmer");
    });

TEST_F(AddUserWizardTest, AnotherUserStartsEmptyAndKeepsTheReaders)
{
  SetTimeSchemes(false);
  ThreeReaders();
  // All three readers are logged on, so the first job succeeds everywhere and no logon is asked
  // for.
  for (SHORT a : {1, 2, 3})
    LogOn(a);
  StartAdd();
  TypeCard(QStringLiteral("17"), QStringLiteral("4711"));
  WalkToReaders(Kind::User);
  ASSERT_TRUE(Press("selectAllButton"));
  ASSERT_TRUE(Next());
  RunJob(422);
  EXPECT_EQ(Child<QLabel>("summary")->text(), ResourceString(8321));

  // With this ticked, Finish leads back to the properties page and keeps the wizard open.
  Child<QCheckBox>("addAnother")->setChecked(true);
  ASSERT_TRUE(Press("finishButton"));
  ASSERT_EQ(Page(), 424);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(Child<QLineEdit>("cardNumber")->text().isEmpty());
  TypeCard(QStringLiteral("17"), QStringLiteral("4712"));
  WalkToReaders(Kind::User);
  // No reader is selected this time: Next works only because the ticks of the first round were
  // kept.
  ASSERT_TRUE(Next());
  RunJob(422);
  // Three rows and not six: the second job's results replace those of the first.
  EXPECT_EQ(Rows("resultList")->rowCount(), 3);
  // Card 4712 differs from 4711, so each reader ends with two users.
  for (BYTE a : {1, 2, 3})
    EXPECT_EQ(SimUsers(a).size(), 2u);
}

TEST_F(AddUserWizardTest, EditingAChangedCardReplacesTheOldCard)
{
  SetTimeSchemes(false);
  ThreeReaders();
  for (SHORT a : {1, 2, 3})
    LogOn(a);
  // Door 2 holds Ann with a PIN; Door 3 holds someone else.
  Sim(2, [](quarn::sim::CSimReader& r) {
    // Put straight into the simulated reader, with a PIN that the wizard is never told here, so
    // the check at the end shows whether the edit keeps it.
    quarn::sim::SimUser ann;
    ann.cardType = 1;
    ann.cardID = CardID(1, L"17", L"4711");
    ann.name = "Ann";
    ann.pin = 1234;
    r.users.users.push_back(ann);
  });
  CComPtr<IUserDatabase> database;
  ASSERT_EQ(S_OK, Reader(kPort, 2)->get_UserDatabase(&database));
  CComPtr<IUser> user;
  // Searched with leading zeros, 04711 and 017, and it must still find card 4711 of facility 17.
  ASSERT_EQ(S_OK, database->FindUser(static_cast<ECardType>(1), CComBSTR(u"04711"), CComBSTR(u"017"), &user));
  CUserInfo holder;
  holder.SetUser(user);
  // The search above also sent commands to the reader; without them the check at the end sees only
  // the job.
  bus->ClearFrames();

  Show(new CAddUserWizard(context, holder, true));
  // Edit mode opens on the properties page itself, so there is no page to go back to.
  ASSERT_EQ(Page(), 424);
  EXPECT_EQ(sheet->windowTitle(), ResourceString(8307));
  EXPECT_FALSE(Child<QLineEdit>("cardNumber")->isEnabled());
  EXPECT_FALSE(sheet->GetWizardButtons() & CPropertySheetEx::PSWIZB_BACK);
  // Only the facility code changes, 17 to 34, since the number is locked. This makes a different
  // card ID, so the old entry has to be replaced rather than updated.
  Child<QLineEdit>("facilityCode")->setText(QStringLiteral("34"));
  WalkToReaders(Kind::User);
  ASSERT_EQ(Page(), 437);
  // Next is not offered until the search for the card's holders has ended.
  ASSERT_TRUE(Until([&] { return !sheet->findChild<CPageSelectReaders2*>()->IsLookingForHolders(); }));
  // The reader that holds the card is ticked and stays ticked.
  auto* readers = qobject_cast<QStandardItemModel*>(Child<QTreeView>("readerList")->model());
  ASSERT_EQ(readers->rowCount(), 3);
  EXPECT_EQ(readers->item(1, 0)->checkState(), Qt::Checked);
  // Unticks the row in the model, as a click would; once events have run, the page must have set
  // it back.
  readers->item(1, 0)->setCheckState(Qt::Unchecked);
  QCoreApplication::processEvents();
  EXPECT_EQ(readers->item(1, 0)->checkState(), Qt::Checked);
  EXPECT_EQ(readers->item(0, 0)->checkState(), Qt::Unchecked);
  ASSERT_TRUE(Next());
  RunJob(422);

  // Doors 1 and 3 were never ticked, so they must not appear among the results at all.
  EXPECT_EQ(Codes(), (std::map<LONG, LONG>{{1002, auSuccess}}));
  const auto users = SimUsers(2);
  ASSERT_EQ(users.size(), 1u) << "no second holder";
  EXPECT_EQ(users[0].cardID, CardID(1, L"34", L"4711"));
  EXPECT_EQ(users[0].name, "Ann");
  EXPECT_EQ(users[0].pin, 1234) << "the new card keeps the PIN code";
  // The new card is added before the old one is deleted, so the reader still holds the old entry
  // while the new one is written. RFID is off for both steps.
  EXPECT_EQ(UserCommands(2), (std::vector<std::string>{"off", "add", "delete", "on"}));
  EXPECT_EQ(Child<QLabel>("summary")->text(), ResourceString(8325));
  EXPECT_FALSE(Child<QCheckBox>("addAnother")->isVisibleTo(sheet));
}

}  // namespace

namespace {

// Edit mode from the list of one reader: the record names only that reader, yet every reader
// that holds the card starts ticked and locked, found away from the GUI thread while Next
// waits.
TEST_F(AddUserWizardTest, EditFromOneReadersListFindsEveryReaderThatHoldsTheCard)
{
  SetTimeSchemes(false);
  ThreeReaders();
  for (SHORT a : {1, 2, 3})
    LogOn(a);
  // Doors 1 and 3 hold the card and Door 2 does not, so the search must both find a further reader
  // and leave one out.
  for (BYTE a : {1, 3})
    Sim(a, [](quarn::sim::CSimReader& r) {
      quarn::sim::SimUser ann;
      ann.cardType = 1;
      ann.cardID = CardID(1, L"17", L"4711");
      ann.name = "Ann";
      r.users.users.push_back(ann);
    });
  CComPtr<IUserDatabase> database;
  ASSERT_EQ(S_OK, Reader(kPort, 1)->get_UserDatabase(&database));
  CComPtr<IUser> user;
  ASSERT_EQ(S_OK, database->FindUser(static_cast<ECardType>(1), CComBSTR(u"4711"), CComBSTR(u"17"), &user));
  CUserInfo holder;
  holder.SetUser(user);
  // The record lists one reader only, so a tick at Door 3 can come only from the search.
  ASSERT_EQ(holder.GetNext(), nullptr);

  // Door 2 misses its first answer to the card's search: the lookup waits at the gate.
  auto gate = std::make_shared<quarn::test::GateClock>();
  // Puts the gate in place of the platform's clock, so a pause can be held for as long as the test
  // needs.
  quarn::platform::SetClock(gate);
  // Runs on every way out of the test, failed assertions included. The gate is opened before the
  // inner clock is put back, so no thread stays held at it.
  struct Restore {
    std::shared_ptr<quarn::test::GateClock> gate;
    ~Restore()
    {
      gate->SetOpen(true);
      quarn::platform::SetClock(gate->Inner());
    }
  } restore{gate};
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  // Only the card search goes unanswered, so Door 2's other commands work as usual.
  silence.only = qcSearchUserByID;
  bus->InjectFault(2, silence);
  // Closed only now that the preparations are done, since a pause during them would have been held
  // too.
  gate->SetOpen(false);

  Show(new CAddUserWizard(context, holder, true));
  WalkToReaders(Kind::User);
  ASSERT_EQ(Page(), 437);
  auto* page = sheet->findChild<CPageSelectReaders2*>();
  ASSERT_NE(page, nullptr);
  // One held pause means that the search is stopped halfway. The checks below can then look at
  // that state without depending on timing.
  ASSERT_TRUE(Until([&] { return gate->Held() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(page->IsLookingForHolders());
  EXPECT_TRUE(Child<QLabel>("lookingForHolders")->isVisibleTo(sheet));
  // Compared as a whole and not by a single bit, so Back must be offered and nothing else.
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_BACK) << "Next waits for the lookup";
  QStandardItemModel* readers = Rows("readerList");
  ASSERT_EQ(readers->rowCount(), 3);
  // The reader named in the record is ticked at once, without waiting for the search.
  EXPECT_EQ(readers->item(0, 0)->checkState(), Qt::Checked) << "the record's reader";

  // Lets the held search go on to its end.
  gate->SetOpen(true);
  ASSERT_TRUE(Until([&] { return !page->IsLookingForHolders(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(Child<QLabel>("lookingForHolders")->isVisibleTo(sheet));
  // Door 2 has missed an answer, but that alone must not tick it: it does not hold the card.
  EXPECT_EQ(readers->item(1, 0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(readers->item(2, 0)->checkState(), Qt::Checked) << "found holding the card";
  readers->item(2, 0)->setCheckState(Qt::Unchecked);
  QCoreApplication::processEvents();
  EXPECT_EQ(readers->item(2, 0)->checkState(), Qt::Checked) << "and locked";
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  // Counts the pauses made on the GUI thread; a single one would have frozen the window while a
  // reader was silent.
  EXPECT_EQ(gate->GuiPauses(), 0) << "the GUI thread never waited on a reader";

  ASSERT_TRUE(Next());
  RunJob(422);
  // Both holders are written although the record named only Door 1, and Door 2 has no result
  // because it was not part of the job.
  EXPECT_EQ(Codes(), (std::map<LONG, LONG>{{1001, auSuccess}, {1003, auSuccess}}));
  EXPECT_TRUE(SimUsers(2).empty());
  EXPECT_EQ(sheet->windowTitle(), ResourceString(8307));
  EXPECT_EQ(sheet->GetActivePage()->findChild<QLabel*>("heading")->text(),
            QStringLiteral("Completing the Edit User Wizard"));
  EXPECT_EQ(Child<QLabel>("summary")->text(), ResourceString(8325));
}

// The finish page's heading names the wizard of the mode.
TEST_F(AddUserWizardTest, FinishHeadingNamesTheWizardOfItsMode)
{
  for (bool edit : {false, true}) {
    CUserInfo none;
    Show(new CAddUserWizard(context, none, edit));
    // Jumps straight to the finish page: the heading depends on the mode alone, so no card, reader
    // or job is needed.
    ASSERT_TRUE(sheet->SetCurSelId(422));
    EXPECT_EQ(sheet->GetActivePage()->findChild<QLabel*>("heading")->text().toStdString(),
              edit ? "Completing the Edit User Wizard" : "Completing the Add User Wizard");
    // The next mode needs a wizard of its own.
    delete sheet;
    sheet = nullptr;
  }
}

}  // namespace
