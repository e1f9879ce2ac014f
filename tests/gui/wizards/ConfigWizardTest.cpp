// The configuration wizard: the first start (account page, password rules, rights, Cancel
// with its question), the readers page on simulated readers (rate order, switching, the
// registry rules, the new-reader table, logons), the simple run that closes by itself and
// the unattended run that never waits; the networks page that cannot list the networks, the
// new readers after a failed file-system change, and the site of quarn-readersim walked with
// the default choices.
#include "EnglishTexts.h"
#include "FakeServices.h"
#include "GuiReaderFixture.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/config/ConfigWizard.h"
#include "gui/wizards/config/WizPageConfigFileSystem.h"
#include "gui/wizards/config/WizPageConfigReaders.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "api/link/QR9Message.h"
#include "api/objects/Event.h"
#include "api/objects/EventDatabase.h"
#include "sim/SimSite.h"
#include "platform/eventlog/EventLog.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using quarn::shell::DialogId;
using quarn::shell::MessageAnswer;
using quarn::shell::ResourceString;
using quarn::sim::CSimReader;
using quarn::sim::SimLogon;
namespace fs = std::filesystem;

constexpr SHORT kPort = 3;
constexpr const char16_t* kConfigKey = u"Software\\Tarvelo\\Quarn\\Configuration";

std::u16string Text(long number)
{
  return quarn::platform::Utf8ToUtf16(std::to_string(number));
}

class ConfigWizardTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    // The API workers' events reach the pages through the event loop.
    DeliverEvents();
    context.fileDialog = nullptr;
    context.locale = nullptr;
    context.options = std::make_unique<COptionsInfo>();
    context.options->SynchronizeClock = false;
    context.options->ScanAllBaudrates = true;
    context.options->ShowMissingReaders = true;
    SetAccount(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR, LOGON_LEVEL_INSTALLER);
  }
  void TearDown() override
  {
    wizard.reset();
    GuiReaderTest::TearDown();
  }

  static void StoreAccount()
  {
    CLogonAccount account;
    ASSERT_TRUE(account.SetName(u"admin"));
    ASSERT_TRUE(account.SetPassword(u"secret", false));
    account.SetRights(7);
    ASSERT_TRUE(account.Save());
  }
  void SetAccount(DWORD rights, DWORD level)
  {
    auto account = std::make_shared<CLogonAccount>();
    account->SetRights(rights);
    account->SetLevel(level);
    context.currentAccount = account;
  }
  static void Config(const char16_t* name, DWORD value)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kConfigKey, CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(name, value));
  }
  static std::optional<DWORD> ConfigValue(const char16_t* name)
  {
    CRegistry key;
    DWORD value = 0;
    if (key.Open(HKEY_LOCAL_MACHINE, kConfigKey) != ERROR_SUCCESS || key.QueryDWORD(name, value) != ERROR_SUCCESS)
      return std::nullopt;
    return value;
  }
  // A completed configuration whose preferred rate is given.
  static void Configured(DWORD rate)
  {
    Config(u"ConfigInitialized", 1);
    Config(u"AdvancedMode", 1);
    Config(u"UseTimeSchemes", 1);
    Config(u"Baudrate", rate);
  }
  // The network record of the port, scanning addresses first to last.
  static void NetworkRecord(SHORT port, DWORD first, DWORD last)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, (u"Software\\Tarvelo\\Quarn\\Networks\\" + Text(port)).c_str(),
                       CRegistry::OpenCreate));
    key.SetString(u"Name", u"Front door");
    key.SetDWORD(u"Scan", 1);
    key.SetDWORD(u"StartAddress", first);
    key.SetDWORD(u"EndAddress", last);
  }
  // A reader record as an earlier run left it.
  static void ReaderRecord(LONG serial, DWORD inUse)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, (u"Software\\Tarvelo\\Quarn\\Readers\\" + Text(serial)).c_str(),
                       CRegistry::OpenCreate));
    key.SetString(nullptr, u"Stored reader");
    key.SetDWORD(u"InUse", inUse);
  }
  static bool RecordExists(LONG serial)
  {
    CRegistry key;
    return key.Open(HKEY_LOCAL_MACHINE, (u"Software\\Tarvelo\\Quarn\\Readers\\" + Text(serial)).c_str()) ==
           ERROR_SUCCESS;
  }
  static DWORD InUseOf(LONG serial)
  {
    CRegistry key;
    DWORD value = 99;
    key.Open(HKEY_LOCAL_MACHINE, (u"Software\\Tarvelo\\Quarn\\Readers\\" + Text(serial)).c_str());
    key.QueryDWORD(u"InUse", value);
    return value;
  }

  // Readers behind the port; each set up by the function with its address.
  void Readers(const std::vector<BYTE>& addresses, const std::function<void(CSimReader&)>& setup)
  {
    bus = &AddBus(kPort, addresses);
    for (BYTE a : addresses)
      ASSERT_TRUE(bus->Update(a, [&](CSimReader& r) {
        r.serialNumber = 5000 + a;
        r.lineSpeed = 19200;
        r.installerPin = GetDefaultReaderAccessCode();
        r.userPin = 4321;
        setup(r);
      }));
  }
  CSimReader State(BYTE address)
  {
    CSimReader copy(address);
    bus->Update(address, [&](CSimReader& r) {
      copy.lineSpeed = r.lineSpeed;
      copy.logon = r.logon;
      copy.serialNumber = r.serialNumber;
    });
    return copy;
  }

  // The API's Application with a network on each port, not yet connected.
  void MakeApi(const std::vector<SHORT>& ports)
  {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                     reinterpret_cast<void**>(&context.api)));
    for (SHORT port : ports) {
      CComPtr<IReaderNetwork> network;
      ASSERT_EQ(S_OK, context.api->FindReaderNetwork(port, &network));
    }
  }

  CConfigurationWizard& Open(bool simple, bool unattended, bool confirm)
  {
    wizard = std::make_unique<CConfigurationWizard>(context, simple, unattended, confirm);
    wizard->show();
    return *wizard;
  }
  template <class T>
  T* Page(int id)
  {
    return static_cast<T*>(wizard->GetPage(wizard->GetPageIndexFromId(id)));
  }
  CWizPageConfigReaders* Readers() { return Page<CWizPageConfigReaders>(config_wizard::kReadersPage); }
  int ActiveId() const { return wizard->GetActivePage() ? wizard->GetActivePage()->GetDialogId() : -1; }
  void Click(const char* name)
  {
    QCoreApplication::processEvents();
    auto* button = wizard->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);  // a delivery the stall watchdog measures
    QCoreApplication::processEvents();
  }
  // Waits until the account page has hashed the password (on a worker) and gone on.
  bool AccountStored()
  {
    return QTest::qWaitFor([&] { return ActiveId() != config_wizard::kAccountPage; }, 30000);
  }
  // Waits until the readers page has evaluated its scan.
  bool ScanDone()
  {
    return QTest::qWaitFor([&] { return Readers()->IsCreated() && Readers()->IsDone(); }, 60000);
  }
  // A full run shown on the readers page, its scan evaluated.
  bool ScanOnTheReadersPage()
  {
    Open(false, false, false);
    return wizard->SetCurSelId(config_wizard::kReadersPage) && ScanDone();
  }
  static std::vector<LONG> Serials(const std::shared_ptr<CReaderInfo>& list)
  {
    std::vector<LONG> serials;
    for (CReaderInfo* r = list.get(); r; r = r->GetNext())
      serials.push_back(r->GetSerialNumber());
    return serials;
  }

  std::unique_ptr<CConfigurationWizard> wizard;
};

// --- first start ------------------------------------------------------------------------

TEST_F(ConfigWizardTest, FirstStartCreatesTheAccountWithItsRightsAfterThePasswordRules)
{
  context.currentAccount.reset();
  Open(false, false, true);
  EXPECT_EQ(ActiveId(), config_wizard::kStartPage);
  Click("nextButton");
  ASSERT_EQ(ActiveId(), config_wizard::kAccountPage);
  auto* name = wizard->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
  auto* password = wizard->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
  auto* confirm = wizard->findChild<QLineEdit*>(QStringLiteral("confirmEdit"));
  auto* user = wizard->findChild<QCheckBox*>(QStringLiteral("userLevel"));
  auto* installer = wizard->findChild<QCheckBox*>(QStringLiteral("installerLevel"));
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(name->maxLength(), 24);
  EXPECT_TRUE(installer->isChecked());
  EXPECT_FALSE(installer->isEnabled());

  struct Case {
    const char* name;
    const char* password;
    const char* confirm;
    bool allowEmpty;
    UINT refusal;  // 0: accepted
  };
  const Case refused[] = {
      {"", "secret", "secret", false, 8006},             // no name
      {"admin", "1234", "1234", false, 8011},            // four characters
      {"admin", "", "", false, 8011},                    // none at all
      {"admin", "secret", "Secret", false, 8012},        // repetition differs in case
      {"back\\slash", "secret", "secret", false, 8005},  // the store refuses the name
  };
  for (const Case& c : refused) {
    messages.calls.clear();
    messages.ExpectOk({c.refusal});
    name->setText(QString::fromLatin1(c.name));
    password->setText(QString::fromLatin1(c.password));
    confirm->setText(QString::fromLatin1(c.confirm));
    Click("nextButton");
    EXPECT_EQ(ActiveId(), config_wizard::kAccountPage) << c.name << "/" << c.password;
    EXPECT_EQ(messages.TextIds(), std::vector<UINT>{c.refusal}) << c.name << "/" << c.password;
  }
  EXPECT_FALSE(HasLogonAccounts());

  // Without the user level the rights are installer and administrator; the account becomes
  // the current one at the installer level. (No API: the networks page says so.)
  messages.calls.clear();
  name->setText(QStringLiteral("admin"));
  password->setText(QStringLiteral("12345"));
  confirm->setText(QStringLiteral("12345"));
  user->setChecked(false);
  messages.ExpectOk({8502});
  Click("nextButton");
  ASSERT_TRUE(AccountStored());
  CLogonAccount stored;
  ASSERT_TRUE(stored.Load(u"admin"));
  EXPECT_EQ(stored.GetRights(), LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
  EXPECT_TRUE(stored.CheckPassword(u"12345"));
  ASSERT_TRUE(context.currentAccount);
  EXPECT_EQ(context.currentAccount->GetName(), u"admin");
  EXPECT_EQ(context.AccountLevel(), static_cast<int>(LOGON_LEVEL_INSTALLER));
  EXPECT_TRUE(password->text().isEmpty());
  EXPECT_EQ(ActiveId(), config_wizard::kNetworksPage);
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8502});
}

TEST_F(ConfigWizardTest, UserLevelKeptGivesAllRightsAndEmptyPasswordsWhenAllowed)
{
  CRegistry program;
  ASSERT_EQ(ERROR_SUCCESS, program.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
  program.SetDWORD(u"AllowEmptyPasswords", 1);
  Open(false, false, true);
  Click("nextButton");
  wizard->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Site"));
  messages.ExpectOk({8502});  // no API: no networks
  Click("nextButton");
  ASSERT_TRUE(AccountStored());
  CLogonAccount stored;
  ASSERT_TRUE(stored.Load(u"site"));
  EXPECT_EQ(stored.GetRights(), 7u);
}

TEST_F(ConfigWizardTest, CancelAsksAndOnlyYesEndsTheRun)
{
  Open(false, false, true);
  messages.answers = {MessageAnswer::No, MessageAnswer::Cancel, MessageAnswer::Yes};
  for (int i = 0; i < 2; ++i) {
    Click("cancelButton");
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->Outcome(), 0);
  }
  Click("cancelButton");
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(wizard->Outcome(), CConfigurationWizard::kOutcomeCancelled);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4035, 4035, 4035}));
}

TEST_F(ConfigWizardTest, UnreadableAccountStoreDoesNotOfferTheAccountPage)
{
  EXPECT_TRUE(IsAccountStoreEmpty());
  fs::create_directories(m_root / "broken/machine.db");
  quarn::platform::SetRegistryDirectory((m_root / "broken").string());
  EXPECT_FALSE(IsAccountStoreEmpty());
  Open(false, false, false);
  messages.ExpectOk({8502});  // no API: no networks
  Click("nextButton");
  EXPECT_EQ(ActiveId(), config_wizard::kNetworksPage);
}

TEST_F(ConfigWizardTest, ACancelledRunKeepsTheTimeSchemeQuestionMarkedAsOffered)
{
  MakeApi({});
  StoreAccount();
  Config(u"Baudrate", 19200);
  Open(false, false, false);
  Click("nextButton");  // start -> networks (an account exists)
  ASSERT_EQ(ActiveId(), config_wizard::kNetworksPage);
  Click("nextButton");  // -> readers: no network to scan
  ASSERT_TRUE(ScanDone());
  QCoreApplication::processEvents();
  Click("nextButton");
  ASSERT_EQ(ActiveId(), config_wizard::kTimeSchemesPage);
  EXPECT_EQ(ConfigValue(u"AdvancedMode"), 1u);
  Click("cancelButton");
  EXPECT_EQ(wizard->Outcome(), CConfigurationWizard::kOutcomeCancelled);
  EXPECT_EQ(ConfigValue(u"AdvancedMode"), 1u);
}

// --- the readers page -------------------------------------------------------------------

TEST_F(ConfigWizardTest, ReaderAtAnotherRateIsSwitchedAndFoundOnce)
{
  Readers({1}, [](CSimReader& r) { r.lineSpeed = 9600; });
  NetworkRecord(kPort, 0, 3);
  Config(u"Baudrate", 19200);
  MakeApi({kPort});
  ASSERT_TRUE(ScanOnTheReadersPage());

  const std::vector<std::pair<SHORT, LONG>> order{{kPort, 9600}, {kPort, 38400}, {kPort, 19200}};
  EXPECT_EQ(Readers()->ScanLog(), order);
  EXPECT_EQ(State(1).lineSpeed, 19200u);
  EXPECT_EQ(Serials(Readers()->FoundReaders()), std::vector<LONG>{5001});
  // Logged on with the default code, which is stored as its installer code.
  EXPECT_EQ(State(1).logon, SimLogon::Installer);
  CReaderInfo record;
  LONG code = 0;
  ASSERT_TRUE(record.Load(5001));
  EXPECT_TRUE(record.GetPassword(llInstaller, code));
  EXPECT_EQ(code, GetDefaultReaderAccessCode());
  EXPECT_TRUE(messages.calls.empty());

  // Next records it as in use and publishes the lists.
  Click("nextButton");
  EXPECT_EQ(InUseOf(5001), 1u);
  EXPECT_EQ(Serials(wizard->Store().GetReaderList(u"FoundReaders")), std::vector<LONG>{5001});
}

// The line speed is an installer's parameter: an account at user level still brings a reader
// to the installation's rate, through the reader's factory code at installer level.
TEST_F(ConfigWizardTest, AUserLevelAccountSwitchesTheRateThroughTheFactoryCode)
{
  SetAccount(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR, LOGON_LEVEL_USER);
  Readers({1}, [](CSimReader& r) {
    r.lineSpeed = 9600;
    r.userPin = GetDefaultReaderAccessCode();  // the later logon at user level needs no dialog
  });
  NetworkRecord(kPort, 0, 3);
  Config(u"Baudrate", 19200);
  MakeApi({kPort});
  ASSERT_TRUE(ScanOnTheReadersPage());
  EXPECT_EQ(State(1).lineSpeed, 19200u);
  EXPECT_EQ(Serials(Readers()->FoundReaders()), std::vector<LONG>{5001});
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(ConfigWizardTest, AReaderThatRefusesEveryCodeIsAskedForBeforeItsRateIsChanged)
{
  // At 9600 while the installation runs at 19200, refusing the default code, no stored code,
  // taking a new rate only from a logged-on operator.
  Readers({1}, [](CSimReader& r) {
    r.lineSpeed = 9600;
    r.versions.application = 180;
    r.installerPin = 2468;
    r.SetNeedsLogon(qcSetNVP, true);
  });
  NetworkRecord(kPort, 0, 2);
  Config(u"Baudrate", 19200);
  MakeApi({kPort});
  launcher.handler = [](const quarn::shell::DialogRequest& request) {
    EXPECT_EQ(request.id, DialogId::ReaderLogon);
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llInstaller, 2468, VARIANT_TRUE, &ok);
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  ASSERT_TRUE(ScanOnTheReadersPage());
  // Asked once, at the switch; the reader then runs at 19200 and is found there, without
  // the question for readers that could not be switched.
  EXPECT_GE(launcher.requests.size(), 1u);
  EXPECT_EQ(State(1).lineSpeed, 19200u);
  EXPECT_EQ(Serials(Readers()->FoundReaders()), std::vector<LONG>{5001});
  EXPECT_TRUE(messages.calls.empty()) << messages.calls.size();
}

// A reader the switch left at its rate is named at the rate it still runs at, not the one
// the port moved to, with why: an account with user rights only logs it on at user level (as
// its logon dialog does), and the reader refuses the installer's parameter; a reader deaf to
// the reset that was to move it did not answer at the new rate. Yes to the question uses that
// rate: the readers are found there and keep it.
struct SwitchCase {
  const char* name;
  bool userRightsOnly;
  UINT entry;  // the text naming each reader
};

class ConfigWizardSwitchTest : public ConfigWizardTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(ConfigWizardSwitchTest, AReaderNotSwitchedIsNamedAtItsOwnRateWithWhy)
{
  const SwitchCase& c = GetParam();
  if (c.userRightsOnly)
    SetAccount(LOGON_RIGHT_USER, LOGON_LEVEL_USER);
  Readers({1, 2}, [](CSimReader& r) {
    r.lineSpeed = 9600;
    r.versions.application = 180;
  });
  if (!c.userRightsOnly) {
    quarn::sim::SimFault deaf;
    deaf.kind = quarn::sim::SimFault::Deaf;
    deaf.count = -1;
    deaf.only = qcReset;
    for (BYTE a : {1, 2})
      bus->InjectFault(a, deaf);
  }
  NetworkRecord(kPort, 0, 2);
  Config(u"Baudrate", 19200);
  MakeApi({kPort});
  // The logon dialog of an account at user level logs the reader on with its user code.
  launcher.handler = [](const quarn::shell::DialogRequest& request) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llUser, 4321, VARIANT_TRUE, &ok);
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  messages.answers = {{MessageAnswer::Yes, 10015}};
  ASSERT_TRUE(ScanOnTheReadersPage());

  ASSERT_FALSE(messages.calls.empty());
  const std::u16string entries = ResourceString(c.entry, 1L, 9600L).toStdU16String() + u",\n" +
                                 ResourceString(c.entry, 2L, 9600L).toStdU16String();
  EXPECT_EQ(messages.calls[0].text.toStdString(), ResourceString(10015, entries, 9600L).toStdString());
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{10015});
  EXPECT_EQ(Readers()->PreferredRate(), 9600);
  EXPECT_EQ(State(1).lineSpeed, 9600u);
  EXPECT_EQ(State(2).lineSpeed, 9600u);
  EXPECT_EQ(Serials(Readers()->FoundReaders()), (std::vector<LONG>{5001, 5002}));
  if (c.userRightsOnly) {
    // Nothing beyond the account's rights: the readers kept user sessions only.
    EXPECT_EQ(State(1).logon, SimLogon::User);
    EXPECT_EQ(State(2).logon, SimLogon::User);
  }
}

INSTANTIATE_TEST_SUITE_P(ByCause, ConfigWizardSwitchTest,
                         testing::Values(SwitchCase{"UserRightsOnlyRefused", true, 13460},
                                         SwitchCase{"DeafToTheResetNoAnswer", false, 13461}),
                         [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigWizardTest, TheSwitchIsNamedUnderTheListAndItsLongCommentLeavesTheProgressInView)
{
  // The reader runs at 9600, refuses the default code and is switched to 19200; the logon
  // dialog asked for at the switch holds the page in that step.
  Readers({1}, [](CSimReader& r) {
    r.lineSpeed = 9600;
    r.versions.application = 180;
    r.installerPin = 2468;
  });
  NetworkRecord(kPort, 0, 2);
  Config(u"Baudrate", 19200);
  MakeApi({kPort});
  QLabel* note = nullptr;
  CProgressListViewCtrl* list = nullptr;
  struct Seen {
    std::string note;
    std::string comment;
    bool scrollBar = true;
    int progressLeft = -1;
    int progressRight = -1;
    int viewport = 0;
  };
  std::vector<Seen> seen;
  launcher.handler = [&](const quarn::shell::DialogRequest& request) {
    // A dialog's own event loop lets the list lay itself out.
    for (int i = 0; i < 3; ++i)
      QCoreApplication::processEvents();
    const int progress = list->ProgressColumn();
    seen.push_back({note->text().toStdString(), list->model()->index(0, 2).data().toString().toStdString(),
                    list->horizontalScrollBar()->isVisible(), list->header()->sectionViewportPosition(progress),
                    list->header()->sectionViewportPosition(progress) + list->header()->sectionSize(progress),
                    list->viewport()->width()});
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llInstaller, 2468, VARIANT_TRUE, &ok);
    request.reader->SetPassword(llInstaller, 2468);
    request.reader->Save();
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  Open(false, false, false);
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kReadersPage));
  note = wizard->findChild<QLabel*>(QStringLiteral("statusText"));
  list = wizard->findChild<CProgressListViewCtrl*>(QStringLiteral("readerList"));
  ASSERT_TRUE(note && list);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Readers()->IsScanning(); }, 60000));
  EXPECT_EQ(note->text().toStdString(), "Scanning the networks for readers...");
  ASSERT_TRUE(ScanDone());

  ASSERT_FALSE(seen.empty());
  const Seen& atSwitch = seen.front();
  EXPECT_EQ(atSwitch.note, "Switching the readers to 19200 baud...");
  EXPECT_EQ(atSwitch.comment, "Switching the readers to 19200 baud...");
  EXPECT_FALSE(atSwitch.scrollBar);
  EXPECT_GE(atSwitch.progressLeft, 0);
  EXPECT_LE(atSwitch.progressRight, atSwitch.viewport);
  EXPECT_EQ(State(1).lineSpeed, 19200u);
  EXPECT_EQ(note->text().toStdString(), "The scan is complete.");
}

TEST_F(ConfigWizardTest, TheLayoutOfEveryReaderInItsApplicationIsReadAtTheEvaluation)
{
  Readers({1, 2}, [](CSimReader& r) {
    r.versions.application = 180;
    if (r.address == 1)
      r.softwareMode = quarn::sim::kSoftwareModeBootloader;
  });
  NetworkRecord(kPort, 0, 3);
  Configured(19200);
  MakeApi({kPort});
  ASSERT_TRUE(ScanOnTheReadersPage());
  std::set<BYTE> asked;
  for (const auto& frame : bus->Frames())
    if (!frame.broken && frame.request.code == qcGetNVP && !frame.request.payload.empty() &&
        frame.request.payload[0] == nvpCurrentFileSystem)
      asked.insert(frame.request.address);
  EXPECT_EQ(asked, std::set<BYTE>{2});
}

TEST_F(ConfigWizardTest, NewReadersAreBootLoaderUnrecordedOrBelowFirmware173)
{
  // 1 boot loader, 2 never recorded, 3 firmware 1.72, 4 firmware 1.73 (both recorded).
  Readers({1, 2, 3, 4}, [](CSimReader& r) {
    r.versions.application = r.address == 3 ? 172 : r.address == 4 ? 173 : 180;
    if (r.address == 1)
      r.softwareMode = quarn::sim::kSoftwareModeBootloader;
  });
  for (LONG serial : {5001, 5003, 5004})
    ReaderRecord(serial, 1);
  NetworkRecord(kPort, 0, 5);
  Configured(19200);
  MakeApi({kPort});
  ASSERT_TRUE(ScanOnTheReadersPage());
  EXPECT_EQ(Serials(Readers()->FoundReaders()), (std::vector<LONG>{5001, 5002, 5003, 5004}));
  EXPECT_EQ(Serials(Readers()->NewReaders()), (std::vector<LONG>{5001, 5002, 5003}));
  EXPECT_TRUE(wizard->Store().GetValue(u"NewReadersFound").boolVal == VARIANT_TRUE);
}

TEST_F(ConfigWizardTest, MissingReadersAreAskedForAndUnusedRecordsForgotten)
{
  Readers({1}, [](CSimReader& r) { r.versions.application = 180; });
  ReaderRecord(5001, 1);
  ReaderRecord(7777, 1);  // in use, absent
  ReaderRecord(8888, 0);  // not in use, absent
  NetworkRecord(kPort, 0, 2);
  Configured(19200);
  MakeApi({kPort});
  messages.answers = {MessageAnswer::No};
  ASSERT_TRUE(ScanOnTheReadersPage());
  ASSERT_EQ(messages.TextIds(), std::vector<UINT>{4027});
  EXPECT_TRUE(messages.calls[0].text.contains(QStringLiteral("00001E61")));  // 7777
  EXPECT_FALSE(RecordExists(8888));
  // No: every "InUse" cleared, then the found readers recorded in use.
  EXPECT_EQ(InUseOf(7777), 0u);
  EXPECT_EQ(InUseOf(5001), 1u);
}

TEST_F(ConfigWizardTest, ScanForFirstReaderKeepsOneReaderAndForgetsNoRecord)
{
  context.options->ScanForFirstReader = true;
  Readers({1, 2}, [](CSimReader& r) { r.versions.application = 180; });
  ReaderRecord(5002, 1);
  ReaderRecord(8888, 0);
  NetworkRecord(kPort, 0, 3);
  Configured(19200);
  MakeApi({kPort});
  ASSERT_TRUE(ScanOnTheReadersPage());
  EXPECT_EQ(Serials(Readers()->FoundReaders()), std::vector<LONG>{5001});
  // The other reader left the network's list before the scan's end was taken up.
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kPort, &network));
  LONG count = 0;
  EXPECT_EQ(S_OK, network->get_ReaderCount(&count));
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_TRUE(RecordExists(8888));
  EXPECT_EQ(InUseOf(5002), 1u);
}

TEST_F(ConfigWizardTest, SimpleRunScansThePreferredRateOnlyAndFinishesOneSecondLater)
{
  context.options->ScanAllBaudrates = false;
  StoreAccount();
  Readers({1}, [](CSimReader& r) { r.versions.application = 180; });
  ReaderRecord(5001, 1);
  NetworkRecord(kPort, 0, 2);
  Configured(19200);
  MakeApi({kPort});
  Open(true, false, true);
  ASSERT_TRUE(ScanDone());
  EXPECT_EQ(ActiveId(), config_wizard::kReadersPage);
  EXPECT_EQ(Readers()->ScanLog(), (std::vector<std::pair<SHORT, LONG>>{{kPort, 19200}}));
  m_clock.clock().Advance(1000ull * 1000 * 1000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !wizard->isVisible(); }, 60000));
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(ConfigWizardTest, UnattendedRunShowsNothingAsksNothingAndEnds)
{
  quarn::platform::ScopedEventLogCapture log;
  // A reader that refuses every code and a lost reader: both would need an operator.
  Readers({1}, [](CSimReader& r) {
    r.versions.application = 180;
    r.installerPin = 999;
  });
  ReaderRecord(5001, 1);
  ReaderRecord(7777, 1);
  NetworkRecord(kPort, 0, 2);
  Configured(19200);
  MakeApi({kPort});
  EXPECT_EQ(RunConfigurationWizard(context, nullptr, true, true, false), 1);
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_TRUE(launcher.requests.empty());
  // The logon it could not make and the lost reader are logged.
  std::u16string logged;
  for (const auto& entry : log.Entries())
    for (const auto& line : entry.strings)
      logged += line + u"\n";
  EXPECT_NE(logged.find(u"is not logged on"), std::u16string::npos) << quarn::platform::Utf16ToUtf8(logged);
  EXPECT_NE(logged.find(u"00001E61"), std::u16string::npos) << quarn::platform::Utf16ToUtf8(logged);
  EXPECT_TRUE(RecordExists(7777));
  EXPECT_EQ(InUseOf(7777), 1u);
}

TEST_F(ConfigWizardTest, UnattendedRunBeforeTheFirstConfigurationEndsWithoutWaiting)
{
  quarn::platform::ScopedEventLogCapture log;
  MakeApi({});
  EXPECT_EQ(RunConfigurationWizard(context, nullptr, true, true, false), CConfigurationWizard::kOutcomeCancelled);
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_EQ(log.Entries().size(), 1u);
}

TEST_F(ConfigWizardTest, LogonsUseTheStoredCodeThenTheDialogWhoseCodeIsReusedNextTime)
{
  // The reader refuses the default code; the operator types 2468 and has it saved.
  Readers({1}, [](CSimReader& r) {
    r.versions.application = 180;
    r.installerPin = 2468;
  });
  ReaderRecord(5001, 1);
  NetworkRecord(kPort, 0, 2);
  Configured(19200);
  MakeApi({kPort});
  launcher.handler = [this](const quarn::shell::DialogRequest& request) {
    EXPECT_EQ(request.id, DialogId::ReaderLogon);
    // Asked at the evaluation, which the note under the list names.
    EXPECT_EQ(wizard->findChild<QLabel*>(QStringLiteral("statusText"))->text().toStdString(),
              "Collecting the readers...");
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llInstaller, 2468, VARIANT_TRUE, &ok);
    request.reader->SetPassword(llInstaller, 2468);
    request.reader->Save();
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  ASSERT_TRUE(ScanOnTheReadersPage());
  EXPECT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(State(1).logon, SimLogon::Installer);
  wizard.reset();

  // The next run logs on with the stored code: no dialog.
  bus->Update(1, [](CSimReader& r) { r.logon = SimLogon::None; });
  ASSERT_TRUE(ScanOnTheReadersPage());
  EXPECT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(State(1).logon, SimLogon::Installer);
}

TEST_F(ConfigWizardTest, AnAccountWithoutInstallerRightsNeverTriesTheDefaultCode)
{
  SetAccount(LOGON_RIGHT_USER, LOGON_LEVEL_USER);
  Readers({1}, [](CSimReader& r) {
    r.versions.application = 180;
    r.userPin = GetDefaultReaderAccessCode();
  });
  ReaderRecord(5001, 1);
  NetworkRecord(kPort, 0, 2);
  Configured(19200);
  MakeApi({kPort});
  ASSERT_TRUE(ScanOnTheReadersPage());
  EXPECT_EQ(State(1).logon, SimLogon::None);
  ASSERT_EQ(launcher.requests.size(), 1u);  // the operator is asked instead
}

// --- stored networks and new readers after failures ------------------------------------

TEST_F(ConfigWizardTest, NetworksPageThatCannotListTheNetworksKeepsTheStoredOnes)
{
  NetworkRecord(kPort, 0, 2);
  // No API application: the network collection cannot be had.
  messages.answers = {MessageAnswer::Ok, MessageAnswer::Ok};
  Open(false, false, false);
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kNetworksPage));
  QCoreApplication::processEvents();
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8502});
  CRegistry key;
  EXPECT_EQ(ERROR_SUCCESS,
            key.Open(HKEY_LOCAL_MACHINE, (u"Software\\Tarvelo\\Quarn\\Networks\\" + Text(kPort)).c_str()));
  Click("nextButton");
  CRegistry again;
  EXPECT_EQ(ERROR_SUCCESS,
            again.Open(HKEY_LOCAL_MACHINE, (u"Software\\Tarvelo\\Quarn\\Networks\\" + Text(kPort)).c_str()));
  char16_t name[64] = {};
  EXPECT_EQ(ERROR_SUCCESS, again.QueryString(u"Name", name, 64));
  EXPECT_EQ(std::u16string(name), u"Front door");
}

TEST_F(ConfigWizardTest, AFailedChangeOfTheFirstNewReaderLeavesTheNewReadersForGood)
{
  // Reader 1 needs another layout; 2 and 3 have it.
  Readers({1, 2, 3}, [](CSimReader& r) {
    r.versions.application = 180;
    r.parameters.SetValue(39, r.address == 1 ? 11 : 16);
  });
  NetworkRecord(kPort, 0, 4);
  MakeApi({kPort});
  Config(u"UseTimeSchemes", 1);
  Config(u"FileSystem", 16);
  Config(u"RestoreData", 0);
  ASSERT_TRUE(ScanOnTheReadersPage());
  Click("nextButton");
  ASSERT_EQ(Serials(wizard->Store().GetReaderList(u"NewReaders")), (std::vector<LONG>{5001, 5002, 5003}));

  // Every found reader goes to layout 16; the first one refuses.
  std::shared_ptr<CReaderInfo> selected(new CReaderInfo(*wizard->Store().GetReaderList(u"FoundReaders")));
  wizard->Store().SetReaderList(u"SelectedFileSystemReaders", selected);
  quarn::sim::SimFault refuse;
  refuse.kind = quarn::sim::SimFault::Result;
  refuse.result = 1;
  refuse.count = -1;
  refuse.only = qcSetFileSystem;
  bus->InjectFault(1, refuse);
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kFileSystemPage));
  auto* change = Page<CWizPageConfigFileSystem>(config_wizard::kFileSystemPage);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !change->IsReading(); }, 60000));  // the layouts, on its worker
  messages.answers = {MessageAnswer::Ok};
  Click("nextButton");
  // The resets of the changes take their time on the readers' clock.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        m_clock.clock().Advance(300'000'000u);
        return change->IsDone();
      },
      60000));
  EXPECT_EQ(change->FailedReaders(), std::vector<LONG>{5001});
  Click("nextButton");
  // The failed reader leaves its network's list on a worker before the wizard goes on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ActiveId() != config_wizard::kFileSystemPage; }, 60000));
  EXPECT_EQ(Serials(wizard->Store().GetReaderList(u"NewReaders")), (std::vector<LONG>{5002, 5003}));
  LONG count = 0;
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kPort, &network));
  EXPECT_EQ(S_OK, network->get_ReaderCount(&count));
  EXPECT_EQ(count, 2);

  // Back on the readers page, its scan still valid: Next publishes the true list again.
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kReadersPage));
  Click("nextButton");
  EXPECT_EQ(Serials(wizard->Store().GetReaderList(u"NewReaders")), (std::vector<LONG>{5002, 5003}));
  EXPECT_EQ(Serials(Readers()->NewReaders()), (std::vector<LONG>{5002, 5003}));
}

// --- the site of quarn-readersim ------------------------------------------------------------

class SimulatedSiteTest : public ConfigWizardTest {
protected:
  void SetUp() override
  {
    ConfigWizardTest::SetUp();
    m_more = {quarn::test::RegisterClassObject<CEventDatabase>(), quarn::test::RegisterClassObject<CEvent>()};
  }
  void TearDown() override
  {
    ConfigWizardTest::TearDown();
    for (DWORD cookie : m_more)
      CoRevokeClassObject(cookie);
  }
  // The readers of the site behind the port, as quarn-readersim sets them up from its options.
  void Site(const std::vector<std::string>& args)
  {
    quarn::sim::SimSiteSetup setup;
    std::string error;
    ASSERT_TRUE(quarn::sim::ParseSimSite(args, &setup, &error)) << error;
    bus = &AddBus(kPort, {});
    quarn::sim::SetUpSimSite(setup, *bus, kNow);
  }
  struct Content {
    std::size_t users = 0, events = 0;
    DWORD layout = 0;
    bool operator==(const Content&) const = default;
  };
  Content ContentOf(BYTE a)
  {
    Content content;
    bus->Update(a, [&](CSimReader& r) {
      content = {r.users.users.size(), r.events.records.size(), r.parameters.Value(39)};
    });
    return content;
  }
  // Presses Next, or Finish once it is offered, with every page's default choice until the
  // wizard closes; the pages shown, in order.
  std::vector<int> WalkToTheEnd()
  {
    std::vector<int> shown;
    for (int step = 0; step < 40 && wizard->isVisible(); ++step) {
      const int id = ActiveId();
      if (shown.empty() || shown.back() != id)
        shown.push_back(id);
      // The buttons a page sets come as posted messages; the readers page sets them after its scan.
      QCoreApplication::processEvents();
      if (id == config_wizard::kReadersPage && !ScanDone()) {
        ADD_FAILURE() << "the scan did not end";
        break;
      }
      auto* next = wizard->findChild<QPushButton*>(QStringLiteral("nextButton"));
      auto* finish = wizard->findChild<QPushButton*>(QStringLiteral("finishButton"));
      auto offered = [](QPushButton* b) { return b->isVisible() && b->isEnabled(); };
      if (!QTest::qWaitFor([&] { return !wizard->isVisible() || offered(finish) || offered(next); }, 60000)) {
        ADD_FAILURE() << "page " << id << " offers neither Next nor Finish";
        break;
      }
      if (!wizard->isVisible())
        break;
      QPushButton* button = offered(finish) ? finish : next;
      watchdog->Call(QStringLiteral("page %1: %2").arg(id).arg(button->objectName()),
                     [button] { QTest::mouseClick(button, Qt::LeftButton); });
      QCoreApplication::processEvents();
    }
    return shown;
  }
  static bool Shows(const std::vector<int>& pages, int id)
  {
    return std::find(pages.begin(), pages.end(), id) != pages.end();
  }

  // 2026-12-15 10:00 on the readers' clocks.
  static constexpr DWORD kNow = 850644000;
  std::vector<DWORD> m_more;
};

TEST_F(SimulatedSiteTest, ReadersTellTheFirmwareLayoutUsersAndEventsTheOptionsAsked)
{
  Site({"--reader", "1:Entrance", "--reader", "2", "--users", "30", "--events", "200", "--firmware", "2:1.63",
        "--filesystem", "2:11", "--users", "2:12", "--events", "2:0"});
  IApplication* app = Connect({kPort});
  ASSERT_TRUE(app);
  struct Expected {
    SHORT address;
    SHORT firmware;
    LONG layout;
    LONG users, events;
  };
  for (const Expected& e : {Expected{1, 180, 16, 30, 200}, Expected{2, 163, 11, 12, 0}}) {
    CComPtr<IProximityReader> reader = Reader(kPort, e.address);
    ASSERT_TRUE(reader);
    SHORT version = 0;
    ASSERT_EQ(S_OK, reader->GetVersion(vtFirmware, &version));
    EXPECT_EQ(version & 0xFF, e.firmware) << e.address;
    CComVariant layout;
    ASSERT_EQ(S_OK, reader->GetProperty(CComBSTR(u"FileSystem"), &layout));
    ASSERT_EQ(S_OK, layout.ChangeType(VT_I4));
    EXPECT_EQ(layout.lVal, e.layout) << e.address;
    // Every record reads back through the API.
    CComPtr<IUserDatabase> users;
    ASSERT_EQ(S_OK, reader->get_UserDatabase(&users));
    LONG count = -1;
    ASSERT_EQ(S_OK, users->CollectUsers(VARIANT_FALSE, ulNormalUser, ulInstallerProgrammer, VARIANT_TRUE, &count));
    EXPECT_EQ(count, e.users) << e.address;
    CComPtr<IEventDatabase> events;
    ASSERT_EQ(S_OK, reader->get_EventDatabase(&events));
    count = -1;
    ASSERT_TRUE(SUCCEEDED(events->CollectEvents(VARIANT_FALSE, -1, VARIANT_TRUE, &count))) << e.address;
    EXPECT_EQ(count, e.events) << e.address;
  }
  // The events: several kinds, the users' own cards, nothing after the clock, oldest first.
  bus->Update(1, [](CSimReader& r) {
    std::set<BYTE> kinds;
    DWORD last = 0;
    std::size_t ofUsers = 0;
    for (const auto& record : r.events.records) {
      const DWORD time = record[0] | record[1] << 8 | record[2] << 16 | static_cast<DWORD>(record[3]) << 24;
      EXPECT_GE(time, last);
      EXPECT_LE(time, kNow);
      last = time;
      kinds.insert(record[4]);
      if (record[11] == 1 && record[12] > 0)
        ++ofUsers;
    }
    EXPECT_GE(kinds.size(), 6u);
    EXPECT_GT(ofUsers, r.events.records.size() / 2);
    EXPECT_LT(r.events.records.front()[0] | r.events.records.front()[1] << 8 | r.events.records.front()[2] << 16 |
                  static_cast<DWORD>(r.events.records.front()[3]) << 24,
              kNow - 6 * 86400);
  });
}

TEST_F(SimulatedSiteTest, FirstStartWithTheDefaultChoicesFinishesWithoutErasingAnyReader)
{
  Site({"--reader", "1:Entrance", "--reader", "2:Office", "--reader", "5:Warehouse", "--users", "20", "--events",
        "100"});
  MakeApi({kPort});
  StoreAccount();
  const std::vector<Content> before = {ContentOf(1), ContentOf(2), ContentOf(5)};
  Open(false, false, false);
  const std::vector<int> shown = WalkToTheEnd();
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_EQ(ConfigValue(u"ConfigInitialized"), 1u);
  EXPECT_EQ(ConfigValue(u"UseTimeSchemes"), 1u);
  EXPECT_TRUE(Shows(shown, config_wizard::kUpdateSchemesPage));
  EXPECT_EQ((std::vector<Content>{ContentOf(1), ContentOf(2), ContentOf(5)}), before);
  EXPECT_TRUE(launcher.requests.empty());
}

TEST_F(SimulatedSiteTest, UserLevelLogonIsNeverLedIntoTheFirmwareOrFileSystemPages)
{
  // Old readers that a completed configuration has not met yet: every one is new.
  Site({"--reader", "1", "--reader", "2", "--firmware", "1.50", "--users", "10", "--events", "40"});
  MakeApi({kPort});
  StoreAccount();
  NetworkRecord(kPort, 0, 4);
  Configured(19200);
  SetAccount(LOGON_RIGHT_USER, LOGON_LEVEL_USER);
  context.options->ScanAllBaudrates = false;
  // The operator types the readers' user code.
  launcher.handler = [](const quarn::shell::DialogRequest& request) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llUser, quarn::sim::kSiteUserCode, VARIANT_TRUE, &ok);
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  const std::vector<Content> before = {ContentOf(1), ContentOf(2)};
  Open(true, false, true);
  const std::vector<int> shown = WalkToTheEnd();
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_TRUE(Shows(shown, config_wizard::kTimeSchemesPage)) << testing::PrintToString(shown);
  for (int page :
       {config_wizard::kSelectFirmwarePage, config_wizard::kSelectFileSystemPage, config_wizard::kFileSystemPage})
    EXPECT_FALSE(Shows(shown, page)) << page;
  EXPECT_EQ((std::vector<Content>{ContentOf(1), ContentOf(2)}), before);
  EXPECT_EQ(shown.back(), config_wizard::kFinishPage);
}

}  // namespace
