// Each page of the options dialog, the archive progress dialog and the find progress dialog on
// simulated readers,
// grabbed to PNG for a person's check: gui_options_shots <folder> under xvfb-run. Not a test.
#include "OptionsFixture.h"

#include "gui/panes/DlgArchiveProgress.h"
#include "gui/panes/FindProgressDlg.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/panes/OptionsDlg.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Stays at the current directory unless main replaces it, which happens before the tests run.
QString g_folder = QStringLiteral(".");

class OptionsShots : public quarn::test::OptionsTest {
protected:
  // The ASSERT ends only this function, not the test that called it: a picture that cannot be
  // written, say because the folder does not exist, is recorded as a failure and the remaining
  // ones are still taken.
  static void Save(QWidget& window, const QString& name)
  {
    const QString path = g_folder + QLatin1Char('/') + name;
    ASSERT_TRUE(window.grab().save(path));
    std::printf("%s\n", path.toUtf8().constData());
  }
};

TEST_F(OptionsShots, EveryPage)
{
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS,
            key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
  key.SetDWORD(u"UseTimeSchemes", 1);
  AddBus(3, {1});
  AddBus(5, {});
  context.api = Connect({3, 5});
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath", QStringLiteral("/srv/quarn/archive"));
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailAddress", QStringLiteral("security@example.org"));
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_SMTPServer", QStringLiteral("mail.example.org:587"));
  SetNumber(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailEvents", 1);
  // Put straight into the fake's map, so its write counter stays at 0. Read finds a job by its
  // exact name only.
  quarn::panes::ScheduledJob job;
  job.name = QStringLiteral("Quarn Manager - Archive Events");
  job.hour = 1;
  job.minute = 30;
  scheduler.jobs[job.name] = job;
  const char* names[] = {"options-general.png", "options-reader.png", "options-communications.png",
                         "options-autoarchive.png"};
  // The page index also picks the file name, so the order of names must follow the order of the
  // pages. A new sheet per page keeps one page's state out of the next picture.
  for (int page = 0; page < 4; ++page) {
    quarn::panes::COptionsDlg sheet(context, schedulerShared, QStringLiteral("Options"), 0);
    sheet.show();
    Pump(100);
    sheet.SetCurSel(page);
    Pump(300);
    Save(sheet, QString::fromLatin1(names[page]));
  }
  // No scheduler on the machine: the page says why the job cannot be set.
  quarn::panes::COptionsDlg sheet(context, nullptr, QStringLiteral("Options"), 0);
  sheet.show();
  Pump(100);
  sheet.SetCurSel(3);
  Pump(300);
  Save(sheet, QStringLiteral("options-autoarchive-noscheduler.png"));
}

TEST_F(OptionsShots, ArchiveProgress)
{
  auto& bus = AddBus(3, {1, 2});
  for (BYTE a : {1, 2}) {
    SetUpReader(bus, a, 7000 + a, a == 1 ? "Main Entrance" : "Server Room");
    bus.Update(a, [](quarn::sim::CSimReader& r) {
      // An hour back, then cut to the full hour: at 00:20 this is 23:20 of the day before, and
      // ReaderSeconds gets that date with hour 23.
      const QDateTime now = QDateTime::currentDateTime().addSecs(-3600);
      r.parameters.SetValue(nvpSoftwareConfiguration, scAdvanced);
      r.parameters.SetValue(nvpCurrentFileSystem, 6);
      r.events.Fill(
          400, quarn::test::ReaderSeconds(now.date().year(), now.date().month(), now.date().day(), now.time().hour()),
          1, 7);
    });
  }
  context.api = Connect({3});
  for (SHORT a : {1, 2})
    LogOn(Reader(3, a));
  quarn::panes::CDlgArchiveProgress dialog(context);
  dialog.show();
  QElapsedTimer timer;
  timer.start();
  // Stops at 150 found, when the dialog closes, or after 20 s, and the picture is taken in any of
  // these cases. The dialog is not run modally, so its events are handled here.
  while (dialog.FoundCount() < 150 && dialog.isVisible() && timer.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  Save(dialog, QStringLiteral("archive-progress.png"));
  // The timer still counts from before the first wait: if that took 20 s, at most 40 s are left
  // here.
  while (dialog.isVisible() && timer.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST_F(OptionsShots, FindProgress)
{
  auto& bus = AddBus(3, {1, 2});
  for (BYTE a : {1, 2}) {
    SetUpReader(bus, a, 7100 + a, a == 1 ? "Main Entrance" : "Server Room");
    bus.Update(a, [](quarn::sim::CSimReader& r) {
      const QDateTime now = QDateTime::currentDateTime().addSecs(-3600);
      r.events.Fill(
          400, quarn::test::ReaderSeconds(now.date().year(), now.date().month(), now.date().day(), now.time().hour()),
          1, 7);
    });
  }
  context.api = Connect({3});
  for (SHORT a : {1, 2})
    LogOn(Reader(3, a));
  // The search of the current reader, named as the program knows it.
  CReaderInfo current(Reader(3, 1), 0);
  // A plain pointer to a local, which is declared before the dialog and so outlives it.
  context.currentReader = &current;
  quarn::shell::SearchCriteria criteria;
  criteria.flags = sfEvents | sfSearchAsync;
  quarn::panes::CFindProgressDlg dialog(context, criteria);
  dialog.show();
  Pump(150);
  Save(dialog, QStringLiteral("find-progress.png"));
  QElapsedTimer timer;
  timer.start();
  while (dialog.isVisible() && timer.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Cleared before the local reader is destroyed, so that the fixture's context does not keep a
  // dangling pointer.
  context.currentReader = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
  // Qt and then googletest take their own options out of argv, so what is left at index 1 is the
  // folder: "--gtest_filter=*Find* out" leaves "out".
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1)
    g_folder = QString::fromLocal8Bit(argv[1]);
  return RUN_ALL_TESTS();
}
