// Grabs the file-system dialog, the holidays and holiday dialogs, the reader configuration
// dialog and the configuration wizard's file-system pages to PNG files for a person to look
// at (not a test), on three simulated readers.
//   QUARN_SHOTS_DIR=<folder> QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" gui_filesystem_shots
#include "DialogWaits.h"
#include "ReaderOpTestSupport.h"

#include "gui/wizards/FileSystemDlg.h"
#include "gui/wizards/ReaderConfigurationDlg.h"
#include "gui/wizards/ReaderHolidaysDlg.h"
#include "gui/wizards/ReaderTimeDlg.h"
#include "gui/wizards/SwitchLevelDlg.h"

#include "api/objects/Holiday.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using quarn::shell::MessageAnswer;
using quarn::sim::CSimReader;

// Drives each dialog through its states on simulated readers and saves a PNG per state, named by
// dialog, step number and state. SetUp prepares the picture folder, the holiday class object and
// three readers before it opens them, so the tests start with dialogs alone. A test shows a
// dialog, grabs it with ShootBusy while a worker still runs, waits for idle, then grabs the
// settled state with Shoot. The few expectations check that files were saved and that dialogs
// reached the state to be pictured; nothing compares the images.
class FileSystemShots : public quarn::test::ReaderOpTest {
protected:
  void SetUp() override
  {
    folder = qEnvironmentVariable("QUARN_SHOTS_DIR");
    // The skip returns from SetUp at once, but GoogleTest still runs TearDown, which then finds
    // holidayClass at 0 and revokes nothing.
    if (folder.isEmpty())
      GTEST_SKIP() << "QUARN_SHOTS_DIR names the folder of the pictures";
    ReaderOpTest::SetUp();
    holidayClass = quarn::test::RegisterClassObject<CHoliday>();
    // The last argument replaces a value already in the environment, so data files looked up
    // through this variable land under the test's own root.
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    for (BYTE a : {1, 2, 3})
      Sim(a, [](CSimReader& r) {
        r.versions.application = 170;
        r.parameters.SetValue(39, 11);
      });
    Open();
  }
  void TearDown() override
  {
    if (holidayClass)
      CoRevokeClassObject(holidayClass);
    ReaderOpTest::TearDown();
  }
  // At once, before the worker's result can come in: the dialog while it waits.
  void ShootBusy(QWidget* window, const char* name)
  {
    // No events are processed here: doing so could deliver the worker's result and the waiting
    // state would be gone from the picture.
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
  }
  void Shoot(QWidget* window, const char* name)
  {
    // Ten passes, so that events posted while handling earlier ones are handled too. Each pass is
    // limited to about 30 ms, about 300 ms in all, and ends early when nothing is pending.
    for (int i = 0; i < 10; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
  }
  QString folder;
  DWORD holidayClass = 0;
};

TEST_F(FileSystemShots, FileSystemDialog)
{
  CFileSystemDlg dialog(context);
  dialog.show();
  // The reader's layout and firmware are read on a worker: the list waits, disabled.
  EXPECT_TRUE(dialog.grab().save(folder + QStringLiteral("/filesystem-0-reading.png")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsReadingReader(); }, 30000));
  Shoot(&dialog, "filesystem-1-choose");
  auto* list = Child<QTreeView>(&dialog, "layoutList");
  // Rows count from 0, so this picks the seventeenth layout; a shorter list would give an invalid
  // index and leave no current row.
  list->setCurrentIndex(list->model()->index(16, 0));
  Child<QCheckBox>(&dialog, "allReaders")->setChecked(true);
  Child<QCheckBox>(&dialog, "restoreData")->setChecked(false);
  // Queued before the click, so that a question raised by OK finds its answer.
  messages.answers = {MessageAnswer::Yes};
  Child<QPushButton>(&dialog, "okButton")->click();
  Shoot(&dialog, "filesystem-2-running");
  // The condition has a side effect: each check advances by 300 ms, so the polling itself carries
  // the job forward until the dialog is done.
  Until([&] {
    Advance(300ms);
    return dialog.IsDone();
  });
  Shoot(&dialog, "filesystem-3-done");
}

TEST_F(FileSystemShots, HolidaysAndConfiguration)
{
  CReaderHolidaysDlg dialog(context);
  dialog.show();
  ShootBusy(&dialog, "holidays-0-reading");
  quarn::test::WaitUntilIdle(dialog);
  ASSERT_TRUE(dialog.IsReady());
  const QDate today = QDate::currentDate();
  // The three records lie differently to the day of the run: fixed December days of this year, the
  // whole of today, and a span that ended 35 days ago. The pictures therefore vary with the date.
  dialog.AddRecord({QStringLiteral("Christmas"), QDateTime(QDate(today.year(), 12, 24), QTime(0, 0)),
                    QDateTime(QDate(today.year(), 12, 26), QTime(23, 59, 59)), true});
  dialog.AddRecord(
      {QStringLiteral("Inventory"), QDateTime(today, QTime(0, 0)), QDateTime(today, QTime(23, 59, 59)), true});
  dialog.AddRecord({QStringLiteral("Spring break"), QDateTime(today.addDays(-40), QTime(12, 0)),
                    QDateTime(today.addDays(-35), QTime(18, 0)), true});
  dialog.show();
  Shoot(&dialog, "holidays-1-list");

  {
    // The record is declared before the dialog that uses it and so outlives it. The block ends the
    // dialog without accepting it, before OK is clicked on its parent.
    CHolidayRecord record;
    CAddHolidayDlg holiday(context, record, &dialog);
    Child<QLineEdit>(&holiday, "descriptionEdit")->setText(QStringLiteral("Company outing"));
    holiday.show();
    Shoot(&holiday, "holidays-2-holiday");
  }

  // OK writes on a worker: the dialog waits for it.
  Child<QCheckBox>(&dialog, "allReaders")->setChecked(true);
  Child<QPushButton>(&dialog, "okButton")->click();
  EXPECT_TRUE(dialog.IsBusy());
  ShootBusy(&dialog, "holidays-3-writing");
  quarn::test::WaitUntilIdle(dialog);
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  CReaderConfigurationDlg configuration(context, nullptr);
  configuration.show();
  ShootBusy(&configuration, "readerconfiguration-0-reading");
  quarn::test::WaitUntilIdle(configuration);
  Shoot(&configuration, "readerconfiguration");
}

TEST_F(FileSystemShots, ClockAndLevel)
{
  // Changes reader 1 alone, after SetUp has opened the network; readers 2 and 3 keep their
  // attributes.
  Sim(1, [](CSimReader& r) { r.parameters.table[11].attributes = quarn::sim::SimParameter::kInstaller; });
  CReaderTimeDlg clock(context);
  clock.show();
  ShootBusy(&clock, "clock-0-reading");
  quarn::test::WaitUntilIdle(clock);
  Shoot(&clock, "clock-1-ready");
  Child<QCheckBox>(&clock, "allReaders")->setChecked(true);
  Child<QPushButton>(&clock, "okButton")->click();
  ShootBusy(&clock, "clock-2-setting");
  quarn::test::WaitUntilIdle(clock);
  Shoot(&clock, "clock-3-done");
  // The clock dialog lives until the test ends, so it is hidden before the next one opens.
  clock.hide();

  CSwitchLevelDlg level(context);
  level.show();
  ShootBusy(&level, "level-0-reading");
  quarn::test::WaitUntilIdle(level);
  Shoot(&level, "level-1-ready");
  Child<QPushButton>(&level, "okButton")->click();
  ShootBusy(&level, "level-2-switching");
  // The end is read from the buttons: Cancel enabled again and OK hidden. Both are needed, as
  // either alone could hold before the switch is over.
  Until([&] {
    Advance(300ms);
    return Child<QPushButton>(&level, "cancelButton")->isEnabled() &&
           Child<QPushButton>(&level, "okButton")->isHidden();
  });
  Shoot(&level, "level-3-done");
  ResetsOver();
}

}  // namespace
