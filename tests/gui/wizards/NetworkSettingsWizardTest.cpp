// The network settings wizard on simulated readers: the speeds it offers, a change of the
// line and its readers, the changes that only store the settings, a refused change, readers
// that cannot take the speed (silent, not logged on) and the scan range's checks.
#include "UserWizardFixture.h"

#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/AddressBox.h"
#include "gui/wizards/network/NetworkSettingsWizard.h"
#include "gui/wizards/network/PageNetworkSettingsFinish.h"
#include "gui/wizards/network/PageNetworkSettingsNetwork.h"
#include "gui/wizards/network/PageNetworkSettingsProperties.h"
#include "gui/wizards/network/PageNetworkSettingsScanning.h"
#include "gui/wizards/network/PageNetworkSettingsStart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <optional>

namespace {

using quarn::shell::MessageAnswer;
using quarn::shell::ResourceString;

constexpr BYTE kBaud9600 = 0x3A;
constexpr BYTE kBaud19200 = 0x2A;

class NetworkSettingsWizardTest : public quarn::test::UserWizardTest {
protected:
  void SetUp() override
  {
    UserWizardTest::SetUp();
    // The change's events come from the API's worker to this thread.
    DeliverEvents();
  }

  // The settings a run enters; nullopt leaves the field as the page shows it.
  struct Entry {
    std::optional<int> rate;
    std::optional<bool> scan;
    int from = 0;
    int to = 32;
    std::optional<bool> updateReaders = std::nullopt;
  };

  void Open(const Entry& entry)
  {
    Show(new CNetworkSettingsWizard(context));
    ASSERT_EQ(Page(), CPageNetworkSettingsStart::kDialogId);
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), CPageNetworkSettingsNetwork::kDialogId);
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), CPageNetworkSettingsProperties::kDialogId);
    if (entry.rate) {
      auto* speed = Child<QComboBox>("speedBox");
      speed->setCurrentIndex(speed->findData(*entry.rate));
      ASSERT_GE(speed->currentIndex(), 0);
    }
    if (entry.updateReaders)
      Child<QCheckBox>("updateReaders")->setChecked(*entry.updateReaders);
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), CPageNetworkSettingsScanning::kDialogId);
    if (entry.scan)
      Child<QCheckBox>("scanNetwork")->setChecked(*entry.scan);
    Child<CAddressBox>("fromAddress")->setValue(entry.from);
    Child<CAddressBox>("toAddress")->setValue(entry.to);
  }
  // Opens the wizard, enters the settings and runs the job to the finish page.
  void Run(const Entry& entry)
  {
    Open(entry);
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), 431);
    RunJob(CPageNetworkSettingsFinish::kDialogId);
  }

  static CNetworkInfo Stored()
  {
    CNetworkInfo info;
    info.Load(kPort);
    return info;
  }
  LONG LineRate()
  {
    CComPtr<IReaderNetwork> network;
    EXPECT_EQ(S_OK, m_app->FindReaderNetwork(kPort, &network));
    EBaudrate rate{};
    network->get_Baudrate(&rate);
    return rate;
  }
  BYTE BaudCode(BYTE address)
  {
    return FromSim<BYTE>(address, [](quarn::sim::CSimReader& r) { return r.nvpBaudCode; });
  }
  QString ResultText() { return Child<QLabel>("resultText")->text(); }
  // The finish page's rows: reader name and comment; none while the list is hidden.
  std::vector<std::pair<QString, QString>> ResultRows()
  {
    auto* list = Child<QTreeView>("readerList");
    std::vector<std::pair<QString, QString>> rows;
    if (!list->isVisible())
      return rows;
    for (int row = 0; row < list->model()->rowCount(); ++row)
      rows.emplace_back(list->model()->index(row, 0).data().toString(), list->model()->index(row, 2).data().toString());
    return rows;
  }
  void Readers()
  {
    ThreeReaders();
    for (SHORT a : {1, 2, 3})
      LogOn(a);
  }
};

TEST_F(NetworkSettingsWizardTest, OffersTheSpeedsUpToTheMaximumAndNever115200)
{
  struct Case {
    std::optional<DWORD> maximum;
    QList<int> offered;
  };
  const Case cases[] = {
      {std::nullopt, {9600, 19200, 38400}},
      {19200, {9600, 19200}},
      {57600, {9600, 19200, 38400, 57600}},
      {115200, {9600, 19200, 38400, 57600}},
  };
  for (const Case& c : cases) {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    if (c.maximum)
      key.SetDWORD(u"MaximumBaudrate", *c.maximum);
    else
      key.DeleteValue(u"MaximumBaudrate");
    Show(new CNetworkSettingsWizard(context));
    ASSERT_TRUE(Next());
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), CPageNetworkSettingsProperties::kDialogId);
    auto* speed = Child<QComboBox>("speedBox");
    QList<int> offered;
    for (int i = 0; i < speed->count(); ++i)
      offered << speed->itemData(i).toInt();
    EXPECT_EQ(offered, c.offered) << (c.maximum ? *c.maximum : 0);
    delete sheet;
    sheet = nullptr;
  }
}

TEST_F(NetworkSettingsWizardTest, SwitchesTheLineAndEveryReaderAndStoresTheSettings)
{
  Readers();
  Run({19200, true, 1, 10});

  EXPECT_EQ(ResultText(), ResourceString(8822));
  const auto rows = ResultRows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows)
    EXPECT_EQ(row.second, ResourceString(8824)) << row.first.toStdString();
  for (BYTE a : {1, 2, 3}) {
    EXPECT_EQ(BaudCode(a), kBaud19200) << int(a);
    EXPECT_EQ(FromSim<DWORD>(a, [](quarn::sim::CSimReader& r) { return r.lineSpeed; }), 19200u) << int(a);
  }
  EXPECT_EQ(LineRate(), 19200);
  const CNetworkInfo stored = Stored();
  EXPECT_EQ(stored.baudRate, 19200);
  EXPECT_TRUE(stored.scan);
  EXPECT_EQ(stored.scanStart, 1);
  EXPECT_EQ(stored.scanEnd, 10);
  EXPECT_TRUE(messages.calls.empty());
  // Finish closes the wizard as accepted.
  ASSERT_TRUE(Press("finishButton"));
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// Where no line is switched the settings are only stored: scanning off, a network that is
// not open, the speed the line already has.
TEST_F(NetworkSettingsWizardTest, ChangesWithoutASwitchOnlyStoreTheSettings)
{
  Readers();
  struct Case {
    const char* name;
    Entry entry;
    bool closePort;
    LONG storedRate;
    bool lineQuiet;  // nothing is sent (the same speed still checks the readers)
  };
  const Case cases[] = {
      {"scanning off", {19200, false, 0, 32}, false, 19200, true},
      {"port closed", {19200, true, 0, 32}, true, 19200, true},
      {"same speed", {9600, true, 2, 20}, false, 9600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IReaderNetwork> network;
    ASSERT_EQ(S_OK, m_app->FindReaderNetwork(kPort, &network));
    if (c.closePort) {
      VARIANT_BOOL done = VARIANT_FALSE;
      network->Disconnect(&done);
    }
    bus->ClearFrames();
    Run(c.entry);
    EXPECT_EQ(ResultText(), ResourceString(8822));
    EXPECT_TRUE(ResultRows().empty());
    EXPECT_EQ(bus->Frames().empty(), c.lineQuiet);
    for (BYTE a : {1, 2, 3}) {
      EXPECT_EQ(BaudCode(a), kBaud9600);
      EXPECT_EQ(Restarts(a), 0);
    }
    const CNetworkInfo stored = Stored();
    EXPECT_EQ(stored.baudRate, c.storedRate);
    EXPECT_EQ(stored.scan, *c.entry.scan);
    EXPECT_EQ(stored.scanStart, c.entry.from);
    EXPECT_EQ(stored.scanEnd, c.entry.to);
    delete sheet;
    sheet = nullptr;
    if (c.closePort) {
      VARIANT_BOOL done = VARIANT_FALSE;
      ASSERT_EQ(S_OK, network->Connect(br9600, CComBSTR(u"8N2"), &done));
    }
  }
}

// A reader that does not answer stops the change before anything is sent: the line, the
// readers and the stored speed stay as they were, and the finish page names the reader.
// A reader that does not answer cannot take the new speed: the operator is asked, and the
// network and the other readers move on.
TEST_F(NetworkSettingsWizardTest, AReaderThatDoesNotAnswerIsAskedAboutAndTheOthersMoveOn)
{
  Readers();
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus->InjectFault(2, silence);
  messages.answers = {MessageAnswer::Yes};
  Run({19200, true, 0, 32});

  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8820});
  EXPECT_EQ(ResultText(), ResourceString(8818));
  const auto rows = ResultRows();
  const std::pair<QString, QString> door2{QStringLiteral("Door 2"), ResourceString(8821)};
  EXPECT_NE(std::find(rows.begin(), rows.end(), door2), rows.end());
  for (BYTE a : {1, 3})
    EXPECT_EQ(BaudCode(a), kBaud19200) << int(a);
  EXPECT_EQ(LineRate(), 19200);
  EXPECT_EQ(Stored().baudRate, 19200);
}

// A reader that is not logged on: either answer moves the network and the other readers on;
// Yes lists the reader as not logged on, No leaves it to the change's own report.
class NotLoggedOnTest : public NetworkSettingsWizardTest, public testing::WithParamInterface<MessageAnswer> {};

TEST_P(NotLoggedOnTest, TheReaderIsAskedAboutAndTheChangeGoesOn)
{
  const MessageAnswer answer = GetParam();
  ThreeReaders();
  for (SHORT a : {1, 2})
    LogOn(a);
  messages.answers = {answer};
  Run({19200, true, 0, 32});
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8820});
  const auto rows = ResultRows();
  const std::pair<QString, QString> listed{QStringLiteral("Door 3"), ResourceString(8821)};
  EXPECT_EQ(std::find(rows.begin(), rows.end(), listed) != rows.end(), answer == MessageAnswer::Yes);
  EXPECT_EQ(BaudCode(1), kBaud19200);
  EXPECT_EQ(BaudCode(2), kBaud19200);
  EXPECT_EQ(LineRate(), 19200);
  EXPECT_EQ(Stored().baudRate, 19200);
}

INSTANTIATE_TEST_SUITE_P(Answers, NotLoggedOnTest, testing::Values(MessageAnswer::No, MessageAnswer::Yes),
                         [](const testing::TestParamInfo<MessageAnswer>& info) {
                           return std::string(info.param == MessageAnswer::Yes ? "Yes" : "No");
                         });

// The API refuses a change (a stored framing it cannot use): the settings stay stored with
// the speed the line runs at.
TEST_F(NetworkSettingsWizardTest, ARefusedChangeKeepsTheStoredSpeed)
{
  Readers();
  CNetworkInfo bad = Stored();
  bad.portNumber = kPort;
  bad.framing = u"8N21";
  ASSERT_TRUE(bad.Save());
  Run({38400, true, 0, 32});

  EXPECT_EQ(ResultText(), ResourceString(8816));
  EXPECT_EQ(LineRate(), 9600);
  const CNetworkInfo stored = Stored();
  EXPECT_EQ(stored.baudRate, 9600);
  EXPECT_TRUE(stored.scan);
}

TEST_F(NetworkSettingsWizardTest, ScanAddressesAreTakenAsTheyStand)
{
  Readers();
  Open({19200, true, 0, 32});

  // A number above the highest address becomes the highest when the field is left.
  auto* to = Child<CAddressBox>("toAddress");
  to->setFocus();
  to->selectAll();
  QTest::keyClicks(to, QStringLiteral("300"));
  EXPECT_EQ(to->value(), 300);
  Child<CAddressBox>("fromAddress")->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(to->value(), 255);

  // The start may stay above the end: it is stored as it stands, without a question.
  Child<CAddressBox>("fromAddress")->setValue(40);
  to->setValue(30);
  Child<QCheckBox>("scanNetwork")->setChecked(false);
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), 431);
  RunJob(CPageNetworkSettingsFinish::kDialogId);
  EXPECT_TRUE(messages.calls.empty());
  const CNetworkInfo stored = Stored();
  EXPECT_EQ(stored.scanStart, 40);
  EXPECT_EQ(stored.scanEnd, 30);
  EXPECT_FALSE(stored.scan);
}

}  // namespace
