// The transfer-settings wizard on simulated readers through the real API: settings files and
// documents imported into the ticked readers, settings copied from a source reader, sources
// refused before anything is written, and a reader that fails on the way reported in its row.
#include "BusyLine.h"
#include "CutTexts.h"
#include "LevelSpellings.h"
#include "UserWizardFixture.h"

#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/panes/PageUsers.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/base/DialogText.h"
#include "gui/wizards/FileSystemSupport.h"
#include "gui/wizards/transfer/PageTransferSettingsOptions.h"
#include "gui/wizards/transfer/PageTransferSettingsProgress.h"
#include "gui/wizards/transfer/PageTransferSettingsSource.h"
#include "gui/wizards/transfer/TransferSettingsWizard.h"

#include "platform/secrets/Secrets.h"
#include "platform/xml/XmlDom.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimFault;
using quarn::sim::SimUser;

constexpr int kOptionsPage = 440;
constexpr int kReadersPage = 437;
constexpr int kProgressPage = 432;
constexpr int kFinishPage = 438;
constexpr BYTE kFileSystemParameter = 39;

// Two users: Ann (HID 26 bit, facility 17, card 4711, group 3) and Bob (card 123456).
const char kCsvUsers[] = "17,4711,Ann Baker,0,1,3\n,123456,Bob,0,0,1\n";
const char kXmlUsers[] =
    "<?xml version=\"1.0\"?><Quarn FileVersion=\"1.0\"><ProximityReader><UserDatabase>"
    "<User><CardNumber>4711</CardNumber><FacilityCode>17</FacilityCode><Name>Ann Baker</Name><Level>0</Level>"
    "<CardType>1</CardType><UserGroup>3</UserGroup></User>"
    "<User><CardNumber>123456</CardNumber><Name>Bob</Name><Level>0</Level><CardType>0</CardType></User>"
    "</UserDatabase></ProximityReader></Quarn>";

class TransferSettingsWizardTest : public quarn::test::UserWizardTest {
protected:
  // Opens the wizard, the stall watchdog measuring from there.
  void OpenMeasured()
  {
    watchdog->Reset();
    watchdog->Call(QStringLiteral("open"), [&] {
      sheet = new CTransferSettingsWizard(context, 0, u"", nullptr, 1);
      sheet->show();
    });
    QCoreApplication::processEvents();
  }
  void SetUp() override
  {
    UserWizardTest::SetUp();
    // The readers' workers report to the sinks of this thread through its event loop.
    ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
    context.fileDialog = &files;
  }
  void TearDown() override
  {
    delete sheet;
    sheet = nullptr;
    context.api.Release();
    QCoreApplication::processEvents();
    quarn::shell::LeaveComEventLoop();
    UserWizardTest::TearDown();
  }

  std::u16string Write(const std::string& name, const std::string& bytes)
  {
    const auto path = m_root / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return QString::fromStdString(path.string()).toStdU16String();
  }
  void Start(DWORD flags, const std::u16string& file, IUnknown* document, int startPage)
  {
    Show(new CTransferSettingsWizard(context, flags, file, document, startPage));
  }
  QStandardItemModel* Model(const char* list) const
  {
    auto* view = Child<QTreeView>(list);
    return view ? qobject_cast<QStandardItemModel*>(view->model()) : nullptr;
  }
  // The texts of a list's column, row by row.
  QStringList Column(const char* list, int column) const
  {
    QStringList texts;
    QStandardItemModel* model = Model(list);
    for (int row = 0; model && row < model->rowCount(); ++row)
      texts << model->item(row, column)->text();
    return texts;
  }
  void TickReaders(const QStringList& names)
  {
    QStandardItemModel* model = Model("readerList");
    ASSERT_TRUE(model);
    for (int row = 0; row < model->rowCount(); ++row)
      if (names.contains(model->item(row, 0)->text()))
        model->item(row, 0)->setCheckState(Qt::Checked);
    QCoreApplication::processEvents();
  }
  // The finish page's rows as "reader: comment".
  QStringList Results() const
  {
    QStringList rows;
    QStandardItemModel* model = Model("resultList");
    for (int row = 0; model && row < model->rowCount(); ++row)
      rows << model->item(row, 0)->text() + QStringLiteral(": ") + model->item(row, 1)->text();
    return rows;
  }
  static QString Text(UINT id) { return quarn::shell::ResourceString(id); }
  QStringList SimNames(BYTE address)
  {
    QStringList names;
    for (const SimUser& user : SimUsers(address))
      names << QString::fromStdString(user.name);
    names.sort();
    return names;
  }
  bool AnyUserWritten() const
  {
    for (const auto& frame : bus->Frames())
      if (!frame.broken && (frame.request.code == qcAddUser || frame.request.code == qcDeleteUser))
        return true;
    return false;
  }
  void PutUser(BYTE address, const char* name, LONG type, const wchar_t* facility, const wchar_t* number)
  {
    Sim(address, [&](CSimReader& r) {
      SimUser user;
      user.cardID = CardID(type, facility, number);
      user.cardType = static_cast<BYTE>(type);
      user.name = name;
      r.users.users.push_back(user);
    });
  }
  // Selects the reader of that name on the source page.
  void ChooseSource(const QString& name)
  {
    auto* list = Child<QTreeView>("sourceList");
    QStandardItemModel* sources = Model("sourceList");
    for (int row = 0; row < sources->rowCount(); ++row)
      if (sources->item(row, 0)->text() == name)
        list->selectionModel()->select(sources->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCoreApplication::processEvents();
  }
  // Options to run with every target logged on: the readers ticked, the job run.
  void RunOn(const QStringList& readers)
  {
    ASSERT_EQ(Page(), kOptionsPage);
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), kReadersPage);
    TickReaders(readers);
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), kProgressPage);
    RunJob(kFinishPage);
  }
  // Events until the progress page's job has stopped: its tests wait on the line on a worker.
  bool JobStopped()
  {
    CWizPageBase* page = sheet->GetActivePage();
    return page && PumpUntil([page] { return !page->IsRunning(); });
  }

  // From the options page with Door 2 ticked: Next on the progress page stops the account at
  // user level before anything is written (4022), and the page stays.
  void RefusedBeforeWriting()
  {
    ASSERT_TRUE(Next());
    TickReaders({"Door 2"});
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), kProgressPage);
    bus->ClearFrames();
    messages.ExpectOk({4022});
    ASSERT_TRUE(Next());
    ASSERT_TRUE(JobStopped());
    EXPECT_EQ(Page(), kProgressPage);
    EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4022}));
    EXPECT_EQ(Child<QLabel>("statusText")->text(), Text(4022));
    EXPECT_FALSE(AnyUserWritten());
  }

  // Door 1 holding Ann (PIN 13579), Bob (16001) and Cy (none), backed up as the file-system
  // change backs a reader up; the backup's path, empty when it failed.
  QString BackUpThreeHolders()
  {
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    const std::vector<std::pair<std::string, LONG>> holders = {{"Ann", 13579}, {"Bob", 16001}, {"Cy", -1}};
    Sim(1, [&](CSimReader& r) {
      std::uint64_t card = 5000;
      for (const auto& [name, pin] : holders) {
        SimUser user;
        user.cardID = ++card;
        user.name = name;
        user.pin = pin;
        r.users.users.push_back(user);
      }
    });
    RegisterReaderExportProgIds();
    const QString backup = BackUpReader(Reader(kPort, 1));
    unsetenv("XDG_DATA_HOME");
    return backup;
  }

  quarn::test::FakeFileDialog files;
};

TEST_F(TransferSettingsWizardTest, CsvFileGoesIntoTheTickedReadersAfterItsPreview)
{
  ThreeReaders();
  for (SHORT address : {1, 2, 3})
    LogOn(address);
  context.options->ShowFacilityCodes = true;
  context.useTimeSchemes = true;
  CTimeSchemeInfo scheme;
  scheme.SetId(3);
  scheme.SetName(u"Office hours");
  scheme.SetKind(CTimeSchemeInfo::kNoPeriods);
  ASSERT_TRUE(scheme.Save());
  bus->ClearFrames();
  Start(tfFromFile | tfUsers, Write("users.csv", kCsvUsers), nullptr, 2);
  ASSERT_EQ(Page(), kOptionsPage);

  // The last line first, numbers padded to their card type's width.
  EXPECT_EQ(Column("previewList", 0), (QStringList{"000123456", "04711"}));
  EXPECT_EQ(Column("previewList", 1), (QStringList{"", "017"}));
  EXPECT_EQ(Column("previewList", 2), (QStringList{"Bob", "Ann Baker"}));
  EXPECT_EQ(Column("previewList", 3), (QStringList{Text(3000), Text(3001)}));
  EXPECT_EQ(Column("previewList", 4), (QStringList{"", "Office hours"}));  // group 1 is no scheme here
  // At the wizard's own size every text is whole ("Standard proximity card" was cut).
  EXPECT_EQ(quarn::test::CutTexts(Child<QTreeView>("previewList")), QStringList());
  EXPECT_EQ(Child<QLabel>("userCount")->text(), quarn::shell::ResourceString(7054, static_cast<LONG>(2)));
  auto* users = Child<QCheckBox>("transferUsers");
  EXPECT_TRUE(users->isChecked());
  EXPECT_FALSE(users->isEnabled());
  EXPECT_TRUE(Child<QCheckBox>("deleteUsers")->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>("transferParameters")->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>("transferHolidays")->isEnabled());
  EXPECT_TRUE(sheet->GetWizardButtons() & CPropertySheetEx::PSWIZB_BACK);

  RunOn({"Door 2", "Door 3"});
  EXPECT_EQ(SimNames(2), (QStringList{"Ann Baker", "Bob"}));
  EXPECT_EQ(SimNames(3), (QStringList{"Ann Baker", "Bob"}));
  EXPECT_TRUE(SimUsers(1).empty());
  // Each reader once, whatever number of end events its import sent.
  EXPECT_EQ(Results(), (QStringList{"Door 2: " + Text(8622), "Door 3: " + Text(8622)}));
  EXPECT_EQ(Child<QLabel>("summary")->text(), DialogText(438, 1507));
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_FINISH);
  ASSERT_TRUE(Press("finishButton"));
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(TransferSettingsWizardTest, XmlFileReplacesTheUsersWhenAskedAndSkipsAReaderNotLoggedOn)
{
  ThreeReaders();
  LogOn(2);
  PutUser(2, "Old", 0, L"", L"999");
  Start(tfFromFile | tfUsers, Write("users.xml", kXmlUsers), nullptr, 2);
  ASSERT_EQ(Page(), kOptionsPage);
  EXPECT_EQ(Column("previewList", 2), (QStringList{"Bob", "Ann Baker"}));
  Child<QCheckBox>("deleteUsers")->click();

  bus->ClearFrames();
  RunOn({"Door 2", "Door 3"});  // Door 3 is not logged on: its logon dialog is cancelled
  EXPECT_EQ(SimNames(2), (QStringList{"Ann Baker", "Bob"}));
  EXPECT_TRUE(SimUsers(3).empty());
  EXPECT_TRUE(UserCommands(3).empty());
  EXPECT_EQ(Results(), (QStringList{"Door 2: " + Text(8622), "Door 3: " + Text(8616)}));
  EXPECT_EQ(Child<QLabel>("summary")->text(), Text(8623));
}

TEST_F(TransferSettingsWizardTest, DocumentOfTheCallerOffersNoWayBack)
{
  ThreeReaders();
  LogOn(3);
  CComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(S_OK, quarn::xml::CreateDocument(&document));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const QString xml = QString::fromLatin1(kXmlUsers).section(QStringLiteral("?>"), 1);
  ASSERT_EQ(S_OK, document->loadXML(CComBSTR(xml.toStdU16String().c_str()), &loaded));
  Start(tfFromDocument | tfUsers, u"", document, 2);
  ASSERT_EQ(Page(), kOptionsPage);
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_NEXT);
  EXPECT_EQ(Column("previewList", 0).size(), 2);
  RunOn({"Door 3"});
  EXPECT_EQ(SimNames(3), (QStringList{"Ann Baker", "Bob"}));
  EXPECT_EQ(Results(), (QStringList{"Door 3: " + Text(8622)}));
}

TEST_F(TransferSettingsWizardTest, BrokenFileIsRefusedAndTheWizardCancelled)
{
  ThreeReaders();
  for (SHORT address : {1, 2, 3})
    LogOn(address);
  bus->ClearFrames();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"broken.xml", "<Quarn FileVersion=\"1.0\"><UserDatabase><User></Quarn>"},
      {"other.xml", "<Quarn FileVersion=\"2.0\"><UserDatabase/></Quarn>"},
      {"wide.csv", "1,2,N,0,1,3,a,b,c,d,e,f,g,h,i,j\n"},
      {"missing.csv", ""},
  };
  for (const auto& [name, bytes] : files) {
    messages.calls.clear();
    messages.ExpectOk({8626});
    const std::u16string path = bytes.empty() ? Write(name, "") + u"-gone" : Write(name, bytes);
    Start(tfFromFile | tfUsers, path, nullptr, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8626}) << name;
    EXPECT_FALSE(sheet->isVisible()) << name;
    EXPECT_EQ(sheet->result(), QDialog::Rejected) << name;
    delete sheet;
    sheet = nullptr;
  }
  EXPECT_FALSE(AnyUserWritten());
}

TEST_F(TransferSettingsWizardTest, FileChosenOnTheSourcePageThatIsNoSettingsFileLeadsBackThere)
{
  ThreeReaders();
  LogOn(2);
  bus->ClearFrames();
  Start(0, u"", nullptr, 1);
  ASSERT_EQ(Page(), 439);
  const QString broken = QString::fromStdU16String(Write("notes.xml", "just some notes"));
  files.results.push_back(quarn::shell::FileDialogResult{broken, 1});
  ASSERT_TRUE(Press("browseButton"));
  messages.ExpectOk({8626});
  ASSERT_TRUE(Next());
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8626});
  QCoreApplication::processEvents();
  ASSERT_TRUE(sheet->isVisible()) << "the wizard stays open";
  EXPECT_EQ(Page(), 439) << "on the source page";
  EXPECT_EQ(Child<QLineEdit>("fileName")->text(), broken);
  EXPECT_TRUE(Child<QPushButton>("nextButton")->isEnabled());

  // Another file is picked and the wizard goes on with it.
  files.results.push_back(quarn::shell::FileDialogResult{QString::fromStdU16String(Write("users.csv", kCsvUsers)), 1});
  ASSERT_TRUE(Press("browseButton"));
  ASSERT_TRUE(Next());
  EXPECT_EQ(Page(), kOptionsPage);
  EXPECT_EQ(Column("previewList", 2), (QStringList{"Bob", "Ann Baker"}));
  RunOn({"Door 2"});
  EXPECT_EQ(SimNames(2), (QStringList{"Ann Baker", "Bob"}));
}

TEST_F(TransferSettingsWizardTest, FileBrokenAfterItsPreviewWritesNothing)
{
  ThreeReaders();
  for (const char* name : {"late.xml", "late.csv"}) {
    SCOPED_TRACE(name);
    LogOn(2);
    const bool csv = QString::fromLatin1(name).endsWith(QStringLiteral(".csv"));
    const std::u16string path = Write(name, csv ? kCsvUsers : kXmlUsers);
    Start(tfFromFile | tfUsers, path, nullptr, 2);
    ASSERT_EQ(Page(), kOptionsPage);
    Write(name, csv ? "1,2,\"" + std::string(45, 'x') + "\",0,1\n" : std::string("<Quarn FileVersion=\"1.0\"><User"));
    bus->ClearFrames();
    RunOn({"Door 2"});
    EXPECT_EQ(Results(), (QStringList{"Door 2: " + Text(8620)}));
    EXPECT_FALSE(AnyUserWritten());
    delete sheet;
    sheet = nullptr;
  }
}

TEST_F(TransferSettingsWizardTest, ReaderThatStopsAnsweringIsReportedInItsRow)
{
  ThreeReaders();
  LogOn(2);
  LogOn(3);
  SimFault silent;
  silent.kind = SimFault::Silence;
  silent.count = -1;
  silent.after = 1;  // the first user is stored, then the reader is gone
  silent.only = qcAddUser;
  bus->InjectFault(3, silent);
  Start(tfFromFile | tfUsers, Write("users.csv", kCsvUsers), nullptr, 2);
  RunOn({"Door 2", "Door 3"});
  EXPECT_EQ(SimUsers(2).size(), 2u);
  EXPECT_EQ(Results(), (QStringList{"Door 2: " + Text(8622), "Door 3: " + Text(8620)}));
  EXPECT_EQ(Child<QLabel>("summary")->text(), Text(8623));
}

// A target whose logon fails tells the true cause in its row, nothing written to it: the
// logon answered with an error, the stored code refused, no answer.
TEST_F(TransferSettingsWizardTest, ATargetWhoseLogonFailsTellsWhyInItsRow)
{
  ThreeReaders();
  for (const auto& [address, code] : {std::pair<SHORT, LONG>{1, kPin}, {2, 9999}, {3, kPin}}) {
    CReaderInfo record(Reader(kPort, address), 0);
    record.SetPassword(llInstaller, code);
    record.Save();
  }
  SimFault error;
  error.kind = SimFault::Result;
  error.result = 0x02;
  error.only = 0;  // the logon
  error.count = -1;
  bus->InjectFault(1, error);
  Start(tfFromFile | tfUsers, Write("users.csv", kCsvUsers), nullptr, 2);
  ASSERT_EQ(Page(), kOptionsPage);
  ASSERT_TRUE(Next());
  TickReaders({"Door 1", "Door 2", "Door 3"});
  SimFault silent;
  silent.kind = SimFault::Silence;
  silent.count = -1;
  bus->InjectFault(3, silent);
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), kProgressPage);
  RunJob(kFinishPage);
  EXPECT_EQ(Results(), (QStringList{"Door 1: " + Text(13138), "Door 2: " + Text(13125), "Door 3: " + Text(13124)}));
  EXPECT_FALSE(AnyUserWritten());
}

TEST_F(TransferSettingsWizardTest, HolidaysAreCopiedAnEmptyListTooAndAFailureNamesItsCause)
{
  ThreeReaders();
  for (BYTE address : {1, 2, 3})
    Sim(address, [](CSimReader& r) { r.versions.application = 180; });  // firmware with holidays
  for (SHORT address : {1, 2, 3})
    LogOn(address);
  const auto holidays = [&](BYTE address) {
    return FromSim<QStringList>(address, [](CSimReader& r) {
      QStringList names;
      for (const auto& holiday : r.schedules.holidays)
        names << QString::fromStdString(holiday.description);
      return names;
    });
  };
  Sim(2, [](CSimReader& r) { r.schedules.holidays = {{1, 2, "Old"}}; });
  Sim(3, [](CSimReader& r) { r.schedules.holidayCapacity = 0; });  // takes none
  struct Case {
    const char* what;
    std::vector<quarn::sim::SimHoliday> source;
    QStringList door2;
    QStringList results;
    QStringList comments;
  } cases[] = {
      {"the source has none: the target's go",
       {},
       {},
       {"Door 2: " + Text(8622), "Door 3: " + Text(8622)},
       {Text(8622), Text(8622)}},
      {"the source has one: a full target says where and why it stopped",
       {{346464000, 346723200, "Summer"}},
       {"Summer"},
       {"Door 2: " + Text(8622), "Door 3: " + Text(8620)},
       {Text(8622), quarn::shell::ResourceString(8631, Text(8628).toStdU16String(),
                                                 std::u16string(u"A general error 1 has occurred."))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim(1, [&](CSimReader& r) { r.schedules.holidays = c.source; });
    delete sheet;
    sheet = nullptr;
    Start(0, u"", nullptr, 1);
    ChooseSource(QStringLiteral("Door 1"));
    ASSERT_TRUE(Next());
    auto* box = Child<QCheckBox>("transferHolidays");
    ASSERT_TRUE(box->isEnabled());
    box->click();
    QCoreApplication::processEvents();
    RunOn({"Door 2", "Door 3"});
    EXPECT_EQ(holidays(2), c.door2);
    EXPECT_TRUE(holidays(3).isEmpty());
    EXPECT_EQ(Results(), c.results);
    EXPECT_EQ(Column("progressList", 1), c.comments);
  }
}

TEST_F(TransferSettingsWizardTest, CopiesFromTheSourceReaderIntoCompatibleReadersOnly)
{
  ThreeReaders();
  for (SHORT address : {1, 2, 3})
    LogOn(address);
  for (BYTE address : {1, 2, 3})
    Sim(address, [](CSimReader& r) { r.parameters.SetValue(kFileSystemParameter, 16); });
  Sim(3, [](CSimReader& r) { r.parameters.SetValue(kFileSystemParameter, 17); });
  PutUser(1, "Ann Baker", 1, L"17", L"4711");
  PutUser(1, "Bob", 0, L"", L"123456");

  Start(0, u"", nullptr, 0);
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), 439);
  auto* list = Child<QTreeView>("sourceList");
  ASSERT_TRUE(list->isVisibleTo(sheet));
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_BACK);
  ASSERT_EQ(Model("sourceList")->rowCount(), 3);
  ChooseSource(QStringLiteral("Door 1"));
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), kOptionsPage);
  auto* users = Child<QCheckBox>("transferUsers");
  ASSERT_TRUE(users->isEnabled());
  EXPECT_FALSE(users->isChecked());
  EXPECT_FALSE(Child<QTreeView>("previewList")->isVisibleTo(sheet));
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_BACK);
  users->click();
  QCoreApplication::processEvents();
  ASSERT_TRUE(Next());
  // The source is no target.
  EXPECT_EQ(Column("readerList", 0), (QStringList{"Door 2", "Door 3"}));
  Back();
  ASSERT_EQ(Page(), kOptionsPage);
  EXPECT_TRUE(Child<QCheckBox>("transferUsers")->isChecked());
  RunOn({"Door 2", "Door 3"});

  EXPECT_EQ(SimNames(2), (QStringList{"Ann Baker", "Bob"}));
  EXPECT_TRUE(SimUsers(3).empty());
  EXPECT_EQ(Results(), (QStringList{"Door 2: " + Text(8622), "Door 3: " + Text(8617)}));
}

TEST_F(TransferSettingsWizardTest, SourceReaderLoggedOffMeanwhileLeavesThePageToTheOperator)
{
  ThreeReaders();
  LogOn(1);
  LogOn(2);
  PutUser(1, "Ann Baker", 1, L"17", L"4711");
  Start(0, u"", nullptr, 1);
  ChooseSource(QStringLiteral("Door 1"));
  ASSERT_TRUE(Next());
  Child<QCheckBox>("transferUsers")->click();
  ASSERT_TRUE(Next());
  TickReaders({"Door 2"});
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), kProgressPage);
  ASSERT_EQ(S_OK, Reader(kPort, 1)->Logoff());
  bus->ClearFrames();
  ASSERT_TRUE(Next());  // the source's logon dialog is cancelled
  ASSERT_TRUE(JobStopped());
  EXPECT_EQ(Page(), kProgressPage);
  EXPECT_EQ(Child<QLabel>("statusText")->text(), Text(8630));
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  EXPECT_TRUE(sheet->IsCloseEnabled());
  EXPECT_FALSE(AnyUserWritten());
  EXPECT_TRUE(SimUsers(2).empty());
}

// The sources that are files or documents, each given to the wizard as the program gives it.
enum class Road { XmlFile, CsvFile, Document };

// An account at user level brings no installer-only level (6, 11) from a file or a document,
// whatever the spelling of the level: the wizard reads each source as the import will and
// stops before anything is written (4022). A level it cannot read is refused too. An
// installer's transfer of the same spellings stores each user at the level the import reads.
TEST_F(TransferSettingsWizardTest, AUserLevelAccountBringsNoInstallerOnlyLevelFromAFileOrDocumentInAnySpelling)
{
  using quarn::test::kInstallerOnlyLevels;
  ThreeReaders();
  LogOn(2);
  // A source of these users (XML user elements or CSV lines) opened in the wizard.
  auto open = [&](Road road, const std::string& users) {
    delete sheet;
    sheet = nullptr;
    if (road == Road::CsvFile) {
      // The wizard takes a list with a line of five fields or more: a normal user's.
      Start(tfFromFile | tfUsers, Write("users.csv", ",99,Plain,0,0,0\n" + users), nullptr, 2);
    } else if (road == Road::XmlFile) {
      Start(tfFromFile | tfUsers, Write("users.xml", quarn::test::XmlUsersDocument(users)), nullptr, 2);
    } else {
      CComPtr<IXMLDOMDocument> document;
      ASSERT_EQ(S_OK, quarn::xml::CreateDocument(&document));
      VARIANT_BOOL loaded = VARIANT_FALSE;
      const std::u16string text = QString::fromStdString(quarn::test::XmlUsersDocument(users)).toStdU16String();
      ASSERT_EQ(S_OK, document->loadXML(CComBSTR(text.c_str()), &loaded));
      Start(tfFromDocument | tfUsers, u"", document, 2);
    }
    ASSERT_EQ(Page(), kOptionsPage);
  };
  // The spellings of a road: what, the users of a holder at a level, readable, and the group
  // whose users go into one source (XML: the user element, which a database takes only as one kind).
  auto spellings = [](Road road) {
    std::vector<std::tuple<std::string, std::function<std::string(int, const std::string&, int)>, bool, std::string>>
        all;
    if (road == Road::CsvFile)
      for (const auto& spelling : quarn::test::CsvLevelSpellings())
        all.emplace_back(spelling.what, spelling.line, spelling.readable, "");
    else
      for (const auto& spelling : quarn::test::XmlLevelSpellings())
        all.emplace_back(
            spelling.what,
            [&spelling](int level, const std::string& name, int card) {
              return quarn::test::XmlUser(spelling, level, name, card);
            },
            spelling.readable, spelling.userElement);
    return all;
  };

  int card = 900;
  for (Road road : {Road::XmlFile, Road::CsvFile, Road::Document}) {
    const char* roadName = road == Road::XmlFile ? "xml file" : road == Road::CsvFile ? "csv file" : "document";
    SetLevel(LOGON_LEVEL_USER);
    for (const auto& [what, user, readable, group] : spellings(road))
      for (int level : kInstallerOnlyLevels) {
        SCOPED_TRACE(std::string(roadName) + ": " + what + ", level " + std::to_string(level));
        messages.calls.clear();
        open(road, user(level, "Holder", ++card));
        RefusedBeforeWriting();
      }
    EXPECT_TRUE(SimUsers(2).empty());

    // An installer: every spelling of a group in one source.
    SetLevel(LOGON_LEVEL_INSTALLER);
    messages.calls.clear();
    std::map<std::string, std::string> sources;
    std::map<std::string, LONG> expected;
    if (road == Road::CsvFile)
      expected["Plain"] = 0;
    for (const auto& [what, user, readable, group] : spellings(road))
      for (int level : kInstallerOnlyLevels) {
        const std::string name = "H" + std::to_string(++card);
        sources[group] += user(level, name, card);
        expected[name] = readable ? level : 0;
      }
    for (const auto& [group, users] : sources) {
      SCOPED_TRACE(std::string(roadName) + ", installer: " + group);
      open(road, users);
      RunOn({"Door 2"});
      EXPECT_EQ(Results(), (QStringList{"Door 2: " + Text(8622)}));
    }
    std::map<std::string, LONG> stored;
    for (const SimUser& user : SimUsers(2))
      stored[user.name] = user.level;
    EXPECT_EQ(stored, expected) << roadName;
    EXPECT_TRUE(messages.calls.empty());
    Sim(2, [](CSimReader& r) { r.users.users.clear(); });
  }
}

// The source is read once, when the job starts: the readers import exactly what the rule
// judged. A file rewritten with installer-only holders after that (while the next reader's
// logon is asked for), in any spelling of a level that the rule reads, or a caller's document
// changed then, brings only the users that were judged.
TEST_F(TransferSettingsWizardTest, ASourceChangedAfterItsCheckIsImportedAsJudged)
{
  ThreeReaders();
  SetLevel(LOGON_LEVEL_USER);
  LogOn(2, llUser);  // Door 3 is not logged on: its logon is asked for after the check
  struct Source {
    Road road;
    std::string what;
    std::string judged;     // the plain user "Plain"
    std::string rewritten;  // "Plain" and holders of levels 11 and 6
  };
  std::vector<Source> sources;
  int card = 700;
  for (const auto& spelling : quarn::test::CsvLevelSpellings()) {
    const std::string plain = ",99,Plain,0,0,0\n";
    sources.push_back({Road::CsvFile, std::string("csv: ") + spelling.what, plain,
                       plain + spelling.line(11, "Eleven", ++card) + spelling.line(6, "Six", ++card)});
  }
  for (const auto& spelling : quarn::test::XmlLevelSpellings()) {
    // The plain user in the spelling's elements, its level a plain 0.
    quarn::test::XmlLevelSpelling zero = spelling;
    zero.text = [](int l) { return quarn::test::Number("%d", l); };
    const std::string plain = quarn::test::XmlUser(zero, 0, "Plain", 99);
    sources.push_back({Road::XmlFile, std::string("xml: ") + spelling.what, quarn::test::XmlUsersDocument(plain),
                       quarn::test::XmlUsersDocument(plain + quarn::test::XmlUser(spelling, 11, "Eleven", ++card) +
                                                     quarn::test::XmlUser(spelling, 6, "Six", ++card))});
  }
  sources.push_back({Road::Document, "document", "", ""});

  for (const Source& source : sources) {
    SCOPED_TRACE(source.what);
    delete sheet;
    sheet = nullptr;
    Sim(2, [](CSimReader& r) { r.users.users.clear(); });
    messages.calls.clear();
    launcher.requests.clear();
    const std::string name = source.road == Road::CsvFile ? "users.csv" : "users.xml";
    CComPtr<IXMLDOMDocument> document;
    if (source.road == Road::Document) {
      ASSERT_EQ(S_OK, quarn::xml::CreateDocument(&document));
      VARIANT_BOOL loaded = VARIANT_FALSE;
      const std::string text = quarn::test::XmlUsersDocument(
          quarn::test::XmlUser(quarn::test::XmlLevelSpellings().front(), 0, "Plain", 99));
      ASSERT_EQ(S_OK, document->loadXML(CComBSTR(QString::fromStdString(text).toStdU16String().c_str()), &loaded));
      Start(tfFromDocument | tfUsers, u"", document, 2);
    } else {
      Start(tfFromFile | tfUsers, Write(name, source.judged), nullptr, 2);
    }
    // Door 3's logon dialog: the source changes, then the logon is cancelled.
    launcher.handler = [&](const quarn::shell::DialogRequest&) {
      if (document) {
        CComPtr<IXMLDOMNode> users;
        CComPtr<IXMLDOMElement> holder;
        if (document->selectSingleNode(CComBSTR(u"Quarn/UserDatabase"), &users) == S_OK &&
            SUCCEEDED(document->createElement(CComBSTR(u"User"), &holder))) {
          CComQIPtr<IXMLDOMElement> element(holder);
          for (const auto& [field, value] :
               {std::pair{u"Name", u"Eleven"}, {u"CardType", u"0"}, {u"CardNumber", u"711"}, {u"Level", u"11"}})
            quarn::xml::AppendTextElement(element, field, value);
          users->appendChild(holder, nullptr);
        }
      } else {
        Write(name, source.rewritten);
      }
      return 2;
    };
    ASSERT_EQ(Page(), kOptionsPage);
    ASSERT_TRUE(Next());
    TickReaders({"Door 2", "Door 3"});
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), kProgressPage);
    RunJob(kFinishPage);
    launcher.handler = nullptr;
    EXPECT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(Results(), (QStringList{"Door 2: " + Text(8622), "Door 3: " + Text(8616)}));
    std::map<std::string, LONG> stored;
    for (const SimUser& user : SimUsers(2))
      stored[user.name] = user.level;
    EXPECT_EQ(stored, (std::map<std::string, LONG>{{"Plain", 0}}));
    EXPECT_TRUE(messages.calls.empty());
  }
}

// A file's users are judged whatever was ticked: its import stores every user it holds, also
// in a spelling that the preview does not read (lower-case "users" below the current root),
// as a file opened for its parameters may hold.
TEST_F(TransferSettingsWizardTest, AFileOpenedForItsParametersBringsNoInstallerOnlyLevelAtUserLevel)
{
  ThreeReaders();
  SetLevel(LOGON_LEVEL_USER);
  LogOn(2, llUser);
  Start(tfFromFile | tfParameters,
        Write("settings.xml",
              "<Quarn FileVersion=\"1.0\"><users><user><Name>Eleven</Name><CardType>0</CardType>"
              "<CardNumber>711</CardNumber><Level>11</Level></user></users><ParameterDatabase/></Quarn>"),
        nullptr, 2);
  ASSERT_EQ(Page(), kOptionsPage);
  EXPECT_FALSE(Child<QCheckBox>("transferUsers")->isChecked());
  RefusedBeforeWriting();
  EXPECT_TRUE(SimUsers(2).empty());
}

// Copying from a reader: the source reader's keypad or installer programmer stops a
// user-level account before anything is written; an installer copies it.
TEST_F(TransferSettingsWizardTest, AUserLevelAccountCopiesNoInstallerOnlyLevelFromAReader)
{
  struct Case {
    int level;
    BYTE source;  // a reader of its own: the API keeps what it read of a source
    const char* name;
  };
  const Case cases[] = {{6, 1, "Kay"}, {11, 3, "Ivo"}};
  ThreeReaders();
  for (SHORT address : {1, 2, 3})
    LogOn(address);
  for (const Case& c : cases)
    Sim(c.source, [&c](CSimReader& r) {
      SimUser user;
      user.cardID = 123400 + static_cast<std::uint64_t>(c.level);
      user.level = static_cast<BYTE>(c.level);
      user.name = c.name;
      r.users.users = {user};
    });
  for (const Case& c : cases)
    for (DWORD account : {LOGON_LEVEL_USER, LOGON_LEVEL_INSTALLER}) {
      SCOPED_TRACE("level " + std::to_string(c.level) + (account == LOGON_LEVEL_USER ? ", user" : ", installer"));
      delete sheet;
      sheet = nullptr;
      messages.calls.clear();
      SetLevel(account);
      Start(0, u"", nullptr, 1);
      ChooseSource(QStringLiteral("Door %1").arg(c.source));
      ASSERT_TRUE(Next());
      Child<QCheckBox>("transferUsers")->click();
      ASSERT_TRUE(Next());
      TickReaders({"Door 2"});
      ASSERT_TRUE(Next());
      ASSERT_EQ(Page(), kProgressPage);
      bus->ClearFrames();
      if (account == LOGON_LEVEL_USER) {
        messages.ExpectOk({4022});
        ASSERT_TRUE(Next());
        ASSERT_TRUE(JobStopped());
        EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4022}));
        EXPECT_FALSE(AnyUserWritten());
      } else {
        RunJob(kFinishPage);
        std::map<std::string, LONG> stored;
        for (const SimUser& user : SimUsers(2))
          stored[user.name] = user.level;
        EXPECT_EQ(stored[c.name], c.level);
        EXPECT_TRUE(messages.calls.empty());
      }
    }
}

// The users pane's paste through the wizard ("ShowWizardWhilePasting"): the clipboard's text
// goes to the wizard in a file of its own, which the wizard refuses at user level for any
// spelling of an installer-only level, and an installer's paste stores.
TEST_F(TransferSettingsWizardTest, APasteThroughTheWizardBringsNoInstallerOnlyLevelAtUserLevel)
{
  using quarn::test::kInstallerOnlyLevels;
  ThreeReaders();
  LogOn(2);
  quarn::test::RegisterProgId(CLSID_User, u"QuarnAPI.User.1");  // the users' XML elements
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(u"ShowWizardWhilePasting", 1));
  }
  CReaderInfo current(Reader(kPort, 2), 0);
  context.currentReader = &current;
  QWidget host;
  quarn::panes::CPageUsers pane(context, false, -1);
  pane.Create(&host, 0);
  host.show();
  ASSERT_TRUE(pane.Activate());
  ASSERT_TRUE(PumpUntil([&] { return !pane.IsReadPending(); }));

  // The wizard opened as the program's dialog table opens it, then driven to its end.
  bool refuse = true;
  std::vector<DWORD> flags;
  launcher.handler = [&](const quarn::shell::DialogRequest& request) {
    flags.push_back(static_cast<DWORD>(request.flags[0]));
    Start(static_cast<DWORD>(request.flags[0]), request.text.toStdU16String(), nullptr,
          static_cast<int>(request.flags[1]));
    EXPECT_EQ(Page(), kOptionsPage);
    EXPECT_TRUE(Next());
    TickReaders({"Door 2"});
    EXPECT_TRUE(Next());
    EXPECT_EQ(Page(), kProgressPage);
    if (!refuse) {
      RunJob(kFinishPage);
      return 1;
    }
    EXPECT_TRUE(Next());
    EXPECT_TRUE(JobStopped());
    return 2;
  };
  auto paste = [&](const std::string& users) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(quarn::test::XmlUsersDocument(users)));
    ASSERT_TRUE(pane.QueryCommand(quarn::shell::pcPaste, 0, 0));
    pane.DoCommand(quarn::shell::pcPaste, {}, 0);
    delete sheet;
    sheet = nullptr;
  };

  int card = 1500;
  SetLevel(LOGON_LEVEL_USER);
  for (const auto& spelling : quarn::test::XmlLevelSpellings())
    for (int level : kInstallerOnlyLevels) {
      SCOPED_TRACE(std::string(spelling.what) + ", level " + std::to_string(level));
      messages.calls.clear();
      bus->ClearFrames();
      messages.ExpectOk({4022});
      paste(quarn::test::XmlUser(spelling, level, "Holder", ++card));
      EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4022}));
      EXPECT_FALSE(AnyUserWritten());
    }
  EXPECT_EQ(flags.size(), quarn::test::XmlLevelSpellings().size() * 2);
  EXPECT_TRUE(std::all_of(flags.begin(), flags.end(), [](DWORD f) { return f == (tfFromFile | tfUsers); }));

  refuse = false;
  SetLevel(LOGON_LEVEL_INSTALLER);
  messages.calls.clear();
  std::map<std::string, int> expected;
  for (const char* userElement : {"User", "user"})
    paste(quarn::test::XmlUsersOfEverySpelling(userElement, card, expected));
  std::map<std::string, int> stored;
  for (const SimUser& user : SimUsers(2))
    stored[user.name] = user.level;
  EXPECT_EQ(stored, expected);
  EXPECT_TRUE(messages.calls.empty());
  context.currentReader = nullptr;
}

// A reader's backup (as the file-system change keeps one) holds no PIN code and no access
// code in the clear, and Transfer Settings brings its users back with their PIN codes.
TEST_F(TransferSettingsWizardTest, ABackupBringsItsUsersBackWithTheirPinCodes)
{
  ThreeReaders();
  LogOn(1);
  const QString backup = BackUpThreeHolders();
  ASSERT_FALSE(backup.isEmpty());
  QFile file(backup);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  EXPECT_TRUE(content.contains("Ann") && content.contains("SealedPinCode"));
  EXPECT_FALSE(content.contains("13579") || content.contains("16001"));
  EXPECT_FALSE(content.contains(QByteArray::number(static_cast<int>(kPin))));

  // The reader loses its users (as a layout change erases them); the backup brings them back.
  Sim(1, [](CSimReader& r) { r.users.users.clear(); });
  Start(tfFromFile | tfUsers, backup.toStdU16String(), nullptr, 2);
  RunOn({"Door 1"});
  std::map<std::string, LONG> pins;
  for (const SimUser& user : SimUsers(1))
    pins[user.name] = user.pin;
  EXPECT_EQ(pins, (std::map<std::string, LONG>{{"Ann", 13579}, {"Bob", 16001}, {"Cy", -1}}));
}

// A backup whose PIN codes the machine key cannot open (made on another machine, or before
// the key was made anew) names the users that would come back without their PIN before
// anything is written: No, or a box that cannot be shown, stops the restore; Yes goes on.
TEST_F(TransferSettingsWizardTest, ARestoreThatCannotOpenThePinCodesNamesTheUsersBeforeWriting)
{
  ThreeReaders();
  LogOn(1);
  LogOn(2);
  const QString backup = BackUpThreeHolders();
  ASSERT_FALSE(backup.isEmpty());
  // The machine key is another one now.
  {
    std::ofstream key(quarn::platform::MachineKeyPath(), std::ios::binary | std::ios::trunc);
    key << std::string(32, 'Z');
  }
  // It goes into a reader that never held these users (the API would keep a PIN it read).

  struct Case {
    const char* what;
    bool boxFails;
    quarn::shell::MessageAnswer answer;
    bool restored;
  };
  const Case cases[] = {
      {"the operator stops", false, quarn::shell::MessageAnswer::No, false},
      {"the box cannot be shown", true, quarn::shell::MessageAnswer::Yes, false},
      {"the operator goes on", false, quarn::shell::MessageAnswer::Yes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete sheet;
    sheet = nullptr;
    messages.calls.clear();
    messages.fail = c.boxFails;
    messages.answers = {c.answer};
    Start(tfFromFile | tfUsers, backup.toStdU16String(), nullptr, 2);
    ASSERT_TRUE(Next());
    TickReaders({"Door 2"});
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), kProgressPage);
    bus->ClearFrames();
    if (c.restored) {
      RunJob(kFinishPage);
    } else {
      ASSERT_TRUE(Next());
      ASSERT_TRUE(JobStopped());
      EXPECT_EQ(Page(), kProgressPage);
      EXPECT_EQ(Child<QLabel>("statusText")->text(), Text(8609));
      EXPECT_TRUE(sheet->IsCloseEnabled());
      EXPECT_FALSE(AnyUserWritten());
    }
    ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{13401}));
    EXPECT_EQ(messages.calls[0].buttons, quarn::shell::MessageButtons::YesNo);
    const QString& text = messages.calls[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("Ann, Bob")) && !text.contains(QStringLiteral("Cy")))
        << text.toStdString();
  }
  messages.fail = false;
  std::map<std::string, LONG> pins;
  for (const SimUser& user : SimUsers(2))
    pins[user.name] = user.pin;
  EXPECT_EQ(pins, (std::map<std::string, LONG>{{"Ann", -1}, {"Bob", -1}, {"Cy", -1}}));
}

TEST_F(TransferSettingsWizardTest, SourcePageTakesOnlyALoggedOnReaderOrAFile)
{
  ThreeReaders();
  Start(0, u"", nullptr, 1);
  ASSERT_EQ(Page(), 439);
  auto* list = Child<QTreeView>("sourceList");
  QStandardItemModel* sources = Model("sourceList");
  list->selectionModel()->select(sources->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QCoreApplication::processEvents();
  ASSERT_TRUE(Next());  // offered, but the reader is not logged on: refused without a message
  EXPECT_EQ(Page(), 439);
  EXPECT_TRUE(messages.calls.empty());

  // A file chosen by browsing wins over the list.
  files.results.push_back(quarn::shell::FileDialogResult{QString::fromStdU16String(Write("users.csv", kCsvUsers)), 1});
  ASSERT_TRUE(Press("browseButton"));
  EXPECT_FALSE(list->isEnabled());
  ASSERT_EQ(files.requests.size(), 1u);
  EXPECT_EQ(files.requests[0].defaultSuffix, QStringLiteral("xml"));
  ASSERT_TRUE(Next());
  EXPECT_EQ(Page(), kOptionsPage);
  EXPECT_EQ(Column("previewList", 2), (QStringList{"Bob", "Ann Baker"}));
}

TEST_F(TransferSettingsWizardTest, WithOneReaderOnlyAFileCanBeTheSource)
{
  bus = &AddBus(kPort, {1});
  context.api = Connect({kPort});
  Start(0, u"", nullptr, 1);
  ASSERT_EQ(Page(), 439);
  EXPECT_FALSE(Child<QTreeView>("sourceList")->isVisibleTo(sheet));
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_BACK);
}

TEST_F(TransferSettingsWizardTest, StepReportsOfAReaderDriveItsRow)
{
  ThreeReaders();
  LogOn(2);
  Start(tfFromFile | tfUsers, Write("users.csv", kCsvUsers), nullptr, 2);
  ASSERT_TRUE(Next());
  TickReaders({"Door 2", "Door 3"});
  ASSERT_TRUE(Next());
  ASSERT_EQ(Page(), kProgressPage);
  quarn::shell::CProcessEventBase* sink = dynamic_cast<CPageTransferSettingsProgress*>(sheet->GetActivePage());
  auto* list = Child<CProgressListViewCtrl>("progressList");
  ASSERT_TRUE(sink && list);
  CComPtr<IProximityReader> reader = Reader(kPort, 2);
  CComPtr<IUserDatabase> users;
  ASSERT_EQ(S_OK, reader->get_UserDatabase(&users));
  CComQIPtr<IDispatch> readerObject(reader), databaseObject(users);
  auto report = [&](IDispatch* object, EProcessType type, LONG sub, const CComVariant& info) {
    sink->OnProcessInfo(type, object, static_cast<ESubProcessType>(sub), info);
  };
  EXPECT_EQ(Column("progressList", 1), (QStringList{Text(8627), Text(8627)}));

  // A started step sets the bar to its report's value.
  report(readerObject, ptUploading, sptStarted | sptSettingUsers, CComVariant(25));
  EXPECT_EQ(list->ItemMode(0), 2);
  EXPECT_EQ(list->ItemPos(0), 25);
  report(readerObject, ptUploading, sptSettingUsers, CComVariant(40));
  EXPECT_EQ(list->ItemPos(0), 40);
  report(readerObject, ptUploading, sptFinished | sptSettingUsers, CComVariant(7));
  EXPECT_EQ(list->ItemPos(0), 100);
  // A database's report names its reader's row.
  report(databaseObject, ptCopyFrom, sptStarted | sptClearingUsers, CComVariant());
  EXPECT_EQ(list->ItemMode(0), 3);
  EXPECT_EQ(Column("progressList", 1), (QStringList{Text(8615), Text(8627)}));
  // Other processes and unknown steps change nothing.
  report(readerObject, ptCollectingUsers, sptStarted | sptSettingParameters, CComVariant());
  report(readerObject, ptUploading, sptStarted | 0x990, CComVariant());
  EXPECT_EQ(list->ItemMode(0), 3);
  EXPECT_EQ(Column("progressList", 1), (QStringList{Text(8615), Text(8627)}));
  EXPECT_EQ(list->ItemMode(1), 1);
}

// The job while the serial line is busy: another thread's exchange with a silent reader holds
// the line. The logons, the tests of the readers, the source's users and the starts wait on a
// worker: Next never stands the event loop (the stall watchdog) nor pauses the GUI thread on
// the clock, the wizard stays locked (no button, no cancel) until the job ends, and the
// results, messages and pages are those of a free line.
class TransferSettingsLineBusyTest : public TransferSettingsWizardTest {
protected:
  void TearDown() override
  {
    line.reset();  // the line is free before the page waits for its worker
    TransferSettingsWizardTest::TearDown();
  }
  // On the idle progress page: holds the line behind the silent reader and presses Next as
  // the operator would, measured by the watchdog; the job waits with the wizard locked.
  void NextWithTheLineBusy(BYTE silent)
  {
    ASSERT_EQ(Page(), kProgressPage);
    ASSERT_TRUE(line->Hold(*bus, silent, Reader(kPort, silent)));
    watchdog->Reset();
    bool pressed = false;
    watchdog->Call(QStringLiteral("Next"), [&] { pressed = Next(); });
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(line->WaitBehind());
    auto* page = dynamic_cast<CPageTransferSettingsProgress*>(sheet->GetActivePage());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->IsRunning());
    EXPECT_TRUE(page->IsWaiting());
    EXPECT_EQ(sheet->GetWizardButtons(), 0);
    EXPECT_FALSE(sheet->IsCloseEnabled());
    sheet->reject();  // Cancel, Esc and the close button are refused while the job runs
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(AnyUserWritten());
  }
  bool Finished()
  {
    return PumpUntil([this] { return Page() == kFinishPage; });
  }

  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();
};

TEST_F(TransferSettingsLineBusyTest, AFileGoesInOnceTheLineIsFree)
{
  ThreeReaders();
  LogOn(2);
  Start(tfFromFile | tfUsers, Write("users.csv", kCsvUsers), nullptr, 2);
  ASSERT_TRUE(Next());
  TickReaders({"Door 2", "Door 3"});  // Door 3 is not logged on: its logon dialog is cancelled
  ASSERT_TRUE(Next());
  NextWithTheLineBusy(1);
  EXPECT_TRUE(launcher.requests.empty());
  EXPECT_EQ(Column("progressList", 1), (QStringList{Text(8627), Text(8627)}));

  line->Release();
  ASSERT_TRUE(Finished());
  EXPECT_EQ(SimNames(2), (QStringList{"Ann Baker", "Bob"}));
  EXPECT_TRUE(SimUsers(3).empty());
  EXPECT_EQ(Results(), (QStringList{"Door 2: " + Text(8622), "Door 3: " + Text(8616)}));
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_FINISH);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(TransferSettingsLineBusyTest, ACopyFromAReaderWaitsForItsUsersAndIsRefusedOrDoneAsBefore)
{
  struct Case {
    const char* what;
    LONG account;
    bool refused;  // an installer programmer may not be handed out at user level
  } cases[] = {{"user level", LOGON_LEVEL_USER, true}, {"installer", LOGON_LEVEL_INSTALLER, false}};
  ThreeReaders();
  LogOn(1);
  LogOn(2);
  PutUser(1, "Ann Baker", 1, L"17", L"4711");
  Sim(1, [](CSimReader& r) {
    SimUser user;
    user.cardID = 123456;
    user.level = 11;
    user.name = "Bob";
    r.users.users.push_back(user);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLevel(c.account);
    messages.calls.clear();
    Start(0, u"", nullptr, 1);
    ChooseSource(QStringLiteral("Door 1"));
    ASSERT_TRUE(Next());
    Child<QCheckBox>("transferUsers")->click();
    ASSERT_TRUE(Next());
    TickReaders({"Door 2"});
    ASSERT_TRUE(Next());
    bus->ClearFrames();
    NextWithTheLineBusy(3);
    EXPECT_TRUE(messages.calls.empty());  // nothing is known of the source's users yet

    if (c.refused)
      messages.ExpectOk({4022});
    line->Release();
    if (c.refused) {
      ASSERT_TRUE(JobStopped());
      EXPECT_EQ(Page(), kProgressPage);
      EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4022}));
      EXPECT_EQ(Child<QLabel>("statusText")->text(), Text(4022));
      EXPECT_TRUE(sheet->IsCloseEnabled());
      EXPECT_FALSE(AnyUserWritten());
    } else {
      ASSERT_TRUE(Finished());
      EXPECT_EQ(SimNames(2), (QStringList{"Ann Baker", "Bob"}));
      EXPECT_EQ(Results(), (QStringList{"Door 2: " + Text(8622)}));
      EXPECT_TRUE(messages.calls.empty());
    }
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0);
    delete sheet;
    sheet = nullptr;
  }
}

TEST_F(TransferSettingsLineBusyTest, TheOptionsPageAsksTheSourceReaderOnAWorker)
{
  ThreeReaders();
  Sim(1, [](CSimReader& r) { r.versions.application = 170; });  // with holidays
  LogOn(1);
  PutUser(1, "Ann Baker", 1, L"17", L"4711");
  Start(0, u"", nullptr, 1);
  ChooseSource(QStringLiteral("Door 1"));
  ASSERT_TRUE(line->Hold(*bus, 3, Reader(kPort, 3)));
  watchdog->Reset();
  watchdog->Call(QStringLiteral("Next to the options"),
                 [&] { QTest::mouseClick(Child<QPushButton>("nextButton"), Qt::LeftButton); });
  ASSERT_TRUE(line->WaitBehind());
  ASSERT_EQ(Page(), kOptionsPage);
  auto* page = static_cast<CPageTransferSettingsOptions*>(sheet->GetActivePage());
  EXPECT_TRUE(page->IsReading());
  auto* users = Child<QCheckBox>("transferUsers");
  EXPECT_FALSE(users->isEnabled());  // until the reader told whether it holds users
  EXPECT_FALSE(Child<QCheckBox>("transferParameters")->isEnabled());
  EXPECT_EQ(page->OnWizardNext(), -1);
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsReading(); }, 30000));
  EXPECT_TRUE(users->isEnabled());
  EXPECT_TRUE(Child<QCheckBox>("transferHolidays")->isEnabled());
  QCoreApplication::processEvents();
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_BACK);  // nothing ticked yet
  users->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// On a network not scanned yet the source readers' worker scans, an exchange that waits behind
// the held line: the page shows its note with the list and Next disabled; Cancel meanwhile
// leaves the worker behind, which ends once the line is free.
TEST_F(TransferSettingsWizardTest, CancelWhileTheSourceReadersAreReadLeavesTheWorkerBehind)
{
  bus = &AddBus(kPort, {1, 2, 3});
  CComPtr<IReaderNetwork> network = ConnectNetwork(kPort);
  context.api = m_app;
  quarn::test::BusyLine line;
  ASSERT_TRUE(line.Hold(*bus, 3, NewReader(network, 3)));
  OpenMeasured();
  ASSERT_EQ(Page(), 439);
  auto* page = sheet->findChild<CPageTransferSettingsSource*>();
  EXPECT_TRUE(page->IsFilling());
  EXPECT_TRUE(Child<QLabel>("readingReaders")->isVisible());
  EXPECT_EQ(Child<QLabel>("readingReaders")->text(), Text(13890));
  EXPECT_FALSE(Child<QTreeView>("sourceList")->isEnabled());
  Child<QLineEdit>("fileName")->setText(QStringLiteral("users.xml"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(Child<QPushButton>("nextButton")->isEnabled());  // not before the readers are in
  watchdog->Call(QStringLiteral("cancel"), [&] {
    QTest::mouseClick(Child<QPushButton>("cancelButton"), Qt::LeftButton);
    delete sheet;
    sheet = nullptr;
  });
  EXPECT_EQ(quarn::shell::CBackgroundCall::LeftRunning(), 1);
  line.Release();
  EXPECT_TRUE(
      QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, quarn::test::BusyLine::kBound));
  watchdog->Check();
  EXPECT_EQ(line.GuiPauses(), 0);
}

// The source readers are read on a worker while another thread holds the line behind the
// silent reader 3: the readers of the scanned network and what is known of them need no line,
// so the list comes while the line is still held and the window never waits.
TEST_F(TransferSettingsWizardTest, TheSourceReadersAreReadOnAWorkerWhileTheLineIsBusy)
{
  ThreeReaders();
  LogOn(1);
  quarn::test::BusyLine line;
  ASSERT_TRUE(line.Hold(*bus, 3, Reader(kPort, 3)));
  OpenMeasured();
  ASSERT_EQ(Page(), 439);
  ASSERT_TRUE(quarn::test::ReaderListsFilled(sheet));
  line.Release();
  EXPECT_FALSE(Child<QLabel>("readingReaders")->isVisible());
  EXPECT_TRUE(Child<QTreeView>("sourceList")->isEnabled());
  EXPECT_EQ(Column("sourceList", 0), (QStringList{"Door 1", "Door 2", "Door 3"}));
  ChooseSource(QStringLiteral("Door 1"));
  EXPECT_TRUE(Child<QPushButton>("nextButton")->isEnabled());
  watchdog->Check();
  EXPECT_EQ(line.GuiPauses(), 0);
}

}  // namespace
