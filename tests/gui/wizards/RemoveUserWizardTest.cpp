// The remove-user wizard on simulated readers: a card held by two readers, the codes of a
// typed card, the repeat pass, a job without results, a holder from one reader's list
// removed from every ticked reader, and the installer's programmers.
#include "BusyLine.h"
#include "UserWizardFixture.h"

#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/UserInfo.h"
#include "gui/wizards/removeuser/RemoveUserWizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

using quarn::shell::ResourceString;

// Tests fill the simulated readers with Hold, open the wizard through Start and compare Results,
// read from the finish page, with expected lines built by Row. SimUsers then shows what is left in
// a reader, so the wizard's report and the real outcome are checked separately.
class RemoveUserWizardTest : public quarn::test::UserWizardTest {
protected:
  void SetUp() override
  {
    UserWizardTest::SetUp();
    ThreeReaders();
    for (SHORT a : {1, 2, 3})
      LogOn(a);
  }
  // Ann's card (type 1, 017/04711) in the reader.
  void Hold(BYTE address, EUserLevel level = ulNormalUser)
  {
    Sim(address, [level](quarn::sim::CSimReader& r) {
      quarn::sim::SimUser ann;
      ann.cardType = 1;
      ann.cardID = CardID(1, L"17", L"4711");
      ann.level = static_cast<BYTE>(level);
      ann.name = "Ann";
      // Nothing looks for an earlier entry, so a second Hold at the same address would add Ann
      // twice.
      r.users.users.push_back(ann);
    });
  }
  // The holder's record as the users pane hands it over.
  std::unique_ptr<CUserInfo> Holder(SHORT address)
  {
    CComPtr<IUserDatabase> database;
    EXPECT_EQ(S_OK, Reader(kPort, address)->get_UserDatabase(&database));
    CComPtr<IUser> user;
    // The lookup takes the card number before the facility code, both padded with zeros (04711,
    // 017), while Hold passes 17 and then 4711 to CardID for the same card.
    EXPECT_EQ(S_OK, database->FindUser(static_cast<ECardType>(1), CComBSTR(u"04711"), CComBSTR(u"017"), &user));
    auto record = std::make_unique<CUserInfo>();
    record->SetUser(user);
    return record;
  }
  // Leaves the wizard on the page after 436, which depends on the records: 434 for holders, 435
  // for an empty record. A failed ASSERT in here ends only this helper, not the calling test.
  void Start(CUserInfo& records, bool allReaders)
  {
    Show(new CRemoveUserWizard(context, records, allReaders));
    ASSERT_EQ(Page(), 436);
    ASSERT_TRUE(Next());
  }
  QStandardItemModel* Rows(const char* list) const
  {
    return qobject_cast<QStandardItemModel*>(Child<QTreeView>(list)->model());
  }
  // Each row of the finish page as "who, reader, comment".
  std::vector<std::string> Results() const
  {
    std::vector<std::string> rows;
    QStandardItemModel* model = Rows("resultList");
    // The three-argument arg() fills its places in one pass, so a name containing "%2" would stay
    // as it is.
    for (int row = 0; row < model->rowCount(); ++row)
      rows.push_back(QStringLiteral("%1, %2, %3")
                         .arg(model->item(row, 0)->text(), model->item(row, 1)->text(), model->item(row, 2)->text())
                         .toStdString());
    return rows;
  }
  // Must keep the separators that Results uses: Row("Ann", "Door 1", 8366) gives "Ann, Door 1, "
  // followed by text 8366.
  static std::string Row(const char* who, const char* reader, UINT text)
  {
    return std::string(who) + ", " + reader + ", " + ResourceString(text).toStdString();
  }
  std::vector<std::string> Ticked() const
  {
    std::vector<std::string> names;
    QStandardItemModel* model = Rows("readerList");
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->item(row, 0)->checkState() == Qt::Checked)
        names.push_back(model->item(row, 0)->text().toStdString());
    return names;
  }
  QString Summary() const { return Child<QLabel>("summary")->text(); }
};

using Lines = std::vector<std::string>;

TEST_F(RemoveUserWizardTest, ACardHeldTwiceIsShownOnceAndRemovedTwice)
{
  Hold(1);
  Hold(2);
  auto records = Holder(1);
  // The first record takes over the second, so both holders reach the wizard as one chain.
  records->next = Holder(2);
  Start(*records, true);
  ASSERT_EQ(Page(), 434);
  EXPECT_EQ(Rows("userList")->rowCount(), 1);
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), 437);
  EXPECT_EQ(Ticked(), (std::vector<std::string>{"Door 1", "Door 2", "Door 3"}));
  ASSERT_TRUE(Next());
  RunJob(433);
  // Door 3 is ticked but has no row: with the all-readers flag, a reader that none of the records
  // came from is not reported as lacking the card.
  EXPECT_EQ(Results(), (Lines{Row("Ann", "Door 1", 8366), Row("Ann", "Door 2", 8366)}));
  EXPECT_EQ(Summary(), ResourceString(8371));
  EXPECT_TRUE(SimUsers(1).empty());
  EXPECT_TRUE(SimUsers(2).empty());
  EXPECT_EQ(UserCommands(3), std::vector<std::string>({"off", "on"})) << "Door 3 holds none of them";
  // isVisibleTo tells whether the box would show once the sheet does, so the check does not depend
  // on the sheet being on screen.
  EXPECT_FALSE(Child<QCheckBox>("removeAnother")->isVisibleTo(sheet));
}

TEST_F(RemoveUserWizardTest, ATypedCardIsRemovedWhereItIsAndReportedWhereNot)
{
  Hold(1);
  quarn::sim::SimFault silent;
  silent.kind = quarn::sim::SimFault::Silence;
  silent.count = -1;
  // Limits the silence to the delete command, so reader 3 still answers the "off" and "on" around
  // it and only the removal itself fails.
  silent.only = qcDeleteUser;
  bus->InjectFault(3, silent);
  bus->ClearFrames();
  // A record without a user makes the wizard ask for a card on page 435 instead of listing holders
  // on 434.
  CUserInfo card;
  Start(card, false);
  ASSERT_EQ(Page(), 435);
  EXPECT_FALSE(sheet->GetWizardButtons() & CPropertySheetEx::PSWIZB_NEXT);
  auto type = Child<QComboBox>("cardType");
  // Looks the type up by its stored value, so the order of the entries in the box does not matter.
  type->setCurrentIndex(type->findData(1));
  Child<QLineEdit>("facilityCode")->setText(QStringLiteral("17"));
  // A card no reader can hold is refused with its range before any reader is asked.
  Child<QLineEdit>("cardNumber")->setText(QStringLiteral("abc1"));
  EXPECT_FALSE(Next());
  EXPECT_TRUE(Child<QLabel>("cardEntryFault")->isVisible());
  EXPECT_EQ(Child<QLabel>("cardEntryFault")->text(), ResourceString(13100, 65535ull));
  EXPECT_NE(sheet->GetActivePage()->OnApply(), 0);
  Child<QLineEdit>("cardNumber")->setText(QStringLiteral("4711"));
  // The fault must go as soon as the number is edited, before Next is pressed again.
  EXPECT_FALSE(Child<QLabel>("cardEntryFault")->isVisible());
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), 437);
  ASSERT_TRUE(Next());
  RunJob(433);
  // One run gives three outcomes: 8366 where the card was removed, 8364 where the reader does not
  // hold it and 8370 where the delete got no answer. A typed card has no name, so its number
  // stands in the first column.
  EXPECT_EQ(Results(), (Lines{Row("4711", "Door 1", 8366), Row("4711", "Door 2", 8364), Row("4711", "Door 3", 8370)}));
  EXPECT_EQ(Summary(), ResourceString(8372));
  EXPECT_TRUE(SimUsers(1).empty());
  // Door 2 gets a delete too although it does not hold the card: for a typed card the answer to
  // that command is what tells whether the reader has it.
  for (BYTE a : {1, 2, 3})
    EXPECT_EQ(UserCommands(a), (std::vector<std::string>{"off", "delete", "on"})) << int(a);

  // Another card: back to an empty card number; it is in none of the readers then ticked.
  Child<QCheckBox>("removeAnother")->setChecked(true);
  ASSERT_TRUE(Press("finishButton"));
  ASSERT_EQ(Page(), 435);
  EXPECT_TRUE(Child<QLineEdit>("cardNumber")->text().isEmpty());
  Child<QLineEdit>("cardNumber")->setText(QStringLiteral("4712"));
  ASSERT_TRUE(Next());
  // Row 2 is Door 3, so the second run covers two readers and yields two rows.
  Rows("readerList")->item(2, 0)->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(Next());
  // The progress page has to start afresh with 8550 and not keep the status of the first run.
  EXPECT_EQ(Child<QLabel>("statusText")->text(), ResourceString(8550));
  RunJob(433);
  EXPECT_EQ(Results(), (Lines{Row("4712", "Door 1", 8364), Row("4712", "Door 2", 8364)}));
  EXPECT_EQ(Summary(), ResourceString(8372));
}

TEST_F(RemoveUserWizardTest, AJobWithoutResultsIsNoSuccess)
{
  Hold(1);
  auto records = Holder(1);
  Start(*records, true);
  ASSERT_TRUE(Next());
  // Unticks Door 1, the only reader that holds the card. Doors 2 and 3 stay ticked but yield no
  // rows under the all-readers flag, so the job ends with an empty list.
  Rows("readerList")->item(0, 0)->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(Next());
  RunJob(433);
  EXPECT_EQ(Rows("resultList")->rowCount(), 0);
  EXPECT_EQ(Summary(), ResourceString(8372));
  EXPECT_EQ(Child<QLabel>("statusText")->text(), ResourceString(8364));
  EXPECT_EQ(SimUsers(1).size(), 1u);
}

TEST_F(RemoveUserWizardTest, AHolderFromOneReadersListIsRemovedFromEveryTickedReader)
{
  // Without the all-readers flag every reader starts ticked: the card goes from each of them.
  Hold(1);
  Hold(2);
  auto records = Holder(2);
  Start(*records, false);
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), 437);
  EXPECT_EQ(Ticked(), (std::vector<std::string>{"Door 1", "Door 2", "Door 3"}));
  ASSERT_TRUE(Next());
  RunJob(433);
  // The record came from Door 2, yet Door 1 loses the card as well. Without the all-readers flag
  // Door 3 is reported with 8364, unlike in the first test.
  EXPECT_EQ(Results(), (Lines{Row("Ann", "Door 1", 8366), Row("Ann", "Door 2", 8366), Row("Ann", "Door 3", 8364)}));
  EXPECT_TRUE(SimUsers(1).empty());
  EXPECT_TRUE(SimUsers(2).empty());
}

TEST_F(RemoveUserWizardTest, InstallerProgrammersAreTheInstallersToRemove)
{
  Hold(1, ulInstallerProgrammer);
  // SetLevel puts a new account into the context in place of the installer's from SetUp, so it has
  // to come before the wizard is opened.
  SetLevel(LOGON_LEVEL_USER);
  auto records = Holder(1);
  bus->ClearFrames();
  Start(*records, true);
  ASSERT_TRUE(Next());
  ASSERT_TRUE(Next());
  RunJob(433);
  EXPECT_EQ(Results(), Lines{Row("Ann", "Door 1", 8369)});
  EXPECT_EQ(SimUsers(1).size(), 1u);
  // No "delete" between "off" and "on" shows that the program itself holds the removal back; the
  // reader is not asked and does not refuse.
  EXPECT_EQ(UserCommands(1), (std::vector<std::string>{"off", "on"}));
}


TEST_F(RemoveUserWizardTest, TheJobWaitsForTheLineOnAWorker)
{
  Hold(1);
  Hold(2);
  auto records = Holder(1);
  records->next = Holder(2);
  Start(*records, true);
  ASSERT_TRUE(Next());
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), 431);
  DeliverEvents();
  quarn::test::BusyLine line;
  // Holding the line at reader 3 is enough to stop the removal from readers 1 and 2, since all
  // three share one bus.
  ASSERT_TRUE(line.Hold(*bus, 3, Reader(kPort, 3)));
  watchdog->Reset();
  watchdog->Call(QStringLiteral("Next on the progress page"),
                 [&] { QTest::mouseClick(Child<QPushButton>("nextButton"), Qt::LeftButton); });
  ASSERT_TRUE(line.WaitBehind());
  // While the line is held, the wizard must neither leave the progress page nor have removed
  // anything.
  EXPECT_EQ(Page(), 431);
  EXPECT_EQ(SimUsers(1).size(), 1u);
  line.Release();
  // qWaitFor keeps the event loop running, which the GUI thread needs in order to learn that the
  // job is over. It gives up after 30 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Page() == 433; }, 30000));
  EXPECT_EQ(Results(), (Lines{Row("Ann", "Door 1", 8366), Row("Ann", "Door 2", 8366)}));
  watchdog->Check();
  EXPECT_EQ(line.GuiPauses(), 0);
}

}  // namespace
