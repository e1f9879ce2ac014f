// Grabs the add-user, remove-user, network settings and transfer-settings wizards' pages, and
// the configuration wizard's question about readers not switched, to PNG files for a person to
// look at (not a test): the wizards run on simulated readers as the operator would drive them.
//   QUARN_SHOTS_DIR=<folder> QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" gui_user_wizard_shots
#include "BusyLine.h"
#include "UserWizardFixture.h"

#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/base/UserInfo.h"
#include "gui/wizards/adduser/AddUserWizard.h"
#include "gui/wizards/adduser/PageSelectReaders2.h"
#include "gui/wizards/config/ConfigWizard.h"
#include "gui/wizards/config/WizPageConfigReaders.h"
#include "gui/wizards/network/NetworkSettingsWizard.h"
#include "gui/wizards/removeuser/RemoveUserWizard.h"
#include "gui/wizards/transfer/TransferSettingsWizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <fstream>

namespace {

class UserWizardShots : public quarn::test::UserWizardTest {
protected:
  void SetUp() override
  {
    folder = qEnvironmentVariable("QUARN_SHOTS_DIR");
    if (folder.isEmpty())
      GTEST_SKIP() << "QUARN_SHOTS_DIR names the folder of the pictures";
    UserWizardTest::SetUp();
  }
  void Shoot(const char* name)
  {
    for (int i = 0; i < 10; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    EXPECT_TRUE(sheet->grab().save(path)) << path.toStdString();
  }
  // Ann Baker's card (type 1, 17/4711) on the properties page.
  void TypeAnnsCard()
  {
    auto* type = Child<QComboBox>("cardType");
    type->setCurrentIndex(type->findData(1));
    Child<QLineEdit>("facilityCode")->setText(QStringLiteral("17"));
    Child<QLineEdit>("cardNumber")->setText(QStringLiteral("4711"));
    Child<QLineEdit>("name")->setText(QStringLiteral("Ann Baker"));
  }
  // Ann Baker's card on the remove-user wizard's card page.
  void TypeCardToRemove()
  {
    auto* type = Child<QComboBox>("cardType");
    type->setCurrentIndex(type->findData(1));
    Child<QLineEdit>("facilityCode")->setText(QStringLiteral("17"));
    Child<QLineEdit>("cardNumber")->setText(QStringLiteral("4711"));
  }
  QString folder;
};

TEST_F(UserWizardShots, AddUserPages)
{
  SetTimeSchemes(true);
  CTimeSchemeInfo scheme;
  scheme.SetId(3);
  scheme.SetName(u"Office hours");
  for (int day = 1; day <= 5; ++day) {
    scheme.SetPeriod(day, 0, 7 * 60, 12 * 60);
    scheme.SetPeriod(day, 1, 13 * 60, 18 * 60);
  }
  scheme.SetKind(CTimeSchemeInfo::kWithPeriods);
  ASSERT_TRUE(scheme.Save());
  ThreeReaders();
  Sim(2, [](quarn::sim::CSimReader& r) { r.parameters.SetValue(7, scAdvanced); });
  Sim(3, [](quarn::sim::CSimReader& r) { r.users.capacity = 0; });
  LogOn(2);
  LogOn(3);

  Show(new CAddUserWizard(context, static_cast<IUser*>(nullptr), false));
  Shoot("adduser-1-start");
  Next();
  TypeAnnsCard();
  // A card number no reader can read, refused with its range.
  Child<QLineEdit>("cardNumber")->setText(QStringLiteral("abc1"));
  Shoot("adduser-2a-refused-card");
  Child<QLineEdit>("cardNumber")->setText(QStringLiteral("4711"));
  Shoot("adduser-2-properties");
  Next();
  Shoot("adduser-3-timeschemes");
  Next();
  Child<QRadioButton>("validBetween")->click();
  Shoot("adduser-4-validperiod");
  Next();
  Press("selectAllButton");
  Shoot("adduser-5-readers");
  Next();
  Shoot("adduser-6-progress");
  RunJob(422);
  Shoot("adduser-7-finish");
  delete sheet;
  sheet = nullptr;

  // The time zones and programming-card pages.
  SetTimeSchemes(false);
  Show(new CAddUserWizard(context, static_cast<IUser*>(nullptr), false));
  Next();
  Child<QLineEdit>("cardNumber")->setText(QStringLiteral("123456"));
  Next();
  Shoot("adduser-8-timezones");
  Back();
  Child<QRadioButton>("programmingCard")->click();
  Next();
  Shoot("adduser-9-programmingcards");
  delete sheet;
  sheet = nullptr;

  // The remove-user wizard's list of the users chosen in the pane.
  CUserInfo chosen(static_cast<ECardType>(1), static_cast<EUserLevel>(0), u"Ann Baker", u"17", u"4711", 0);
  chosen.next = std::make_unique<CUserInfo>(static_cast<ECardType>(1), static_cast<EUserLevel>(0), u"Bob Carter", u"17",
                                            u"4712", 0);
  Show(new CRemoveUserWizard(context, chosen, false));
  Next();
  Shoot("removeuser-0-chosen");
  delete sheet;
  sheet = nullptr;

  // The remove-user wizard's card page and its end.
  CUserInfo card;
  Show(new CRemoveUserWizard(context, card, false));
  Shoot("removeuser-1-start");
  Next();
  TypeCardToRemove();
  Shoot("removeuser-2-card");
  Next();
  Next();
  RunJob(433);
  Shoot("removeuser-3-finish");
}

// Each reader's row tells why it was not written: Door 2 answers but is not logged on (its
// logon dialog cancelled), Door 3 does not answer.
TEST_F(UserWizardShots, AddUserCauses)
{
  SetTimeSchemes(false);
  ThreeReaders();
  LogOn(1);
  LogOn(3);
  launcher.handler = [](const quarn::shell::DialogRequest&) { return 2; };
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  Show(new CAddUserWizard(context, static_cast<IUser*>(nullptr), false));
  Next();
  TypeAnnsCard();
  for (int steps = 0; Page() != 437 && steps < 4; ++steps)
    Next();
  Press("selectAllButton");
  bus->InjectFault(3, silence);
  Next();
  RunJob(422);
  Shoot("adduser-10-finish-causes");
}

// Each reader's row of the remove-user wizard tells why the card was not removed there:
// Door 2 refused its stored access code, Door 3 does not answer.
TEST_F(UserWizardShots, RemoveUserCauses)
{
  SetTimeSchemes(false);
  ThreeReaders();
  LogOn(1);
  LogOn(3);
  CReaderInfo door2(Reader(kPort, 2), 0);
  door2.SetPassword(llInstaller, 9999);
  door2.Save();
  launcher.handler = [](const quarn::shell::DialogRequest&) { return 2; };
  Sim(1, [](quarn::sim::CSimReader& r) {
    quarn::sim::SimUser ann;
    ann.cardType = 1;
    ann.cardID = CardID(1, L"17", L"4711");
    ann.name = "Ann Baker";
    r.users.users.push_back(ann);
  });
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  CUserInfo card;
  Show(new CRemoveUserWizard(context, card, false));
  Next();
  TypeCardToRemove();
  Next();
  bus->InjectFault(3, silence);
  Next();
  RunJob(433);
  Shoot("removeuser-4-finish-causes");
}

// Shows each question as the program does, grabs it and answers Yes.
class GrabbedQuestions : public quarn::shell::IMessageBoxService {
public:
  GrabbedQuestions(QString folder, QString prefix) : m_folder(std::move(folder)), m_prefix(std::move(prefix)) {}
  quarn::shell::MessageAnswer Show(QWidget* owner, UINT textId, const QString& text, quarn::shell::MessageIcon,
                                   quarn::shell::MessageButtons buttons, const QString&) override
  {
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("Quarn"), text,
        buttons == quarn::shell::MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
    box.show();
    QTest::qWait(300);
    const QString path = m_folder + QLatin1Char('/') + m_prefix + QStringLiteral("-box-") + QString::number(textId) +
                         QStringLiteral(".png");
    EXPECT_TRUE(box.grab().save(path)) << path.toStdString();
    box.close();
    return buttons == quarn::shell::MessageButtons::YesNo ? quarn::shell::MessageAnswer::Yes
                                                          : quarn::shell::MessageAnswer::Ok;
  }

private:
  QString m_folder;
  QString m_prefix;
};

// An account with user rights only cannot switch readers running at 9600 to the
// installation's 19200: the question names them at 9600 with why, and Yes finds them there.
TEST_F(UserWizardShots, ConfigReadersNotSwitched)
{
  AllowGuiThreadStalls();  // the question waits for its picture
  DeliverEvents();
  bus = &AddBus(kPort, {1, 2});
  for (BYTE a : {1, 2})
    Sim(a, [a](quarn::sim::CSimReader& r) {
      r.serialNumber = 2000 + a;
      r.name = "Gate " + std::to_string(a);
      r.lineSpeed = 9600;
      r.versions.application = 180;
      r.installerPin = 2468;
      r.userPin = 4321;
    });
  {
    CRegistry config;
    ASSERT_EQ(ERROR_SUCCESS,
              config.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
    config.SetDWORD(u"Baudrate", 19200);
    CRegistry network;
    ASSERT_EQ(ERROR_SUCCESS,
              network.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Networks\\3", CRegistry::OpenCreate));
    network.SetString(u"Name", u"Main building");
    network.SetDWORD(u"Scan", 1);
    network.SetDWORD(u"StartAddress", 0);
    network.SetDWORD(u"EndAddress", 2);
  }
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                   reinterpret_cast<void**>(&context.api)));
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kPort, &network));
  auto account = std::make_shared<CLogonAccount>();
  account->SetRights(LOGON_RIGHT_USER);
  account->SetLevel(LOGON_LEVEL_USER);
  context.currentAccount = account;
  context.options->SynchronizeClock = false;
  context.options->ScanAllBaudrates = true;
  GrabbedQuestions questions(folder, QStringLiteral("config-readers-not-switched"));
  context.messageBox = &questions;
  // The logon dialog of an account at user level logs the reader on with its user code.
  launcher.handler = [](const quarn::shell::DialogRequest& request) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llUser, 4321, VARIANT_TRUE, &ok);
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  auto* wizard = new CConfigurationWizard(context, false, false, false);
  sheet = wizard;
  sheet->show();
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kReadersPage));
  auto* readers = static_cast<CWizPageConfigReaders*>(
      wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kReadersPage)));
  ASSERT_TRUE(Until([&] { return readers->IsDone(); }, 60000));
  Shoot("config-readers-found-at-9600");
  context.messageBox = &messages;
}

TEST_F(UserWizardShots, EditUserPages)
{
  SetTimeSchemes(false);
  ThreeReaders();
  for (SHORT a : {1, 2, 3}) {
    LogOn(a);
    Sim(static_cast<BYTE>(a), [](quarn::sim::CSimReader& r) {
      quarn::sim::SimUser ann;
      ann.cardType = 1;
      ann.cardID = CardID(1, L"17", L"4711");
      ann.name = "Ann Baker";
      r.users.users.push_back(ann);
    });
  }
  // Edited from the list of Door 1, which knows only its own record of the card.
  CComPtr<IUserDatabase> database;
  ASSERT_EQ(S_OK, Reader(kPort, 1)->get_UserDatabase(&database));
  CComPtr<IUser> user;
  ASSERT_EQ(S_OK, database->FindUser(static_cast<ECardType>(1), CComBSTR(u"4711"), CComBSTR(u"17"), &user));
  CUserInfo holder;
  holder.SetUser(user);
  Show(new CAddUserWizard(context, holder, true));
  Next();
  Next();
  ASSERT_TRUE(Until([&] { return !sheet->findChild<CPageSelectReaders2*>()->IsLookingForHolders(); }));
  Shoot("edituser-1-readers");
  Next();
  RunJob(422);
  Shoot("edituser-2-finish");
}

TEST_F(UserWizardShots, TransferSettingsPages)
{
  ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
  SetTimeSchemes(true);
  context.useTimeSchemes = true;
  context.options->ShowFacilityCodes = true;
  CTimeSchemeInfo scheme;
  scheme.SetId(3);
  scheme.SetName(u"Office hours");
  scheme.SetKind(CTimeSchemeInfo::kNoPeriods);
  ASSERT_TRUE(scheme.Save());
  ThreeReaders();
  LogOn(1);
  LogOn(2);  // Door 3 is not logged on: its logon dialog is cancelled

  const std::string path = (m_root / "users.csv").string();
  std::ofstream(path) << "17,4711,Ann Baker,0,1,3\n,123456,Bob Carter,5,0,3\n200,31337,Carla Diaz,0,2,1\n"
                         ",987654,Dan Evans,11,0\n4,500,\"Fox, Gail\",2,3,3\n";
  Show(new CTransferSettingsWizard(context, tfFromFile | tfUsers, QString::fromStdString(path).toStdU16String(),
                                   nullptr, 2));
  Shoot("transfer-1-options");
  Next();
  Press("selectAllButton");
  Shoot("transfer-2-readers");
  Next();
  Shoot("transfer-3-progress");
  ASSERT_TRUE(Next());
  auto* rows = qobject_cast<QStandardItemModel*>(Child<QTreeView>("progressList")->model());
  bool running = false;
  QElapsedTimer timer;
  timer.start();
  while (Page() != 438 && timer.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!running && rows->item(1, 1)->text() != rows->item(2, 1)->text()) {
      running = true;
      Shoot("transfer-4-progress-running");
    }
  }
  ASSERT_EQ(Page(), 438);
  EXPECT_TRUE(sheet->GetPage(4)->grab().save(folder + QStringLiteral("/transfer-5-progress-after.png")));
  Shoot("transfer-6-finish");
  delete sheet;
  sheet = nullptr;

  // An account at user level may not bring Dan Evans (level 11): the progress page says so.
  SetLevel(LOGON_LEVEL_USER);
  Show(new CTransferSettingsWizard(context, tfFromFile | tfUsers, QString::fromStdString(path).toStdU16String(),
                                   nullptr, 2));
  Next();
  Press("selectAllButton");
  Next();
  ASSERT_TRUE(Next());
  QCoreApplication::processEvents();
  Shoot("transfer-7-refused-at-user-level");
  delete sheet;
  sheet = nullptr;
  SetLevel(LOGON_LEVEL_INSTALLER);

  Show(new CTransferSettingsWizard(context, 0, u"", nullptr, 0));
  Shoot("transfer-0-welcome");
  Next();
  auto* sources = Child<QTreeView>("sourceList");
  sources->selectionModel()->select(sources->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Shoot("transfer-0-source");
  Next();
  Shoot("transfer-0-options-reader");
  delete sheet;
  sheet = nullptr;
  context.api.Release();
  QCoreApplication::processEvents();
  quarn::shell::LeaveComEventLoop();
}

// The progress page while its job waits for a busy line: the rows ready, every button off.
TEST_F(UserWizardShots, TransferSettingsProgressWhileTheLineIsBusy)
{
  ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
  ThreeReaders();
  LogOn(2);
  LogOn(3);
  const std::string path = (m_root / "users.csv").string();
  std::ofstream(path) << "17,4711,Ann Baker,0,1,3\n,123456,Bob Carter,5,0,3\n";
  Show(new CTransferSettingsWizard(context, tfFromFile | tfUsers, QString::fromStdString(path).toStdU16String(),
                                   nullptr, 2));
  Next();
  Press("selectAllButton");
  Next();
  quarn::test::BusyLine line;
  ASSERT_TRUE(line.Hold(*bus, 1, Reader(kPort, 1)));
  ASSERT_TRUE(Next());
  Shoot("transfer-8-progress-line-busy");
  line.Release();
  QElapsedTimer timer;
  timer.start();
  while (Page() != 438 && timer.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(Page(), 438);
  delete sheet;
  sheet = nullptr;
  quarn::shell::LeaveComEventLoop();
}

}  // namespace

// The reader lists while another thread holds the line behind a silent reader: the reading
// note, then the readers.
TEST_F(UserWizardShots, ReaderListsWhileTheLineIsBusy)
{
  SetTimeSchemes(false);
  ThreeReaders();
  LogOn(1);
  quarn::test::BusyLine line;
  ASSERT_TRUE(line.Hold(*bus, 3, Reader(kPort, 3)));
  sheet = new CTransferSettingsWizard(context, 0, u"", nullptr, 1);
  sheet->show();
  Shoot("transfer-0-source-reading");
  line.Release();
  ASSERT_TRUE(quarn::test::ReaderListsFilled(sheet));
  // The options page while it asks the source reader for its users and holidays.
  auto* sources = Child<QTreeView>("sourceList");
  sources->selectionModel()->select(sources->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(line.Hold(*bus, 3, Reader(kPort, 3)));
  QTest::mouseClick(Child<QPushButton>("nextButton"), Qt::LeftButton);
  Shoot("transfer-1-options-reading");
  line.Release();
  ASSERT_TRUE(quarn::test::ReaderListsFilled(sheet));
  Shoot("transfer-1-options-read");
  delete sheet;
  sheet = nullptr;

  CUserInfo card;
  Show(new CRemoveUserWizard(context, card, false));
  Next();
  TypeCardToRemove();
  ASSERT_TRUE(line.Hold(*bus, 3, Reader(kPort, 3)));
  QTest::mouseClick(Child<QPushButton>("nextButton"), Qt::LeftButton);
  Shoot("removeuser-readers-reading");
  line.Release();
  ASSERT_TRUE(quarn::test::ReaderListsFilled(sheet));
  Shoot("removeuser-readers-read");
}

TEST_F(UserWizardShots, NetworkSettingsPages)
{
  DeliverEvents();
  ThreeReaders();
  for (SHORT a : {1, 2, 3})
    LogOn(a);
  Show(new CNetworkSettingsWizard(context));
  Shoot("network-1-start");
  Next();
  Shoot("network-2-network");
  Next();
  auto* speed = Child<QComboBox>("speedBox");
  speed->setCurrentIndex(speed->findData(19200));
  // The box to change the readers waits for their count (on the page's worker).
  EXPECT_TRUE(QTest::qWaitFor([&] { return Child<QCheckBox>("updateReaders")->isEnabled(); }, 30000));
  Shoot("network-3-properties");
  Next();
  Shoot("network-4-scanning");
  Next();
  Shoot("network-5-progress-idle");
  Next();
  // The change under way: the plain bar has taken the busy bar's place.
  QElapsedTimer timer;
  timer.start();
  QProgressBar* bar = nullptr;
  while (!(bar = Child<QProgressBar>("progressBar")) || !bar->isVisible() || bar->value() < 10) {
    if (Page() != 431 || timer.elapsed() > 20000)
      break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QPixmap running = sheet->grab();
  EXPECT_TRUE(running.save(folder + QStringLiteral("/network-6-progress-running.png")));
  while (Page() != 427 && timer.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  Shoot("network-7-finish");
  delete sheet;
  sheet = nullptr;

  // A reader that does not answer: nothing changes, the finish page names it.
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus->InjectFault(2, silence);
  Show(new CNetworkSettingsWizard(context));
  for (int page = 0; page < 3; ++page)
    Next();
  Next();
  RunJob(427);
  Shoot("network-8-finish-failed");
}
