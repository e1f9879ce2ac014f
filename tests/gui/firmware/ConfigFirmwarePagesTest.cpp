// The configuration wizard's firmware page and time-scheme update page on simulated readers:
// the package offered, the version texts, the Next rule with and without time schemes, the
// upload of the ticked readers through the wizard's own progress page, and the update page
// that writes the time schemes into the readers of the run or never shows itself.
#include "FirmwareFixture.h"

#include "api/link/QR9Message.h"
#include "gui/controls/SettingsKeys.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/wizards/config/ConfigWizard.h"
#include "gui/wizards/config/WizPageConfigSelectFirmware.h"
#include "gui/wizards/config/WizPageConfigUpdateSchemes.h"
#include "gui/wizards/PageUploadProgress.h"
#include "gui/controls/ProgressListViewCtrl.h"

#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace config_wizard;
using quarn::shell::ResourceString;
using quarn::sim::CSimReader;

class ConfigFirmwarePagesTest : public quarn::test::FirmwareFixture {
protected:
  void SetUp() override
  {
    FirmwareFixture::SetUp();
    std::filesystem::create_directories(m_root / "Firmware");
    Config(u"ConfigInitialized", 1);
    Config(u"AdvancedMode", 1);
  }
  static void Config(const char16_t* name, DWORD value)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(name, value));
  }
  // Readers at addresses 1, 2, ... with those firmware versions, logged on.
  void ReadersWithFirmware(const std::vector<BYTE>& versions)
  {
    std::vector<BYTE> addresses;
    for (std::size_t i = 0; i < versions.size(); ++i)
      addresses.push_back(static_cast<BYTE>(i + 1));
    Readers(addresses, [&](CSimReader& r) {
      r.versions.application = versions[r.address - 1];
      r.installerPin = 1111;
    });
    for (BYTE a : addresses) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(S_OK, Reader(kPort, a)->Logon(llInstaller, 1111, VARIANT_TRUE, &ok));
    }
  }
  // The wizard with the readers page's results: every reader found, those given new.
  CConfigurationWizard& Open(bool simple, const std::vector<BYTE>& newAddresses = {})
  {
    auto& wizard = Show(std::make_unique<CConfigurationWizard>(context, simple, false, false));
    std::shared_ptr<CReaderInfo> found, fresh;
    auto add = [](std::shared_ptr<CReaderInfo>& list, IProximityReader* reader) {
      auto record = std::make_unique<CReaderInfo>(reader, 0);
      if (!list)
        list = std::shared_ptr<CReaderInfo>(record.release());
      else
        list->Append(std::move(record));
    };
    for (BYTE a = 1; bus && bus->Update(a, [](CSimReader&) {}); ++a) {
      add(found, Reader(kPort, a));
      if (std::find(newAddresses.begin(), newAddresses.end(), a) != newAddresses.end())
        add(fresh, Reader(kPort, a));
    }
    wizard.Store().SetReaderList(u"FoundReaders", found);
    wizard.Store().SetReaderList(u"NewReaders", fresh);
    FirmwarePage()->SetFirmwareFolder(QString::fromStdString((m_root / "Firmware").string()));
    return wizard;
  }
  CWizPageConfigSelectFirmware* FirmwarePage() { return Page<CWizPageConfigSelectFirmware>(kSelectFirmwarePage); }
  // Shows the firmware page once its versions are read (on its worker).
  bool ShowFirmwarePage()
  {
    if (!sheet->SetCurSelId(kSelectFirmwarePage) ||
        !QTest::qWaitFor([&] { return !FirmwarePage()->IsReading(); }, 60000))
      return false;
    QCoreApplication::processEvents();
    return true;
  }
  // The package file's name typed or chosen: the page reads the file on its worker.
  bool FileRead()
  {
    if (!QTest::qWaitFor([&] { return !FirmwarePage()->IsReading(); }, 60000))
      return false;
    QCoreApplication::processEvents();
    return true;
  }
  QString Package(const char* name, BYTE version)
  {
    return WriteFile((std::string("Firmware/") + name).c_str(), quarn::test::FirmwarePackage(version));
  }
  CConfigurationWizard& Wizard() { return static_cast<CConfigurationWizard&>(*sheet); }
  QStandardItemModel* Rows()
  {
    return static_cast<QStandardItemModel*>(
        FirmwarePage()->findChild<QTreeView*>(QStringLiteral("readerList"))->model());
  }
  void Tick(int row, bool on)
  {
    Rows()->item(row, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    QCoreApplication::processEvents();
  }
};

TEST_F(ConfigFirmwarePagesTest, WithTimeSchemesEveryReaderBelow164MustBeTickedAndIsUploaded)
{
  Config(u"UseTimeSchemes", 1);
  ReadersWithFirmware({150, 180});
  Package("old.frm", 160);
  const QString best = Package("new.frm", 172);
  WriteFile("Firmware/broken.frm", quarn::test::HexRecord(0x2000, 0, std::vector<BYTE>(17, 0xFF)));
  Open(false);
  ASSERT_TRUE(ShowFirmwarePage());

  // The highest version of the folder.
  EXPECT_EQ(Child<QLineEdit>("firmwareFile")->text(), best);
  EXPECT_EQ(Child<QLabel>("versionText")->text(), ResourceString(10034) + QStringLiteral(": 1.72"));
  EXPECT_EQ(Child<QLabel>("headerText")->text(), ResourceString(10035));
  ASSERT_EQ(Rows()->rowCount(), 2);
  EXPECT_EQ(Rows()->item(0, 3)->text(), QStringLiteral("1.50"));
  EXPECT_EQ(Rows()->item(1, 3)->text(), QStringLiteral("1.80 - 130"));
  EXPECT_EQ(Rows()->item(1, 2)->text(), QStringLiteral("0000138A"));

  // The old reader unticked holds Next back whatever the file; ticking it lets it go.
  EXPECT_FALSE(ButtonReady("nextButton"));
  Tick(0, true);
  EXPECT_TRUE(ButtonReady("nextButton"));
  // A version of 105 reads 1.5 in the file's text.
  Child<QLineEdit>("firmwareFile")->setText(WriteFile("v105.frm", quarn::test::FirmwarePackage(105)));
  ASSERT_TRUE(FileRead());
  EXPECT_EQ(Child<QLabel>("versionText")->text(), ResourceString(10034) + QStringLiteral(": 1.5"));
  EXPECT_FALSE(ButtonReady("nextButton"));
  Child<QLineEdit>("firmwareFile")->setText(best);
  ASSERT_TRUE(FileRead());

  // Next: the wizard's progress page uploads the ticked reader only, then the run goes on.
  Click("nextButton");
  ASSERT_EQ(ActiveId(), kUploadProgressPage);
  auto* progress = Page<CPageUploadProgress>(kUploadProgressPage);
  bus->ClearFrames();
  Click("nextButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !progress->IsUploading() && ActiveId() != kUploadProgressPage; }, 60000));
  EXPECT_EQ(AddressesOf(qcEraseFlashMemory), (std::vector<BYTE>{1, 1}));
  const CWizardValueStore::ReaderList selected = Wizard().Store().GetReaderList(u"SelectedReaders");
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->GetSerialNumber(), 5001);
  EXPECT_EQ(selected->GetTag(), urUploaded);
  EXPECT_EQ(selected->GetNext(), nullptr);
  CRegistry key;
  char16_t stored[300] = {};
  key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey);
  key.QueryString(u"OSFilename", stored, 300);
  EXPECT_EQ(QString::fromStdU16String(stored), best);

  // Back on the firmware page the readers are asked again: the uploaded one runs 1.72 now.
  ASSERT_TRUE(ShowFirmwarePage());
  EXPECT_EQ(Rows()->item(0, 3)->text(), QStringLiteral("1.72 - 172"));
  EXPECT_EQ(Rows()->item(0, 0)->checkState(), Qt::Checked);
  EXPECT_EQ(Rows()->item(1, 0)->checkState(), Qt::Unchecked);
}

// Three readers ticked for an upload: one on a slow line (every answer 60 ms late, inside the
// read time-out) is upgraded as a prompt one is; one that refuses the erase keeps its old
// firmware, and the page stays with that reader's row telling why until Next goes on.
TEST_F(ConfigFirmwarePagesTest, AFailedUploadIsToldOnItsPageAndALateReaderIsUploaded)
{
  Config(u"UseTimeSchemes", 1);
  ReadersWithFirmware({150, 150, 150});
  quarn::sim::SimFault late;
  late.kind = quarn::sim::SimFault::Late;
  late.count = -1;
  late.delayMs = 60;
  bus->InjectFault(2, late);
  RefuseErase(3);
  Package("new.frm", 172);
  Open(false);
  ASSERT_TRUE(ShowFirmwarePage());
  for (int row = 0; row < 3; ++row)
    Tick(row, true);
  Click("nextButton");
  ASSERT_EQ(ActiveId(), kUploadProgressPage);
  auto* progress = Page<CPageUploadProgress>(kUploadProgressPage);
  Click("nextButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !progress->IsUploading(); }, 120000));
  QCoreApplication::processEvents();

  EXPECT_EQ(ActiveId(), kUploadProgressPage);
  std::vector<LONG> tags;
  for (CReaderInfo* r = Wizard().Store().GetReaderList(u"SelectedReaders").get(); r; r = r->GetNext())
    tags.push_back(r->GetTag());
  EXPECT_EQ(tags, (std::vector<LONG>{urUploaded, urUploaded, urEraseQAPFailed}));
  QAbstractItemModel* rows = Child<CProgressListViewCtrl>("progressList")->model();
  ASSERT_EQ(rows->rowCount(), 3);
  EXPECT_EQ(rows->index(1, 1).data().toString(), ResourceString(8728));
  EXPECT_EQ(rows->index(2, 1).data().toString(), ResourceString(8715));
  EXPECT_EQ(Child<QLabel>("statusText")->text(), ResourceString(8738));
  for (BYTE a : {1, 2})
    bus->Update(a, [](CSimReader& r) { EXPECT_EQ(r.versions.application, 172); });
  bus->Update(3, [](CSimReader& r) { EXPECT_EQ(r.versions.application, 150); });
  EXPECT_TRUE(ButtonReady("backButton"));

  // Next goes on without a second run.
  const std::size_t erases = AddressesOf(qcEraseFlashMemory).size();
  Click("nextButton");
  EXPECT_NE(ActiveId(), kUploadProgressPage);
  EXPECT_EQ(AddressesOf(qcEraseFlashMemory).size(), erases);
}

TEST_F(ConfigFirmwarePagesTest, WithoutTimeSchemesOnlyATickedReaderNeedsAPackage)
{
  Config(u"UseTimeSchemes", 0);
  ReadersWithFirmware({150});
  Open(false);
  ASSERT_TRUE(ShowFirmwarePage());
  // No package anywhere: nothing ticked goes on, a ticked reader waits for a package.
  EXPECT_TRUE(Child<QLineEdit>("firmwareFile")->text().isEmpty());
  EXPECT_EQ(Child<QLabel>("versionText")->text(), ResourceString(10054));
  EXPECT_EQ(Child<QLabel>("headerText")->text(), ResourceString(10036));
  EXPECT_TRUE(ButtonReady("nextButton"));
  Tick(0, true);
  EXPECT_FALSE(ButtonReady("nextButton"));
  files.results.push_back(quarn::shell::FileDialogResult{Package("chosen.frm", 164), 0});
  Child<QPushButton>("browseButton")->click();
  ASSERT_TRUE(FileRead());
  ASSERT_EQ(files.requests.size(), 1u);
  EXPECT_EQ(files.requests[0].defaultSuffix, QStringLiteral("frm"));
  EXPECT_TRUE(ButtonReady("nextButton"));
}

TEST_F(ConfigFirmwarePagesTest, AVersionNotKnownIsLeftOutNotShownAsZero)
{
  // Beside a reader that tells its versions, a record without a reader object that knows only
  // its firmware: its operating-system version is not known, and not shown as 0.
  ReadersWithFirmware({180});
  Open(false);
  auto record = std::make_unique<CReaderInfo>();
  record->SetVersion(vtFirmware, 180);
  ASSERT_TRUE(Wizard().Store().GetReaderList(u"FoundReaders")->Append(std::move(record)));
  ASSERT_TRUE(ShowFirmwarePage());
  ASSERT_EQ(Rows()->rowCount(), 2);
  EXPECT_EQ(Rows()->item(0, 3)->text(), QStringLiteral("1.80 - 130"));
  EXPECT_EQ(Rows()->item(1, 3)->text(), QStringLiteral("1.80"));
}

// Readers that stopped answering after the scan: the API reads their versions from memory
// and answers 0 for what it cannot read there either. No such version is shown, neither the
// operating system's beside a firmware version the scan read, nor a firmware version.
TEST_F(ConfigFirmwarePagesTest, AReaderThatDoesNotAnswerShowsNoVersion)
{
  ReadersWithFirmware({180, 180, 180});
  Open(false);
  Wizard().Store().GetReaderList(u"FoundReaders")->GetNext()->SetVersion(vtFirmware, 180);  // as the scan read it
  quarn::sim::SimFault silent;
  silent.kind = quarn::sim::SimFault::Silence;
  silent.count = -1;
  for (BYTE a : {2, 3})
    bus->InjectFault(a, silent);
  ASSERT_TRUE(ShowFirmwarePage());
  ASSERT_EQ(Rows()->rowCount(), 3);
  EXPECT_EQ(Rows()->item(0, 3)->text(), QStringLiteral("1.80 - 130"));
  EXPECT_EQ(Rows()->item(1, 3)->text(), QStringLiteral("1.80"));
  EXPECT_EQ(Rows()->item(2, 3)->text(), QString());
}

TEST_F(ConfigFirmwarePagesTest, NothingTickedIsNotToldAsEveryReaderUpToDate)
{
  // A newer package is offered and the old reader left unticked: the progress page says that
  // no reader was chosen, not that every reader is up to date.
  Config(u"UseTimeSchemes", 0);
  ReadersWithFirmware({150});
  Package("new.frm", 172);
  Open(false);
  ASSERT_TRUE(ShowFirmwarePage());
  ASSERT_FALSE(Child<QLineEdit>("firmwareFile")->text().isEmpty());
  ASSERT_NE(Rows()->item(0, 0), nullptr);
  ASSERT_EQ(Rows()->item(0, 0)->checkState(), Qt::Unchecked);
  Click("nextButton");
  ASSERT_EQ(ActiveId(), kUploadProgressPage);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ButtonReady("nextButton"); }, 10000));
  EXPECT_EQ(Child<QLabel>("statusText")->text(), ResourceString(8737));
  EXPECT_NE(Child<QLabel>("statusText")->text(), ResourceString(8735));
}

TEST_F(ConfigFirmwarePagesTest, ThePackageOfTheLastRunIsOfferedFirst)
{
  Config(u"UseTimeSchemes", 0);
  ReadersWithFirmware({150});
  Package("newest.frm", 199);
  const QString last = WriteFile("last.frm", quarn::test::FirmwarePackage(170));
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey));
  key.SetString(u"OSFilename", last.toStdU16String().c_str());
  Open(false);
  ASSERT_TRUE(ShowFirmwarePage());
  EXPECT_EQ(Child<QLineEdit>("firmwareFile")->text(), last);
  EXPECT_EQ(FirmwarePage()->FileVersion(), 170);
}

TEST_F(ConfigFirmwarePagesTest, UpdatePageWritesTheSchemesIntoTheNewReadersOfASimpleRun)
{
  Config(u"UseTimeSchemes", 1);
  CTimeSchemeInfo scheme;
  scheme.SetId(3);
  scheme.SetName(u"Office hours");
  scheme.SetPeriod(1, 0, 7 * 60, 12 * 60);
  scheme.SetKind(CTimeSchemeInfo::kWithPeriods);
  ASSERT_TRUE(scheme.Save());
  ReadersWithFirmware({180, 180});
  Open(true, {2});
  ASSERT_TRUE(sheet->SetCurSelId(kUpdateSchemesPage));
  auto* rows = Child<CProgressListViewCtrl>("readerList")->model();
  ASSERT_EQ(rows->rowCount(), 1);
  EXPECT_EQ(rows->index(0, 1).data().toString(), ResourceString(10042));
  Click("nextButton");
  auto* page = Page<CWizPageConfigUpdateSchemes>(kUpdateSchemesPage);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->IsDone(); }, 60000));
  EXPECT_EQ(ActiveId(), kUpdateSchemesPage);
  EXPECT_EQ(rows->index(0, 1).data().toString(), ResourceString(10046));
  EXPECT_EQ(Child<QLabel>("statusText")->text(), ResourceString(10047));
  bus->Update(2, [](CSimReader& r) {
    EXPECT_TRUE(r.schedules.timeSchemes[3].defined);
    EXPECT_EQ(r.schedules.timeSchemes[3].description, "Office hours");
    EXPECT_TRUE(r.schedules.userGroups[3].defined);
  });
  bus->Update(1, [](CSimReader& r) { EXPECT_FALSE(r.schedules.timeSchemes[3].defined); });

  // Done, Next goes to the finish page, whose Back comes here again.
  Click("nextButton");
  EXPECT_EQ(ActiveId(), kFinishPage);
  Click("backButton");
  EXPECT_EQ(ActiveId(), kUpdateSchemesPage);
}

TEST_F(ConfigFirmwarePagesTest, AReaderThatRefusesTheWritesIsShownAsFailed)
{
  Config(u"UseTimeSchemes", 1);
  CTimeSchemeInfo scheme;
  scheme.SetId(3);
  scheme.SetName(u"Office hours");
  scheme.SetPeriod(1, 0, 7 * 60, 12 * 60);
  scheme.SetKind(CTimeSchemeInfo::kWithPeriods);
  ASSERT_TRUE(scheme.Save());
  ReadersWithFirmware({180, 180});
  // The second reader answers every scheme and group write with an error.
  for (int command : {qcCreateTimeScheme, qcCreateUserGroup}) {
    quarn::sim::SimFault refuse;
    refuse.kind = quarn::sim::SimFault::Result;
    refuse.result = 1;
    refuse.count = -1;
    refuse.only = command;
    bus->InjectFault(2, refuse);
  }
  Open(false);
  ASSERT_TRUE(sheet->SetCurSelId(kUpdateSchemesPage));
  auto* rows = Child<CProgressListViewCtrl>("readerList")->model();
  ASSERT_EQ(rows->rowCount(), 2);
  Click("nextButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Page<CWizPageConfigUpdateSchemes>(kUpdateSchemesPage)->IsDone(); }, 60000));
  EXPECT_EQ(rows->index(0, 1).data().toString(), ResourceString(10046));
  EXPECT_EQ(rows->index(1, 1).data().toString(), ResourceString(13250));
  EXPECT_NE(rows->index(1, 1).data().toString(), ResourceString(10046));
  EXPECT_EQ(Child<QLabel>("statusText")->text(), ResourceString(13251));
  bus->Update(1, [](CSimReader& r) { EXPECT_EQ(r.schedules.timeSchemes[3].description, "Office hours"); });
}

TEST_F(ConfigFirmwarePagesTest, WithoutTimeSchemesTheUpdatePageIsNeverShown)
{
  Config(u"UseTimeSchemes", 0);
  ReadersWithFirmware({180});
  Open(false);
  Wizard().Store().SetValue(u"ShowTimeSchemePages", CComVariant(true));
  ASSERT_TRUE(sheet->SetCurSelId(kUpdateSchemesPage));
  EXPECT_EQ(ActiveId(), kFinishPage);
  Click("backButton");
  EXPECT_EQ(ActiveId(), kTimeSchemesPage);
}

}  // namespace
