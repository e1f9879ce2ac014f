// The options dialog: the options of the run and the registry values each page writes on
// OK (and only for pages that were shown), the scheduled jobs it creates and removes, the
// networks' names and scan ranges, and the mail account's password kept sealed.
#include "EventLoopWaits.h"
#include "OptionsFixture.h"

#include "gui/panes/ArchiveMail.h"
#include "gui/panes/OptionsDlg.h"
#include "gui/panes/OptionsJobs.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ResourceText.h"

#include "platform/registry/Registry.h"
#include "platform/secrets/Secrets.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace {

using quarn::panes::COptionsDlg;
using quarn::panes::COptionsJobs;
using quarn::panes::SchedulerResult;

class OptionsDialog : public quarn::test::OptionsTest {
protected:
  // Opens the sheet, shows the given pages (start page first), lets change edit them and
  // presses OK (or Cancel).
  // The jobs are read on a worker before change runs, and written on workers after OK that
  // have ended when Run returns.
  void Run(int startPage, std::vector<int> pages, const std::function<void(COptionsDlg&)>& change, bool ok = true)
  {
    {
      COptionsDlg sheet(context, dialogScheduler, QStringLiteral("Options"), startPage);
      sheet.show();
      Pump();
      // The networks are listed on a worker.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.CommunicationsPage()->IsLoading(); }, 20000));
      for (int page : pages)
        sheet.SetCurSel(page);
      EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.Jobs()->GetState() != COptionsJobs::State::Reading; }, 20000));
      change(sheet);
      if (ok) {
        EXPECT_TRUE(sheet.Apply());
      }
      sheet.reject();
    }
    WaitForLeftWork();
  }
  static void WaitForLeftWork()
  {
    EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 20000));
  }
  static QPushButton* OkButton(COptionsDlg& sheet) { return sheet.findChild<QPushButton*>(QStringLiteral("okButton")); }

  std::shared_ptr<quarn::panes::ITaskScheduler> dialogScheduler = schedulerShared;
  // Types over the spin box's text and leaves the edit.
  static void Type(QSpinBox* spin, const char* text)
  {
    spin->selectAll();
    QTest::keyClicks(spin, QString::fromLatin1(text));
    QTest::keyClick(spin, Qt::Key_Enter);
  }
};

TEST_F(OptionsDialog, FreshProfileShowsTheDefaultsAndOkWritesThemBack)
{
  const std::pair<int, bool> general[] = {{2306, true}, {2302, false}, {2307, true}, {2305, true}, {2304, false},
                                          {2308, true}, {2309, true},  {3154, true}, {3152, false}};
  Run(0, {1}, [&](COptionsDlg& sheet) {
    for (const auto& [id, on] : general)
      EXPECT_EQ(sheet.GeneralPage()->Box(id)->isChecked(), on) << id;
    // Valid periods belong to time schemes, which are not in use.
    EXPECT_TRUE(sheet.GeneralPage()->Box(2308)->isHidden());
    auto* reader = sheet.ReaderPage();
    EXPECT_TRUE(reader->ReadEventsBox()->isChecked());
    EXPECT_FALSE(reader->ReadUsersBox()->isChecked());
    EXPECT_EQ(reader->EventsCombo()->currentData().toInt(), 2);
    EXPECT_EQ(reader->EventsCombo()->currentText(), QStringLiteral("The last day"));
    EXPECT_FALSE(reader->SyncDailyBox()->isChecked());
    EXPECT_TRUE(reader->SyncDailyBox()->isEnabled());
    EXPECT_FALSE(reader->SyncTime()->isEnabled());
  });
  const std::pair<const char16_t*, DWORD> written[] = {
      {u"StartupMaximized", 1}, {u"ScanForFirstReader", 0},        {u"ScanAllBaudrates", 1},
      {u"ShowWarnings", 1},     {u"ShowFacilityCodes", 0},         {u"ShowValidPeriods", 1},
      {u"ShowCardTypes", 1},    {u"ShowMissingReaders", 1},        {u"AlwaysStartWizard", 0},
      {u"AutoReadUsers", 0},    {u"AutoReadEvents", 300000},       {u"CollectEventsOption", 2},
      {u"SynchronizeClock", 1}, {u"SynchronizeClockAfterReset", 1}};
  for (const auto& [name, value] : written)
    EXPECT_EQ(Number(HKEY_CURRENT_USER, name), value) << QString::fromUtf16(name).toStdString();
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"SyncClocks_AccountName"), QStringLiteral("Site Admin"));
  EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, u"SyncClocks_AccountLevel"), 2u);
  // The archive page was never shown: its values and its job are left alone.
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath"), QStringLiteral("<missing>"));
  EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, u"AutoArchive_AccountLevel"), 0xDEADu);
  EXPECT_EQ(scheduler.removes, 1);  // the clock job's: it is off
}

TEST_F(OptionsDialog, ChangedOptionsReachTheRecordTheRegistryAndTheNextDialog)
{
  SetNumber(HKEY_CURRENT_USER, u"AutoReadEvents", 60000);
  context.options->Read();
  Run(0, {1}, [&](COptionsDlg& sheet) {
    for (int id : {2306, 2302, 2307, 2305, 2304, 2309, 3154, 3152})
      sheet.GeneralPage()->Box(id)->click();
    auto* reader = sheet.ReaderPage();
    EXPECT_TRUE(reader->ReadEventsBox()->isChecked());  // any interval is on
    reader->ReadUsersBox()->click();
    reader->SyncAfterResetBox()->click();
    reader->EventsCombo()->setCurrentIndex(reader->EventsCombo()->findData(4));
  });
  COptionsInfo stored;
  stored.Read();
  const COptionsInfo* records[] = {context.options.get(), &stored};
  for (const COptionsInfo* o : records) {
    EXPECT_FALSE(o->StartupMaximized);
    EXPECT_TRUE(o->ScanForFirstReader);
    EXPECT_FALSE(o->ScanAllBaudrates);
    EXPECT_FALSE(o->ShowWarnings);
    EXPECT_TRUE(o->ShowFacilityCodes);
    EXPECT_FALSE(o->ShowCardTypes);
    EXPECT_FALSE(o->ShowMissingReaders);
    EXPECT_TRUE(o->AlwaysStartWizard);
    EXPECT_EQ(o->AutoReadUsers, 300000u);
    EXPECT_EQ(o->AutoReadEvents, 300000u);  // was 60000
    EXPECT_FALSE(o->SynchronizeClockAfterReset);
    EXPECT_EQ(o->CollectEventsOption, 4u);
  }
  // Cancel keeps everything as it was.
  Run(
      0, {1},
      [&](COptionsDlg& sheet) {
        EXPECT_TRUE(sheet.GeneralPage()->Box(3152)->isChecked());
        sheet.GeneralPage()->Box(3152)->click();
        sheet.ReaderPage()->ReadUsersBox()->click();
      },
      false);
  EXPECT_TRUE(context.options->AlwaysStartWizard);
  EXPECT_EQ(Number(HKEY_CURRENT_USER, u"AlwaysStartWizard"), 1u);
  EXPECT_EQ(Number(HKEY_CURRENT_USER, u"AutoReadUsers"), 300000u);
}

TEST_F(OptionsDialog, ClockJobIsCreatedReadBackAndRemoved)
{
  const QString name = QStringLiteral("Quarn Manager - Synchronize Clocks");
  Run(1, {}, [&](COptionsDlg& sheet) {
    sheet.ReaderPage()->SyncDailyBox()->click();
    EXPECT_TRUE(sheet.ReaderPage()->SyncTime()->isEnabled());
    sheet.ReaderPage()->SyncTime()->setTime(QTime(2, 30));
  });
  ASSERT_EQ(scheduler.jobs.count(name), 1u);
  const auto& job = scheduler.jobs.at(name);
  EXPECT_EQ(job.parameters, QStringLiteral("-SyncClocks"));
  EXPECT_EQ(job.program, QCoreApplication::applicationFilePath());
  EXPECT_EQ(job.comment, QStringLiteral("This task is used to automatically synchronize the clocks of all readers "
                                        "(Quarn Manager application)."));
  EXPECT_EQ(job.hour * 100 + job.minute, 230);

  Run(1, {}, [&](COptionsDlg& sheet) {
    EXPECT_TRUE(sheet.ReaderPage()->SyncDailyBox()->isChecked());
    EXPECT_EQ(sheet.ReaderPage()->SyncTime()->time(), QTime(2, 30));
    sheet.ReaderPage()->SyncDailyBox()->click();
  });
  EXPECT_TRUE(scheduler.jobs.empty());

  // Without a scheduler the job controls stay off and the other options are still saved.
  scheduler.available = false;
  Run(1, {}, [&](COptionsDlg& sheet) {
    EXPECT_FALSE(sheet.ReaderPage()->SyncDailyBox()->isEnabled());
    EXPECT_FALSE(sheet.ReaderPage()->SyncTime()->isEnabled());
    sheet.ReaderPage()->SyncAfterLogonBox()->click();
  });
  EXPECT_EQ(Number(HKEY_CURRENT_USER, u"SynchronizeClock"), 0u);
  EXPECT_EQ(scheduler.writes, 1);
}

TEST_F(OptionsDialog, JobsOfASchedulerThatDoesNotAnswerAreLeftAsTheyAre)
{
  const QString clock = QStringLiteral("Quarn Manager - Synchronize Clocks");
  const QString archive = QStringLiteral("Quarn Manager - Archive Events");
  for (const QString& name : {clock, archive}) {
    quarn::panes::ScheduledJob job;
    job.name = name;
    job.hour = 3;
    scheduler.jobs[name] = job;
  }
  // The user manager does not answer: the pages cannot see the jobs and show them off.
  scheduler.available = false;
  Run(1, {1, 3}, [&](COptionsDlg& sheet) {
    EXPECT_FALSE(sheet.ReaderPage()->SyncDailyBox()->isChecked());
    EXPECT_FALSE(sheet.AutoArchivePage()->ArchiveBox()->isChecked());
    EXPECT_FALSE(sheet.AutoArchivePage()->ArchiveBox()->isEnabled());
  });
  EXPECT_EQ(scheduler.removes, 0);
  EXPECT_EQ(scheduler.writes, 0);
  EXPECT_EQ(scheduler.jobs.size(), 2u);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"SyncClocks_AccountName"), QStringLiteral("Site Admin"));

  // A scheduler that refuses to remove: the job stays, and the dialog still closes.
  scheduler.available = true;
  scheduler.removeFails = true;
  Run(1, {}, [&](COptionsDlg& sheet) {
    ASSERT_TRUE(sheet.ReaderPage()->SyncDailyBox()->isChecked());
    sheet.ReaderPage()->SyncDailyBox()->click();
  });
  EXPECT_EQ(scheduler.removes, 1);
  EXPECT_EQ(scheduler.jobs.count(clock), 1u);
}

TEST_F(OptionsDialog, AJobWhoseAccountCannotBeWrittenIsNotMadeAndTheOperatorIsTold)
{
  // A job without its account cannot log on: with the machine store unwritable (a folder
  // where its file belongs) neither job is made, each page says so, and the operator's own
  // options are still saved.
  std::filesystem::create_directories(m_root / "broken" / "machine.db");
  quarn::platform::SetRegistryDirectory((m_root / "broken").string());
  messages.ExpectOk({8509, 8509});
  Run(1, {1, 3}, [&](COptionsDlg& sheet) {
    sheet.ReaderPage()->SyncDailyBox()->click();
    sheet.ReaderPage()->ReadUsersBox()->click();
    sheet.AutoArchivePage()->ArchiveBox()->click();
  });
  EXPECT_EQ(scheduler.writes, 0);
  EXPECT_TRUE(scheduler.jobs.empty());
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8509, 8509}));
  EXPECT_EQ(Number(HKEY_CURRENT_USER, u"AutoReadUsers"), 300000u);
}

TEST_F(OptionsDialog, NetworksKeepTheirEditsUntilOkAndScanRangesAreClamped)
{
  AddBus(3, {});
  AddBus(5, {});
  context.api = Connect({3, 5});
  Run(2, {}, [&](COptionsDlg& sheet) {
    auto* page = sheet.CommunicationsPage();
    ASSERT_EQ(page->List()->count(), 2);
    EXPECT_EQ(page->List()->currentRow(), 0);
    const QString firstName = page->NameEdit()->text();
    page->NameEdit()->setText(QStringLiteral("Building A"));
    page->ScanBox()->click();  // scan was on: now off, addresses disabled
    EXPECT_FALSE(page->FirstAddress()->isEnabled());
    page->List()->setCurrentRow(1);
    page->NameEdit()->setText(QStringLiteral("Building B"));
    // First 10, last 5 typed: the last becomes 10 when left; a typed 300 becomes 255.
    Type(page->FirstAddress(), "10");
    Type(page->LastAddress(), "5");
    EXPECT_EQ(page->LastAddress()->value(), 10);
    Type(page->FirstAddress(), "300");
    EXPECT_EQ(page->FirstAddress()->value(), 255);
    EXPECT_EQ(page->LastAddress()->value(), 255);
    page->List()->setCurrentRow(0);
    EXPECT_EQ(page->NameEdit()->text(), QStringLiteral("Building A"));
    EXPECT_FALSE(page->ScanBox()->isChecked());
    (void)firstName;
  });
  CNetworkInfo port3;
  CNetworkInfo port5;
  port3.Load(3);
  port5.Load(5);
  EXPECT_EQ(port3.name, u"Building A");
  EXPECT_FALSE(port3.scan);
  EXPECT_EQ(port5.name, u"Building B");
  EXPECT_TRUE(port5.scan);
  EXPECT_EQ(port5.scanStart, 255);
  EXPECT_EQ(port5.scanEnd, 255);

  // Cancel discards the edits held in the list.
  Run(
      2, {}, [&](COptionsDlg& sheet) { sheet.CommunicationsPage()->NameEdit()->setText(QStringLiteral("Lost")); },
      false);
  port3.Load(3);
  EXPECT_EQ(port3.name, u"Building A");
}

TEST_F(OptionsDialog, WithoutNetworksTheWarningIsShown)
{
  messages.ExpectOk({8502});
  Run(2, {}, [&](COptionsDlg& sheet) { EXPECT_EQ(sheet.CommunicationsPage()->List()->count(), 0); });
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8502}));
}

TEST_F(OptionsDialog, ArchiveSettingsJobAndSealedPassword)
{
  Run(0, {3}, [&](COptionsDlg& sheet) {
    auto* page = sheet.AutoArchivePage();
    EXPECT_EQ(page->FormatCombo()->currentData().toInt(), 1);
    EXPECT_EQ(page->EventTypesCombo()->currentData().toInt(), 1);
    EXPECT_FALSE(page->FolderEdit()->isEnabled());  // job off
    page->ArchiveBox()->click();
    EXPECT_TRUE(page->FolderEdit()->isEnabled());
    EXPECT_FALSE(page->AddressEdit()->isEnabled());  // mail off
    page->FormatCombo()->setCurrentIndex(page->FormatCombo()->findData(8));
    page->ArchiveTime()->setTime(QTime(1, 5));
    files.results.push_back(quarn::shell::FileDialogResult{QStringLiteral("/srv/archive"), 0});
    // A folder dialog that cannot be shown leaves the folder as it was.
    const QString before = page->FolderEdit()->text();
    files.fail = true;
    page->BrowseButton()->click();
    EXPECT_EQ(page->FolderEdit()->text(), before);
    files.fail = false;
    page->BrowseButton()->click();
    EXPECT_EQ(page->FolderEdit()->text(), QStringLiteral("/srv/archive"));
    page->AddressEdit()->setText(QStringLiteral("ops@example.org"));
    page->ServerEdit()->setText(QStringLiteral("mail.example.org:587"));
    page->UserEdit()->setText(QStringLiteral("archiver"));
    page->PasswordEdit()->setText(QStringLiteral("s3cret-Pw"));
  });
  EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputFormat"), 8u);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath"), QStringLiteral("/srv/archive"));
  EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, u"AutoArchive_EventTypes"), 1u);
  EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailEvents"), 0u);
  // Mail is off, yet its texts are written.
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailAddress"), QStringLiteral("ops@example.org"));
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_SMTPServer"), QStringLiteral("mail.example.org:587"));
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_AccountName"), QStringLiteral("Site Admin"));
  EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, u"AutoArchive_AccountLevel"), 2u);
  const auto& job = scheduler.jobs.at(QStringLiteral("Quarn Manager - Archive Events"));
  EXPECT_EQ(job.parameters, QStringLiteral("-ArchiveEvents"));
  EXPECT_EQ(job.hour * 100 + job.minute, 105);

  // The password is stored sealed: not in the clear, and it opens only with the machine key.
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn"));
  DWORD size = 0;
  ASSERT_EQ(ERROR_SUCCESS, key.QueryValueSize(u"AutoArchive_SMTPPassword", size));
  std::vector<BYTE> sealed(size);
  ASSERT_EQ(ERROR_SUCCESS, key.QueryBinary(u"AutoArchive_SMTPPassword", sealed.data(), size));
  const std::string raw(sealed.begin(), sealed.end());
  EXPECT_EQ(raw.find("s3cret"), std::string::npos);
  const auto opened = quarn::platform::UnsealSecret(sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "s3cret-Pw");
  char16_t text[64] = {};
  EXPECT_NE(ERROR_SUCCESS, key.QueryString(u"AutoArchive_SMTPPassword", text, 64));

  // Shown again: the stored values, the job, and no password in the edit; applying without
  // typing one keeps it; an account without a user name keeps none.
  Run(0, {3}, [&](COptionsDlg& sheet) {
    auto* page = sheet.AutoArchivePage();
    EXPECT_TRUE(page->ArchiveBox()->isChecked());
    EXPECT_EQ(page->ArchiveTime()->time(), QTime(1, 5));
    EXPECT_EQ(page->FormatCombo()->currentData().toInt(), 8);
    EXPECT_EQ(page->UserEdit()->text(), QStringLiteral("archiver"));
    EXPECT_TRUE(page->PasswordEdit()->text().isEmpty());
    EXPECT_FALSE(page->PasswordEdit()->placeholderText().isEmpty());
    page->MailBox()->click();
    EXPECT_TRUE(page->PasswordEdit()->isEnabled());
  });
  EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailEvents"), 1u);
  EXPECT_EQ(ERROR_SUCCESS, key.QueryValueSize(u"AutoArchive_SMTPPassword", size));
  Run(0, {3}, [&](COptionsDlg& sheet) {
    sheet.AutoArchivePage()->UserEdit()->clear();
    sheet.AutoArchivePage()->ArchiveBox()->click();
  });
  EXPECT_NE(ERROR_SUCCESS, key.QueryValueSize(u"AutoArchive_SMTPPassword", size));
  EXPECT_TRUE(scheduler.jobs.empty());
}

}  // namespace

namespace {

// Without a scheduler the page says why no job can be set, and the folder, format and mail
// are still set and written; no job is asked for.
TEST_F(OptionsDialog, WithoutASchedulerTheArchivePageSaysWhyAndKeepsItsSettings)
{
  dialogScheduler = nullptr;
  Run(0, {3}, [&](COptionsDlg& sheet) {
    auto* page = sheet.AutoArchivePage();
    ASSERT_TRUE(page->NoSchedulerNote());
    EXPECT_TRUE(page->NoSchedulerNote()->isVisible());
    EXPECT_EQ(page->NoSchedulerNote()->text(), quarn::shell::ResourceString(13107));
    EXPECT_FALSE(page->ArchiveBox()->isEnabled());
    EXPECT_FALSE(page->ArchiveTime()->isEnabled());
    for (QWidget* open : std::initializer_list<QWidget*>{page->FormatCombo(), page->FolderEdit(), page->BrowseButton(),
                                                         page->MailBox()})
      EXPECT_TRUE(open->isEnabled()) << open->objectName().toStdString();
    EXPECT_FALSE(page->AddressEdit()->isEnabled());  // mail off
    page->MailBox()->click();
    EXPECT_TRUE(page->AddressEdit()->isEnabled());
    page->FormatCombo()->setCurrentIndex(page->FormatCombo()->findData(2));
    page->FolderEdit()->setText(QStringLiteral("/srv/archive"));
    page->AddressEdit()->setText(QStringLiteral("ops@example.org"));
  });
  EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputFormat"), 2u);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath"), QStringLiteral("/srv/archive"));
  EXPECT_EQ(Number(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailEvents"), 1u);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailAddress"), QStringLiteral("ops@example.org"));
  EXPECT_EQ(scheduler.writes, 0);

  // With a scheduler the note is gone and the fields follow the job box again.
  dialogScheduler = schedulerShared;
  Run(
      0, {3},
      [&](COptionsDlg& sheet) {
        auto* page = sheet.AutoArchivePage();
        EXPECT_FALSE(page->NoSchedulerNote()->isVisible());
        EXPECT_TRUE(page->ArchiveBox()->isEnabled());
        EXPECT_FALSE(page->FolderEdit()->isEnabled());
      },
      false);
}

}  // namespace

namespace {

const QString kClockJobName = QStringLiteral("Quarn Manager - Synchronize Clocks");
const QString kArchiveJobName = QStringLiteral("Quarn Manager - Archive Events");

// The scheduler's commands run on workers: the tabs say that they are reading until the answer
// comes, the window goes on meanwhile (the stall watchdog fails a wait of the window's thread),
// and the one read serves both tabs.
TEST_F(OptionsDialog, TheJobsAreReadOffTheWindowThreadWhileTheTabsSaySo)
{
  quarn::panes::ScheduledJob job;
  job.name = kClockJobName;
  job.hour = 3;
  job.minute = 10;
  scheduler.jobs[job.name] = job;
  scheduler.Hold();
  COptionsDlg sheet(context, schedulerShared, QStringLiteral("Options"), 1);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler.Waiting() == 1; }, 20000));
  const QString reading = quarn::shell::ResourceString(13180);
  auto* reader = sheet.ReaderPage();
  EXPECT_FALSE(reader->SyncDailyBox()->isEnabled());
  EXPECT_TRUE(reader->JobStateNote()->isVisible());
  EXPECT_EQ(reader->JobStateNote()->text(), reading);
  ASSERT_TRUE(sheet.SetCurSel(3));
  auto* archive = sheet.AutoArchivePage();
  EXPECT_FALSE(archive->ArchiveBox()->isEnabled());
  EXPECT_EQ(archive->NoSchedulerNote()->text(), reading);
  // The window answers while the scheduler does not.
  QTest::keyClick(archive->FolderEdit(), Qt::Key_X);
  EXPECT_EQ(archive->FolderEdit()->text(), QStringLiteral("x"));
  EXPECT_EQ(scheduler.Waiting(), 1);

  scheduler.Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.Jobs()->GetState() == COptionsJobs::State::Read; }, 20000));
  EXPECT_TRUE(archive->ArchiveBox()->isEnabled());
  EXPECT_FALSE(archive->ArchiveBox()->isChecked());
  EXPECT_FALSE(archive->NoSchedulerNote()->isVisible());
  ASSERT_TRUE(sheet.SetCurSel(1));
  EXPECT_TRUE(reader->SyncDailyBox()->isEnabled());
  EXPECT_TRUE(reader->SyncDailyBox()->isChecked());
  EXPECT_EQ(reader->SyncTime()->time(), QTime(3, 10));
  EXPECT_FALSE(reader->JobStateNote()->isVisible());
  sheet.reject();
}

// A scheduler that fails or does not answer within the bound: each tab names that cause, its
// job can be neither seen nor changed, and OK leaves both jobs as they are (never read as
// "no job" and removed).
TEST_F(OptionsDialog, AReadThatFailsOrTimesOutSaysWhyAndLeavesTheJobs)
{
  for (const QString& name : {kClockJobName, kArchiveJobName}) {
    quarn::panes::ScheduledJob job;
    job.name = name;
    job.hour = 4;
    scheduler.jobs[name] = job;
  }
  const std::pair<SchedulerResult, QString> cases[] = {
      {SchedulerResult::Failed, quarn::shell::ResourceString(13183)},
      {SchedulerResult::TimedOut, quarn::shell::ResourceString(13182, 15L)}};
  for (const auto& [result, text] : cases) {
    SCOPED_TRACE(text.toStdString());
    scheduler.failWith = result;
    Run(1, {3}, [&, text = text](COptionsDlg& sheet) {
      EXPECT_FALSE(sheet.ReaderPage()->SyncDailyBox()->isEnabled());
      EXPECT_FALSE(sheet.ReaderPage()->SyncDailyBox()->isChecked());
      EXPECT_EQ(sheet.ReaderPage()->JobStateNote()->text(), text);
      EXPECT_FALSE(sheet.AutoArchivePage()->ArchiveBox()->isEnabled());
      EXPECT_EQ(sheet.AutoArchivePage()->NoSchedulerNote()->text(), text);
      sheet.ReaderPage()->ReadUsersBox()->click();
    });
  }
  EXPECT_EQ(scheduler.writes, 0);
  EXPECT_EQ(scheduler.removes, 0);
  EXPECT_EQ(scheduler.jobs.size(), 2u);
  EXPECT_EQ(Number(HKEY_CURRENT_USER, u"AutoReadUsers"), 0u);  // clicked twice: the options were saved
}

// A scheduler that hangs: OK and the dialog's end wait for nothing, the job that was not read is
// left alone, and the answer that comes after the dialog went is dropped.
TEST_F(OptionsDialog, AHungSchedulerHoldsNeitherTheTabsNorOkNorTheDialogsEnd)
{
  scheduler.Hold();
  {
    COptionsDlg sheet(context, schedulerShared, QStringLiteral("Options"), 1);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler.Waiting() == 1; }, 20000));
    sheet.SetCurSel(3);
    sheet.SetCurSel(0);
    OkButton(sheet)->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
  }
  EXPECT_EQ(scheduler.Waiting(), 1);
  scheduler.Release();
  WaitForLeftWork();
  EXPECT_EQ(scheduler.writes, 0);
  EXPECT_EQ(scheduler.removes, 0);
  EXPECT_EQ(Number(HKEY_CURRENT_USER, u"AutoReadEvents"), 300000u);
}

// OK writes the jobs on workers and tells each failure under its cause once it is known,
// after the dialog has closed.
TEST_F(OptionsDialog, OkTellsAJobThatWasNotWrittenUnderItsCause)
{
  const std::pair<SchedulerResult, UINT> cases[] = {
      {SchedulerResult::TimedOut, 13181}, {SchedulerResult::AccessDenied, 8503}, {SchedulerResult::Failed, 0}};
  for (const auto& [result, textId] : cases) {
    SCOPED_TRACE(textId);
    scheduler.writeResult = result;
    messages.calls.clear();
    messages.ExpectOk({textId});
    Run(1, {}, [](COptionsDlg& sheet) { sheet.ReaderPage()->SyncDailyBox()->click(); });
    EXPECT_EQ(messages.TextIds(), std::vector<UINT>{textId});
    EXPECT_TRUE(scheduler.jobs.empty());
  }
}

// A write still running when the dialog is opened again: the new dialog's read takes its turn
// after it, and shows what OK wrote.
TEST_F(OptionsDialog, ADialogOpenedAgainReadsWhatTheLastOkWrote)
{
  {
    COptionsDlg sheet(context, schedulerShared, QStringLiteral("Options"), 1);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.Jobs()->GetState() == COptionsJobs::State::Read; }, 20000));
    sheet.ReaderPage()->SyncDailyBox()->click();
    sheet.ReaderPage()->SyncTime()->setTime(QTime(2, 30));
    scheduler.Hold();
    OkButton(sheet)->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler.Waiting() == 1; }, 20000));
  COptionsDlg again(context, schedulerShared, QStringLiteral("Options"), 1);
  again.show();
  ASSERT_TRUE(quarn::test::RunPostedEvents());
  EXPECT_EQ(again.Jobs()->GetState(), COptionsJobs::State::Reading);
  scheduler.Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return again.Jobs()->GetState() == COptionsJobs::State::Read; }, 20000));
  EXPECT_TRUE(again.ReaderPage()->SyncDailyBox()->isChecked());
  EXPECT_EQ(again.ReaderPage()->SyncTime()->time(), QTime(2, 30));
  again.reject();
  WaitForLeftWork();
}

}  // namespace

namespace {

// The tabs follow Ctrl+Tab and Ctrl+PgDn forwards and Ctrl+Shift+Tab and Ctrl+PgUp back, round
// the ends, from whichever control of a page has the focus.
TEST_F(OptionsDialog, CtrlTabAndCtrlPageKeysChangeTheTabs)
{
  messages.ExpectOk({8502});  // the communications page without networks
  {
    COptionsDlg sheet(context, schedulerShared, QStringLiteral("Options"), 0);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    struct Case {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int shown;
    };
    const Case cases[] = {{Qt::Key_Tab, Qt::ControlModifier, 1},
                          {Qt::Key_PageDown, Qt::ControlModifier, 2},
                          {Qt::Key_PageDown, Qt::ControlModifier, 3},
                          {Qt::Key_Tab, Qt::ControlModifier, 0},
                          {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 3},
                          {Qt::Key_PageUp, Qt::ControlModifier, 2},
                          {Qt::Key_PageUp, Qt::ControlModifier, 1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.shown);
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      QTest::keyClick(focus, c.key, c.modifiers);
      EXPECT_EQ(sheet.GetActiveIndex(), c.shown);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.Jobs()->GetState() != COptionsJobs::State::Reading; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.CommunicationsPage()->IsLoading(); }, 20000));
    sheet.reject();
  }
  WaitForLeftWork();
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8502});
}

}  // namespace
