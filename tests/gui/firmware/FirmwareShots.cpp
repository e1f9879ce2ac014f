// Grabs the firmware windows to PNG files for a person to look at (not a test): the upload
// wizard's file page, its progress page as the last reader's result comes in, its finish
// page, and the configuration wizard's firmware page, on simulated readers.
//   QUARN_SHOTS_DIR=<folder> QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" gui_firmware_shots
#include "FirmwareFixture.h"

#include "api/link/QR9Message.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/config/ConfigWizard.h"
#include "gui/wizards/config/WizPageConfigFileSystem.h"
#include "gui/wizards/config/WizPageConfigSelectFileSystem.h"
#include "gui/wizards/config/WizPageConfigSelectFirmware.h"
#include "gui/wizards/config/WizPageConfigUpdateSchemes.h"
#include "gui/wizards/upload/UploadFirmwareWizard.h"
#include "gui/wizards/PageUploadProgress.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Drives the upload and configuration wizards over simulated readers and saves pictures of their
// pages along the way. Each test prepares the readers, and any registry values or package files it
// needs, before it shows the wizard, then moves to a page, waits for that page's worker and
// shoots. The configuration tests jump straight to a page, so they first put into the wizard's
// store the reader lists that the page works from. Without an output folder in the environment the
// tests are skipped.
class FirmwareShots : public quarn::test::FirmwareFixture {
protected:
  void SetUp() override
  {
    folder = qEnvironmentVariable("QUARN_SHOTS_DIR");
    // Checked before the fixture is set up: GTEST_SKIP returns from here, so no readers or windows
    // are made and the test body does not run.
    if (folder.isEmpty())
      GTEST_SKIP() << "QUARN_SHOTS_DIR names the folder of the pictures";
    FirmwareFixture::SetUp();
  }
  void Settle()
  {
    // Lets pending paints and posted events run, for about 300 ms at most (10 rounds of up to 30
    // ms). It does not wait for a worker to finish, so pages that read in the background need a
    // qWaitFor first.
    for (int i = 0; i < 10; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
  }
  void Shoot(const char* name)
  {
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    // An expectation rather than an assertion, so a picture that cannot be saved fails the test
    // but the later ones are still taken.
    EXPECT_TRUE(sheet->grab().save(path)) << path.toStdString();
  }
  QString folder;
};

TEST_F(FirmwareShots, UploadWizard)
{
  Readers({1, 2, 3}, [](quarn::sim::CSimReader& r) { r.name = "Door " + std::to_string(r.address); });
  // One refusing reader between two willing ones gives the progress page a failed row as well as
  // uploaded ones.
  RefuseErase(2);
  Show(std::make_unique<CUploadFirmwareWizard>(context));
  Settle();
  Shoot("firmware-1-welcome");
  Click("nextButton");
  Click("nextButton");
  Child<QLineEdit>("osFile")->setText(Fixture("firmware.hex"));
  Settle();
  Shoot("firmware-2-files");
  // Click returns only after the page's worker has read the file and the posted second press has
  // run, so the readers page can be used at once.
  Click("nextButton");
  Page<CPageSelectReaders>(CPageSelectReaders::kDialogId)->CheckAll(true);
  Settle();
  Shoot("firmware-2a-readers");
  Click("nextButton");
  Settle();
  Shoot("firmware-3-progress-ready");

  // The progress page as the last reader's result comes in, before the wizard moves on.
  auto* list = Child<CProgressListViewCtrl>("progressList");
  bool shot = false;
  bool running = false;
  // Connected without a context object, the lambda runs directly inside the model's signal. The
  // picture is therefore taken before the code that changed the row goes on to leave the page.
  QObject::connect(list->model(), &QAbstractItemModel::dataChanged, [&] {
    // The position may jump past 40, say from 35 to 45, so the test is "at least", and the flag
    // keeps it to one picture. The flag is set before shooting, so a change signalled during the
    // grab cannot start a second one.
    if (!running && list->ItemMode(0) == 2 && list->ItemPos(0) >= 40) {
      running = true;
      Shoot("firmware-4-progress-running");
    }
    // Row 2 is the third reader, address 3. Its column 1 takes this text when its upload has
    // succeeded.
    if (!shot && list->model()->index(2, 1).data().toString() == quarn::shell::ResourceString(8728)) {
      shot = true;
      Shoot("firmware-5-progress-after-run");
    }
  });
  Click("nextButton");
  // The click only starts the upload, so the finish page is awaited by its dialog id.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ActiveId() == 443; }, 60000));
  Settle();
  Shoot("firmware-6-finish");
  // Fails the test if the last reader's success text was never seen, in which case picture 5 was
  // not written.
  EXPECT_TRUE(shot);
}

TEST_F(FirmwareShots, ConfigurationFirmwarePage)
{
  std::filesystem::create_directories(m_root / "Firmware");
  WriteFile("Firmware/reader-172.frm", quarn::test::FirmwarePackage(172));
  CRegistry key;
  key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate);
  key.SetDWORD(u"UseTimeSchemes", 1);
  Readers({1, 2}, [](quarn::sim::CSimReader& r) {
    r.name = "Entrance " + std::to_string(r.address);
    // The package is 172, so reader 1 (150) is older than it and reader 2 (180) newer, and the
    // page shows both cases.
    r.versions.application = r.address == 1 ? 150 : 180;
  });
  auto& wizard = Show(std::make_unique<CConfigurationWizard>(context, false, false, false));
  std::shared_ptr<CReaderInfo> found;
  for (BYTE a : {1, 2}) {
    auto record = std::make_unique<CReaderInfo>(Reader(kPort, a), 0);
    // The first record becomes the head of the list, owned by the shared pointer; later ones are
    // appended to it, which keeps the rows in address order.
    if (!found)
      found = std::shared_ptr<CReaderInfo>(record.release());
    else
      found->Append(std::move(record));
  }
  wizard.Store().SetReaderList(u"FoundReaders", found);
  Page<CWizPageConfigSelectFirmware>(config_wizard::kSelectFirmwarePage)
      ->SetFirmwareFolder(QString::fromStdString((m_root / "Firmware").string()));
  ASSERT_TRUE(wizard.SetCurSelId(config_wizard::kSelectFirmwarePage));
  // Shot at once, without Settle, to catch the page while it is still reading.
  Shoot("firmware-7-config-page-reading");  // the versions are read on the page's worker
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !Page<CWizPageConfigSelectFirmware>(config_wizard::kSelectFirmwarePage)->IsReading(); }, 30000));
  Settle();
  Shoot("firmware-7-config-page");
}

// The scan read every reader's firmware; then Office stopped answering: its operating
// system's version is not shown.
TEST_F(FirmwareShots, ConfigurationFirmwarePageWithASilentReader)
{
  std::filesystem::create_directories(m_root / "Firmware");
  // Newer than the 180 given to every record below, so the page has an upgrade to offer all three.
  WriteFile("Firmware/reader-190.frm", quarn::test::FirmwarePackage(190));
  Readers({1, 2, 5}, [](quarn::sim::CSimReader& r) {
    r.name = r.address == 1 ? "Entrance" : r.address == 2 ? "Office" : "Warehouse";
  });
  auto& wizard = Show(std::make_unique<CConfigurationWizard>(context, false, false, false));
  std::shared_ptr<CReaderInfo> found;
  for (BYTE a : {1, 2, 5}) {
    auto record = std::make_unique<CReaderInfo>(Reader(kPort, a), 0);
    // Puts the firmware version into the record as a scan would, so it is known even for the
    // reader that falls silent.
    record->SetVersion(vtFirmware, 180);
    if (!found)
      found = std::shared_ptr<CReaderInfo>(record.release());
    else
      found->Append(std::move(record));
  }
  wizard.Store().SetReaderList(u"FoundReaders", found);
  quarn::sim::SimFault silent;
  silent.kind = quarn::sim::SimFault::Silence;
  silent.count = -1;
  // Injected only now because the API has to find the reader first. With a count of -1 the silence
  // lasts for the rest of the test.
  bus->InjectFault(2, silent);
  Page<CWizPageConfigSelectFirmware>(config_wizard::kSelectFirmwarePage)
      ->SetFirmwareFolder(QString::fromStdString((m_root / "Firmware").string()));
  ASSERT_TRUE(wizard.SetCurSelId(config_wizard::kSelectFirmwarePage));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !Page<CWizPageConfigSelectFirmware>(config_wizard::kSelectFirmwarePage)->IsReading(); }, 30000));
  Settle();
  Shoot("firmware-7-config-page-silent-reader");
}

TEST_F(FirmwareShots, ConfigurationUpdatePageWithARefusingReader)
{
  CRegistry key;
  key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate);
  key.SetDWORD(u"UseTimeSchemes", 1);
  Readers({1, 2}, [](quarn::sim::CSimReader& r) {
    r.name = "Entrance " + std::to_string(r.address);
    // Must match the PIN given to Logon below.
    r.installerPin = 1111;
  });
  for (BYTE a : {1, 2}) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    Reader(kPort, a)->Logon(llInstaller, 1111, VARIANT_TRUE, &ok);
  }
  for (int command : {qcCreateTimeScheme, qcCreateUserGroup}) {
    quarn::sim::SimFault refuse;
    refuse.kind = quarn::sim::SimFault::Result;
    refuse.result = 1;
    refuse.count = -1;
    // Limits the fault to this one command, so reader 2 still answers everything else and reader 1
    // is not affected.
    refuse.only = command;
    bus->InjectFault(2, refuse);
  }
  auto& wizard = Show(std::make_unique<CConfigurationWizard>(context, false, false, false));
  std::shared_ptr<CReaderInfo> found;
  for (BYTE a : {1, 2}) {
    auto record = std::make_unique<CReaderInfo>(Reader(kPort, a), 0);
    if (!found)
      found = std::shared_ptr<CReaderInfo>(record.release());
    else
      found->Append(std::move(record));
  }
  wizard.Store().SetReaderList(u"FoundReaders", found);
  ASSERT_TRUE(wizard.SetCurSelId(config_wizard::kUpdateSchemesPage));
  // This Next starts the writing and the page stays; IsDone tells when every reader has its
  // result.
  Click("nextButton");
  auto* page = static_cast<CWizPageConfigUpdateSchemes*>(
      wizard.GetPage(wizard.GetPageIndexFromId(config_wizard::kUpdateSchemesPage)));
  ASSERT_TRUE(QTest::qWaitFor([page] { return page->IsDone(); }, 60000));
  Settle();
  Shoot("firmware-8-config-update-refused");
}

TEST_F(FirmwareShots, ConfigurationUploadAndFileSystemChoicePages)
{
  CRegistry key;
  key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate);
  key.SetDWORD(u"UseTimeSchemes", 0);
  Readers({1, 2}, [](quarn::sim::CSimReader& r) { r.name = "Entrance " + std::to_string(r.address); });
  auto& wizard = Show(std::make_unique<CConfigurationWizard>(context, false, false, false));
  // Builds new records on each call, so the three lists stored below share no CReaderInfo and a
  // page that changes its records does not alter another page's list.
  const auto records = [this] {
    std::shared_ptr<CReaderInfo> list;
    for (BYTE a : {1, 2}) {
      auto record = std::make_unique<CReaderInfo>(Reader(kPort, a), 0);
      if (!list)
        list = std::shared_ptr<CReaderInfo>(record.release());
      else
        list->Append(std::move(record));
    }
    return list;
  };
  wizard.Store().SetReaderList(u"FoundReaders", records());
  wizard.Store().SetReaderList(u"SelectedReaders", records());
  wizard.Store().SetValue(u"FirmwareVersion", CComVariant(LONG(250)));
  // The versions and the layouts are read on the pages' workers first.
  ASSERT_TRUE(wizard.SetCurSelId(config_wizard::kUploadProgressPage));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !Page<CPageUploadProgress>(config_wizard::kUploadProgressPage)->IsReading(); }, 30000));
  Settle();
  Shoot("firmware-9-config-upload-page");
  ASSERT_TRUE(wizard.SetCurSelId(config_wizard::kSelectFileSystemPage));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !Page<CWizPageConfigSelectFileSystem>(config_wizard::kSelectFileSystemPage)->IsReading(); }, 30000));
  Settle();
  Shoot("firmware-10-config-filesystem-choice");
  // The change page reads the selected readers' layouts on its worker.
  wizard.Store().SetReaderList(u"SelectedFileSystemReaders", records());
  // Shown after its reader list is stored, since it starts reading those readers' layouts on being
  // shown. The next picture catches that reading, the last one its result.
  ASSERT_TRUE(wizard.SetCurSelId(config_wizard::kFileSystemPage));
  Shoot("firmware-11-config-filesystem-change-reading");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !Page<CWizPageConfigFileSystem>(config_wizard::kFileSystemPage)->IsReading(); }, 30000));
  Settle();
  Shoot("firmware-11-config-filesystem-change");
}

}  // namespace
