// The reader file system and holidays on simulated readers: the file-system dialog (its
// layout list, a change of every reader with the users written back, readers failing
// before and after the erase), the configuration wizard's file-system pages, the holidays
// and holiday dialogs (one reader, all readers, a failed write, a reader whose holiday
// storage is not set up), and the reader configuration dialog.
#include "CutTexts.h"
#include "DialogWaits.h"
#include "ReaderOpTestSupport.h"

#include "gui/controls/NoteCtrl.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/controls/SettingsKeys.h"
#include "gui/shell/base/DialogText.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/config/ConfigWizard.h"
#include "gui/wizards/config/WizPageConfigFileSystem.h"
#include "gui/wizards/config/WizPageConfigSelectFileSystem.h"
#include "gui/wizards/FileSystemDlg.h"
#include "gui/wizards/FileSystemSupport.h"
#include "gui/wizards/ReaderConfigurationDlg.h"
#include "gui/wizards/ReaderHolidaysDlg.h"
#include "gui/wizards/SettingsFileReader.h"

#include "api/link/QR9Message.h"
#include "api/objects/Holiday.h"

#include <QApplication>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quarn::shell::DialogId;
using quarn::shell::MessageAnswer;
using quarn::shell::ResourceString;
using quarn::sim::CSimReader;
using quarn::sim::SimFault;
using quarn::sim::SimHoliday;
using quarn::sim::SimUser;

constexpr BYTE kLayoutParameter = 39;
constexpr DWORD kDay = 86400;

class FileSystemTest : public quarn::test::ReaderOpTest {
protected:
  void SetUp() override
  {
    ReaderOpTest::SetUp();
    m_holidayClass = quarn::test::RegisterClassObject<CHoliday>();
    RegisterReaderExportProgIds();
    // The backups go below the test's folder.
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    // Readers with holidays and the layouts with user groups, at layout 11, two users each.
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](CSimReader& r) {
        r.versions.application = 170;
        r.parameters.SetValue(kLayoutParameter, 11);
        for (int n = 0; n < 2; ++n) {
          SimUser user;
          user.cardID = 1000u * a + static_cast<unsigned>(n);
          user.name = "Holder " + std::to_string(n);
          r.users.users.push_back(user);
        }
      });
  }
  void TearDown() override
  {
    CoRevokeClassObject(m_holidayClass);
    unsetenv("XDG_DATA_HOME");
    ReaderOpTest::TearDown();
  }

  int Layout(BYTE a)
  {
    return FromSim<int>(a, [](CSimReader& r) { return static_cast<int>(r.parameters.Value(kLayoutParameter)); });
  }
  std::size_t Users(BYTE a)
  {
    return FromSim<std::size_t>(a, [](CSimReader& r) { return r.users.users.size(); });
  }
  static QStringList Backups()
  {
    return QDir(FileSystemBackupFolder()).entryList({QStringLiteral("*.xml")}, QDir::Files);
  }
  // Fails the answers to a command of reader a after `after` good ones, for good.
  void FailCommand(BYTE a, BYTE command, int after)
  {
    SimFault fault;
    fault.kind = SimFault::Silence;
    fault.count = -1;
    fault.after = after;
    fault.only = command;
    bus->InjectFault(a, fault);
  }
  // Waits (moving virtual time on) until done.
  bool Ran(const std::function<bool()>& done)
  {
    return Until([&] {
      Advance(300ms);
      return done();
    });
  }

  static QAbstractItemModel* ListModel(QWidget* dialog, const char* name)
  {
    return Child<QTreeView>(dialog, name)->model();
  }
  static QString Cell(QAbstractItemModel* model, int row, int column)
  {
    return model->index(row, column).data().toString();
  }

private:
  DWORD m_holidayClass = 0;
};

// ---- file-system dialog ----------------------------------------------------------------------

TEST_F(FileSystemTest, LayoutListFollowsTheFirmwareAndTheCurrentLayout)
{
  Sim(1, [](CSimReader& r) { r.versions.application = 162; });
  Sim(2, [](CSimReader& r) { r.versions.application = 163; });
  Open();
  CReaderInfo second(Reader(kPort, 2), 0);
  struct Case {
    const char* name;
    CReaderInfo* reader;
    int rows;
    int columns;
    bool ghosted;  // the preselected row 11 is the current layout
  };
  const Case cases[] = {
      {"1.62 at 11", current.get(), 16, 5, true},
      {"1.63 at 11", &second, 18, 7, true},
      {"no reader", nullptr, 16, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.currentReader = c.reader;
    CFileSystemDlg dialog(context);
    dialog.show();
    // The reader's layout and firmware are read on a worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsReadingReader(); }, 30000));
    QAbstractItemModel* model = ListModel(&dialog, "layoutList");
    auto* list = Child<QTreeView>(&dialog, "layoutList");
    auto* ok = Child<QPushButton>(&dialog, "okButton");
    ASSERT_EQ(model->rowCount(), c.rows);
    EXPECT_EQ(model->columnCount(), c.columns);
    EXPECT_EQ(list->currentIndex().row(), 11);
    EXPECT_EQ(model->index(11, 0).data(CFileSystemDlg::kCurrentLayoutRole).toBool(), c.ghosted);
    EXPECT_EQ(Child<QLabel>(&dialog, "currentLayout")->isVisible(), c.reader != nullptr);
    EXPECT_FALSE(ok->isEnabled());
    // Layout 16 stores names, PIN codes, valid periods and user groups.
    if (c.rows == 18) {
      EXPECT_EQ(Cell(model, 16, 6), ResourceString(7017));
    }
    list->setCurrentIndex(model->index(5, 0));
    EXPECT_TRUE(ok->isEnabled());
    list->setCurrentIndex(model->index(11, 0));
    EXPECT_EQ(ok->isEnabled(), c.reader == nullptr);
  }
}

TEST_F(FileSystemTest, AllReadersChangeAndGetTheirUsersBack)
{
  OpenLoggedOn();
  CFileSystemDlg dialog(context);
  dialog.show();
  // The reader's layout and firmware are read on a worker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsReadingReader(); }, 30000));
  auto* list = Child<QTreeView>(&dialog, "layoutList");
  list->setCurrentIndex(list->model()->index(16, 0));
  Child<QCheckBox>(&dialog, "allReaders")->setChecked(true);
  // No to the confirmation writes nothing.
  messages.answers = {MessageAnswer::No, MessageAnswer::Yes};
  Child<QPushButton>(&dialog, "okButton")->click();
  EXPECT_EQ(dialog.CurrentLayout(), 11);
  Child<QPushButton>(&dialog, "okButton")->click();
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{9611, 9611}));
  EXPECT_FALSE(Child<QPushButton>(&dialog, "cancelButton")->isEnabled());
  ASSERT_TRUE(Ran([&] { return dialog.IsDone(); }));

  EXPECT_TRUE(dialog.Succeeded());
  QAbstractItemModel* model = ListModel(&dialog, "layoutList");
  ASSERT_EQ(model->rowCount(), 3);
  for (BYTE a : {1, 2, 3}) {
    EXPECT_EQ(Layout(a), 16) << int(a);
    EXPECT_EQ(Users(a), 2u) << int(a);
    EXPECT_EQ(Cell(model, a - 1, 1), ResourceString(9607));
  }
  // Nothing to keep: the backups are gone.
  EXPECT_TRUE(Backups().isEmpty()) << Backups().join(u',').toStdString();
  EXPECT_EQ(Child<QLabel>(&dialog, "currentLayout")->text(), QStringLiteral("16"));
  EXPECT_TRUE(Child<QPushButton>(&dialog, "okButton")->isHidden());
  Child<QPushButton>(&dialog, "cancelButton")->click();
  EXPECT_EQ(dialog.result(), CFileSystemDlg::kClosedAfterSuccess);
}

TEST_F(FileSystemTest, AReaderThatFailsBeforeTheEraseKeepsEverythingAndTheRunFails)
{
  // Reader 2 stops answering while its users are read: its data cannot be saved.
  FailCommand(2, qcSearchNextUserByLevel, 0);
  SimFault polls;  // nor does it answer the polls for the record
  polls.kind = SimFault::Silence;
  polls.count = -1;
  polls.only = SimFault::kPolls;
  bus->InjectFault(2, polls);
  OpenLoggedOn();
  CFileSystemDlg dialog(context);
  dialog.show();
  // The reader's layout and firmware are read on a worker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsReadingReader(); }, 30000));
  auto* list = Child<QTreeView>(&dialog, "layoutList");
  list->setCurrentIndex(list->model()->index(5, 0));
  Child<QCheckBox>(&dialog, "allReaders")->setChecked(true);
  messages.answers = {MessageAnswer::Yes};
  Child<QPushButton>(&dialog, "okButton")->click();
  ASSERT_TRUE(Ran([&] { return dialog.IsDone(); }));

  // The reader that finished last succeeded; the run still failed.
  EXPECT_FALSE(dialog.Succeeded());
  EXPECT_EQ(Layout(2), 11);
  EXPECT_EQ(Users(2), 2u);
  EXPECT_EQ(Layout(1), 5);
  EXPECT_EQ(Layout(3), 5);
  QAbstractItemModel* model = ListModel(&dialog, "layoutList");
  EXPECT_EQ(Cell(model, 1, 1), ResourceString(9606));
  EXPECT_EQ(Cell(model, 2, 1), ResourceString(9607));
  auto* note = Child<CNoteCtrl>(&dialog, "warningNote");
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->Text().startsWith(ResourceString(9606)));
  EXPECT_TRUE(Backups().isEmpty());
  auto* cancel = Child<QPushButton>(&dialog, "cancelButton");
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_EQ(cancel->text(), DialogText(405, IDCANCEL));
  cancel->click();
  EXPECT_EQ(dialog.result(), CFileSystemDlg::kClosed);
}

TEST_F(FileSystemTest, AFailedRestoreIsReportedAndItsBackupKept)
{
  // The reader takes the layout but has room for only one of its two users afterwards.
  Sim(1, [](CSimReader& r) {
    r.users.capacity = 1;
    r.userPin = 5550123;
  });
  const LONG installerCode = FromSim<LONG>(1, [](CSimReader& r) { return r.installerPin; });
  OpenLoggedOn();
  CFileSystemDlg dialog(context);
  dialog.show();
  // The reader's layout and firmware are read on a worker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsReadingReader(); }, 30000));
  auto* list = Child<QTreeView>(&dialog, "layoutList");
  list->setCurrentIndex(list->model()->index(5, 0));
  messages.answers = {MessageAnswer::Yes};
  Child<QPushButton>(&dialog, "okButton")->click();
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{9605});
  ASSERT_TRUE(Ran([&] { return dialog.IsDone(); }));

  EXPECT_FALSE(dialog.Succeeded());
  EXPECT_EQ(Layout(1), 5);
  EXPECT_EQ(Users(1), 1u);
  ASSERT_EQ(dialog.KeptBackups().size(), 1);
  const QString backup = dialog.KeptBackups().front();
  QFile file(backup);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << backup.toStdString();
  const QByteArray content = file.readAll();
  EXPECT_TRUE(content.contains("Holder 0") && content.contains("Holder 1"));
  EXPECT_TRUE(Child<CNoteCtrl>(&dialog, "warningNote")->Text().contains(QDir::toNativeSeparators(backup)));
  // The readers' access codes stay out of the file; the other parameters are in it.
  QList<int> numbers;
  static const QRegularExpression number(QStringLiteral("<Number\\b[^>]*>\\s*(\\d+)\\s*</Number>"));
  for (auto match = number.globalMatch(QString::fromUtf8(content)); match.hasNext();)
    numbers << match.next().captured(1).toInt();
  EXPECT_TRUE(numbers.contains(kLayoutParameter)) << content.toStdString();
  EXPECT_FALSE(numbers.contains(24));
  EXPECT_FALSE(numbers.contains(25));
  EXPECT_FALSE(content.contains("5550123"));
  EXPECT_FALSE(content.contains(QByteArray::number(static_cast<int>(installerCode))));
  // Transfer Settings still takes it as a whole source: both users and the parameters.
  transfer::SettingsContents contents;
  ASSERT_TRUE(transfer::ReadXmlFile(backup.toStdU16String(), u"1.0", contents));
  EXPECT_TRUE(contents.holdsParameters);
  EXPECT_EQ(contents.users.size(), 2u);

  // Every folder and file the program wrote below its data folder is its owner's alone.
  const QString data = QString::fromStdString((m_root / "data").string());
  QDirIterator entries(data, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  int files = 0;
  while (entries.hasNext()) {
    const QString entry = entries.next();
    struct stat st {};
    ASSERT_EQ(0, ::lstat(QFile::encodeName(entry).constData(), &st)) << entry.toStdString();
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, 0700u) << entry.toStdString();
    } else {
      EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.toStdString();
      ++files;
    }
  }
  EXPECT_EQ(files, 1);
  for (const QString& folder : {FileSystemBackupFolder(), QFileInfo(FileSystemBackupFolder()).path()}) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(folder).constData(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder.toStdString();
  }
}

// ---- configuration wizard --------------------------------------------------------------------

class FileSystemPagesTest : public FileSystemTest {
protected:
  void TearDown() override
  {
    wizard.reset();
    FileSystemTest::TearDown();
  }
  // The wizard on the file-system choice page with the three readers found (and new).
  void OpenOnChoicePage(bool timeSchemes)
  {
    Open();
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate));
    key.SetDWORD(u"UseTimeSchemes", timeSchemes ? 1 : 0);
    wizard = std::make_unique<CConfigurationWizard>(context, false, false, false);
    std::shared_ptr<CReaderInfo> found, fresh;
    for (BYTE a : {1, 2, 3}) {
      auto record = std::make_unique<CReaderInfo>(Reader(kPort, a), 0);
      auto copy = std::make_unique<CReaderInfo>();
      copy->CopyFrom(*record, false);
      if (!found) {
        found = std::move(record);
        fresh = std::move(copy);
      } else {
        found->Append(std::move(record));
        fresh->Append(std::move(copy));
      }
    }
    wizard->Store().SetReaderList(u"FoundReaders", found);
    wizard->Store().SetReaderList(u"NewReaders", fresh);
    wizard->Store().SetValue(u"ShowTimeSchemePages", CComVariant(true));
    wizard->show();
    ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kSelectFileSystemPage));
    // The page reads the readers' layouts on its worker.
    auto* page = static_cast<CWizPageConfigSelectFileSystem*>(
        wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kSelectFileSystemPage)));
    ASSERT_TRUE(QTest::qWaitFor([page] { return !page->IsReading(); }, 30000));
    QCoreApplication::processEvents();
  }
  int ActiveId() const { return wizard->GetActivePage() ? wizard->GetActivePage()->GetDialogId() : -1; }
  QPushButton* Button(const char* name) { return wizard->findChild<QPushButton*>(QString::fromLatin1(name)); }
  void Press(const char* name)
  {
    QCoreApplication::processEvents();
    ASSERT_TRUE(Button(name)->isVisible() && Button(name)->isEnabled()) << name;
    QTest::mouseClick(Button(name), Qt::LeftButton);
    // The change page reads the readers' layouts on its worker when it is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ChangePage()->IsReading(); }, 30000));
    QCoreApplication::processEvents();
  }
  QStandardItemModel* ChoiceRows()
  {
    return static_cast<QStandardItemModel*>(
        wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kSelectFileSystemPage))
            ->findChild<QTreeView*>(QStringLiteral("readerList"))
            ->model());
  }
  CWizPageConfigFileSystem* ChangePage()
  {
    return static_cast<CWizPageConfigFileSystem*>(
        wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kFileSystemPage)));
  }
  std::vector<LONG> NewReaders()
  {
    std::vector<LONG> serials;
    for (CReaderInfo* r = wizard->Store().GetReaderList(u"NewReaders").get(); r; r = r->GetNext())
      serials.push_back(r->GetSerialNumber());
    return serials;
  }

  std::unique_ptr<CConfigurationWizard> wizard;
};

TEST_F(FileSystemPagesTest, ChoicePageShowsLongReaderNamesWhole)
{
  const QString name = QStringLiteral("Entrance hall north door");
  Sim(1, [&name](CSimReader& r) { r.name = name.toStdString(); });
  OpenOnChoicePage(false);
  ASSERT_EQ(ActiveId(), config_wizard::kSelectFileSystemPage);
  auto* list = wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kSelectFileSystemPage))
                   ->findChild<QTreeView*>(QStringLiteral("readerList"));
  ASSERT_EQ(ChoiceRows()->item(0, 0)->text(), name);
  EXPECT_EQ(quarn::test::CutTexts(list), QStringList());
}

TEST_F(FileSystemPagesTest, ReadersAtTheCommonLayoutNeedNoChangeAndBackFindsThePagesShown)
{
  OpenOnChoicePage(false);
  ASSERT_EQ(ActiveId(), config_wizard::kSelectFileSystemPage);
  auto* box = wizard->findChild<QComboBox*>(QStringLiteral("layoutBox"));
  EXPECT_EQ(box->count(), 16);
  EXPECT_EQ(box->currentData().toInt(), 11);
  // The long descriptions can be read whole: the open list fits each, the tooltip the chosen.
  EXPECT_EQ(box->toolTip(), box->currentText());
  for (int i = 0; i < box->count(); ++i)
    EXPECT_LE(box->view()->fontMetrics().horizontalAdvance(box->itemText(i)), box->view()->minimumWidth()) << i;
  EXPECT_TRUE(Button("nextButton")->isEnabled());
  // Back goes to the last page that was shown before.
  struct Back {
    bool firmware, upload, timeSchemes;
    int page;  // 0: the page before in the sheet (the upload page)
  };
  for (const Back& b : {Back{true, true, true, 0}, Back{true, false, true, 462},
                        Back{false, false, true, config_wizard::kTimeSchemesPage},
                        Back{false, false, false, config_wizard::kReadersPage}}) {
    wizard->Store().SetValue(u"ShowFirmwarePages", CComVariant(b.firmware));
    wizard->Store().SetValue(u"ShowUploadPage", CComVariant(b.upload));
    wizard->Store().SetValue(u"ShowTimeSchemePages", CComVariant(b.timeSchemes));
    EXPECT_EQ(wizard->GetActivePage()->OnWizardBack(), b.page) << b.firmware << b.upload << b.timeSchemes;
  }
  // Next finds every reader at its layout: nothing to change.
  Press("nextButton");
  ASSERT_EQ(ActiveId(), config_wizard::kFileSystemPage);
  EXPECT_TRUE(ChangePage()->IsDone());
  auto* rows = ChangePage()->findChild<QTreeView*>(QStringLiteral("readerList"))->model();
  EXPECT_EQ(rows->rowCount(), 0);  // none was checked
  Press("nextButton");
  ASSERT_EQ(ActiveId(), config_wizard::kFinishPage);
  Press("backButton");
  EXPECT_EQ(ActiveId(), config_wizard::kFileSystemPage);
}

TEST_F(FileSystemPagesTest, WithTimeSchemesEveryReaderIsChangedAndAFailureLeavesTheNewReaders)
{
  for (BYTE a : {1, 3})
    Sim(a, [](CSimReader& r) { r.parameters.SetValue(kLayoutParameter, 16); });
  OpenOnChoicePage(true);
  auto* box = wizard->findChild<QComboBox*>(QStringLiteral("layoutBox"));
  EXPECT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentData().toInt(), 16);
  // Reader 2 at layout 11 must be checked before Next is offered.
  QCoreApplication::processEvents();
  EXPECT_FALSE(Button("nextButton")->isEnabled());
  ChoiceRows()->item(1, 0)->setCheckState(Qt::Checked);
  QCoreApplication::processEvents();
  ASSERT_TRUE(Button("nextButton")->isEnabled());
  box->setCurrentIndex(box->findData(17));
  Press("nextButton");
  ASSERT_EQ(ActiveId(), config_wizard::kFileSystemPage);
  EXPECT_EQ(wizard->Store().GetValue(u"FileSystem", quarn::settings::kConfigurationKey).lVal, 17);

  // The second of three fails while its users are written back; the third is still changed.
  FailCommand(2, qcAddUser, 0);
  messages.answers = {MessageAnswer::Ok};
  Press("nextButton");
  EXPECT_TRUE(ChangePage()->IsChanging());
  ASSERT_TRUE(Ran([&] { return ChangePage()->IsDone(); }));
  for (BYTE a : {1, 2, 3})
    EXPECT_EQ(Layout(a), 17) << int(a);
  EXPECT_EQ(Users(1), 2u);
  EXPECT_EQ(Users(3), 2u);
  EXPECT_EQ(ChangePage()->FailedReaders(), std::vector<LONG>{1002});
  ASSERT_EQ(messages.TextIds(), std::vector<UINT>{10006});
  EXPECT_TRUE(messages.calls[0].text.contains(QStringLiteral("- Office")));
  EXPECT_EQ(ChangePage()->KeptBackups().size(), 1);
  EXPECT_TRUE(messages.calls[0].text.contains(QDir::toNativeSeparators(ChangePage()->KeptBackups().front())));

  // The failed reader leaves its network's list on a worker before the wizard goes on.
  Press("nextButton");
  ASSERT_TRUE(Ran([&] { return ActiveId() != config_wizard::kFileSystemPage; }));
  EXPECT_EQ(NewReaders(), (std::vector<LONG>{1001, 1003}));
}

// ---- holidays --------------------------------------------------------------------------------

class HolidaysTest : public FileSystemTest {
protected:
  void SetHolidays(BYTE a, std::vector<SimHoliday> holidays)
  {
    Sim(a, [&](CSimReader& r) { r.schedules.holidays = holidays; });
  }
  std::vector<std::string> Holidays(BYTE a)
  {
    return FromSim<std::vector<std::string>>(a, [](CSimReader& r) {
      std::vector<std::string> names;
      for (const SimHoliday& h : r.schedules.holidays)
        names.push_back(h.description);
      return names;
    });
  }
  static CHolidayRecord Holiday(const char* name, int daysFromNow, int days)
  {
    const QDate day = QDate::currentDate().addDays(daysFromNow);
    return {QString::fromLatin1(name), QDateTime(day, QTime(0, 0)), QDateTime(day.addDays(days), QTime(23, 59, 59)),
            true};
  }
};

TEST_F(HolidaysTest, TheListIsWrittenToTheReaderOrToEveryReader)
{
  // The holidays' dates as the readers keep them: seconds since 2000-01-01, local time.
  const DWORD now = static_cast<DWORD>(QDateTime(QDate(2000, 1, 1), QTime(0, 0)).secsTo(QDateTime::currentDateTime()));
  SetHolidays(1, {{now + 10 * kDay, now + 11 * kDay, "Summer"}});
  SetHolidays(2, {{now + 1 * kDay, now + 2 * kDay, "Other"}});
  Open();
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "all readers" : "the current reader");
    CReaderHolidaysDlg dialog(context);
    quarn::test::CompleteDialogWaits(dialog);
    ASSERT_TRUE(dialog.IsReady());
    dialog.show();
    ASSERT_EQ(dialog.Count(), all ? 2 : 1);
    EXPECT_FALSE(Child<QPushButton>(&dialog, "okButton")->isEnabled());
    if (all) {
      // The box alone is a change: OK writes the list as it is.
      Child<QCheckBox>(&dialog, "allReaders")->click();
    } else {
      dialog.AddRecord(Holiday("Spring", 2, 1));
      EXPECT_EQ(dialog.Record(0).description, QStringLiteral("Spring"));  // sorted by start
    }
    ASSERT_TRUE(Child<QPushButton>(&dialog, "okButton")->isEnabled());
    Child<QPushButton>(&dialog, "okButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(messages.calls.empty());
  }
  for (BYTE a : {1, 2, 3})
    EXPECT_EQ(Holidays(a), (std::vector<std::string>{"Spring", "Summer"})) << int(a);
}

TEST_F(HolidaysTest, AFailedWriteKeepsTheDialogAndItsChanges)
{
  Open();
  CReaderHolidaysDlg dialog(context);
  quarn::test::CompleteDialogWaits(dialog);
  ASSERT_TRUE(dialog.IsReady());
  dialog.show();
  dialog.AddRecord(Holiday("Spring", 2, 1));
  Child<QCheckBox>(&dialog, "allReaders")->setChecked(true);
  FailCommand(2, qcRemoveHolidays, 0);
  messages.ExpectOk({9656});
  Child<QPushButton>(&dialog, "okButton")->click();
  ASSERT_EQ(messages.TextIds(), std::vector<UINT>{9656});
  EXPECT_EQ(messages.calls[0].text, ResourceString(9656, std::u16string(u"Office")));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.IsModified());
  EXPECT_TRUE(Child<QPushButton>(&dialog, "okButton")->isEnabled());
  EXPECT_EQ(Holidays(1), std::vector<std::string>{"Spring"});

  // Cancel warns of the unsaved changes when warnings are on; No keeps the dialog.
  context.options->ShowWarnings = true;
  messages.answers = {MessageAnswer::No};
  Child<QPushButton>(&dialog, "cancelButton")->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{9656, 9655}));
}

TEST_F(HolidaysTest, NoHolidayIsDroppedForSharingItsStart)
{
  const DWORD now = static_cast<DWORD>(QDateTime(QDate(2000, 1, 1), QTime(0, 0)).secsTo(QDateTime::currentDateTime()));
  SetHolidays(1, {{now + 10 * kDay, now + 11 * kDay, "Summer"}});
  Open();
  CReaderHolidaysDlg dialog(context);
  quarn::test::CompleteDialogWaits(dialog);
  ASSERT_TRUE(dialog.IsReady());
  dialog.show();
  dialog.AddRecord(Holiday("Spring", 2, 1));
  const QDateTime taken = dialog.Record(0).start;

  // Add: the holiday dialog refuses a start that is already listed and stays open.
  bool refusedOpen = false;
  QTimer::singleShot(0, &dialog, [&] {
    auto* add = qobject_cast<CAddHolidayDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(add, nullptr);
    Child<QLineEdit>(add, "descriptionEdit")->setText(QStringLiteral("Twin"));
    Child<QDateEdit>(add, "startDate")->setDate(taken.date());
    Child<QTimeEdit>(add, "startTime")->setTime(taken.time());
    Child<QDateEdit>(add, "endDate")->setDate(taken.date().addDays(4));
    messages.ExpectOk({13252});
    add->accept();
    refusedOpen = add->isVisible();
    add->reject();
  });
  Child<QPushButton>(&dialog, "addButton")->click();
  EXPECT_TRUE(refusedOpen);
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{13252});
  EXPECT_EQ(dialog.Count(), 2);

  // A list that holds two with one start anyhow is not written without one of them.
  dialog.AddRecord(Holiday("Twin", 2, 4));
  ASSERT_EQ(dialog.Count(), 3);
  messages.calls.clear();
  messages.ExpectOk({13253});
  Child<QPushButton>(&dialog, "okButton")->click();
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{13253});
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.IsModified());
  EXPECT_EQ(Holidays(1), std::vector<std::string>{"Summer"});

  // A warning box that cannot be shown drops no changes: Cancel keeps the dialog.
  context.options->ShowWarnings = true;
  messages.fail = true;
  Child<QPushButton>(&dialog, "cancelButton")->click();
  EXPECT_TRUE(dialog.isVisible());
  messages.fail = false;

  // Another start for the second lets both reach the reader.
  for (int row = 0; row < dialog.Count(); ++row)
    if (dialog.Record(row).description == QStringLiteral("Twin")) {
      auto* list = Child<QTreeView>(&dialog, "holidayList");
      list->setCurrentIndex(list->model()->index(row, 0));
      messages.answers = {MessageAnswer::Yes};
      Child<QPushButton>(&dialog, "removeButton")->click();
    }
  dialog.AddRecord(Holiday("Twin", 3, 4));
  messages.calls.clear();
  Child<QPushButton>(&dialog, "okButton")->click();
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(Holidays(1), (std::vector<std::string>{"Spring", "Twin", "Summer"}));
}

TEST_F(HolidaysTest, AReaderWithoutHolidayStorageIsOfferedTheFileSystemDialog)
{
  Sim(1, [](CSimReader& r) { r.schedules.holidayStoreReady = false; });
  OpenLoggedOn();
  // No: the dialog is not shown and the reader is left as it is.
  messages.answers = {MessageAnswer::No};
  {
    CReaderHolidaysDlg dialog(context);
    quarn::test::CompleteDialogWaits(dialog);
    EXPECT_FALSE(dialog.IsReady());
    EXPECT_TRUE(launcher.requests.empty());
  }
  // Yes: the file-system dialog changes the layout, then the holidays are read.
  messages.calls.clear();
  messages.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
  // The holidays dialog asks from its read's end, in the event loop: the file-system dialog
  // runs modal there, as in the program, driven by a timer.
  launcher.handler = [&](const quarn::shell::DialogRequest& request) {
    EXPECT_EQ(request.id, DialogId::FileSystem);
    CFileSystemDlg fileSystem(context);
    bool read = false, done = false;
    QElapsedTimer bound;
    bound.start();
    QTimer drive;
    QObject::connect(&drive, &QTimer::timeout, &fileSystem, [&] {
      if (bound.elapsed() > 30000) {
        fileSystem.done(QDialog::Rejected);
      } else if (!read && !fileSystem.IsReadingReader()) {
        read = true;
        auto* list = Child<QTreeView>(&fileSystem, "layoutList");
        list->setCurrentIndex(list->model()->index(16, 0));
        Child<QPushButton>(&fileSystem, "okButton")->click();
      } else if (read && !done) {
        Advance(300ms);
        done = fileSystem.IsDone();
        if (done)
          Child<QPushButton>(&fileSystem, "cancelButton")->click();
      }
    });
    drive.start(10);
    const int result = fileSystem.exec();
    EXPECT_TRUE(read);
    EXPECT_TRUE(done);
    return result;
  };
  CReaderHolidaysDlg dialog(context);
  quarn::test::CompleteDialogWaits(dialog);
  EXPECT_TRUE(dialog.IsReady());
  EXPECT_EQ(dialog.Count(), 0);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{9658, 9605}));
  EXPECT_EQ(Layout(1), 16);
  EXPECT_EQ(Users(1), 2u);
}

TEST_F(HolidaysTest, HolidayDialogChecksThePeriodAndRowsShowWhereNowLies)
{
  Open();
  CReaderHolidaysDlg holidays(context);
  quarn::test::CompleteDialogWaits(holidays);
  ASSERT_TRUE(holidays.IsReady());
  struct Case {
    const char* name;
    int endSecondsFromStart;
    bool accepted;
  };
  const Case cases[] = {{"end equals start", 0, true}, {"end a second early", -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.calls.clear();
    if (!c.accepted)
      messages.ExpectOk({9657});
    CHolidayRecord record;
    CAddHolidayDlg dialog(context, record);
    // A new holiday spans the whole of today.
    EXPECT_EQ(Child<QTimeEdit>(&dialog, "startTime")->time(), QTime(0, 0, 0));
    EXPECT_EQ(Child<QTimeEdit>(&dialog, "endTime")->time(), QTime(23, 59, 59));
    Child<QLineEdit>(&dialog, "descriptionEdit")->setText(QStringLiteral("Inventory"));
    const QDateTime start(QDate(2030, 5, 1), QTime(8, 0, 0));
    const QDateTime end = start.addSecs(c.endSecondsFromStart);
    Child<QDateEdit>(&dialog, "startDate")->setDate(start.date());
    Child<QTimeEdit>(&dialog, "startTime")->setTime(start.time());
    Child<QDateEdit>(&dialog, "endDate")->setDate(end.date());
    Child<QTimeEdit>(&dialog, "endTime")->setTime(end.time());
    dialog.accept();
    EXPECT_EQ(record.valid, c.accepted);
    EXPECT_EQ(messages.TextIds(), c.accepted ? std::vector<UINT>{} : std::vector<UINT>{9657});
    if (c.accepted) {
      EXPECT_EQ(record.end, start);
    }
  }

  holidays.AddRecord(Holiday("Past", -5, 1));
  holidays.AddRecord(Holiday("Today", 0, 0));
  holidays.AddRecord(Holiday("Ahead", 3, 1));
  auto* model = ListModel(&holidays, "holidayList");
  const std::vector<std::pair<QString, int>> rows = {{QStringLiteral("Past"), CReaderHolidaysDlg::Past},
                                                     {QStringLiteral("Today"), CReaderHolidaysDlg::Current},
                                                     {QStringLiteral("Ahead"), CReaderHolidaysDlg::Ahead}};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(Cell(model, row, 0), rows[static_cast<size_t>(row)].first);
    EXPECT_EQ(model->index(row, 0).data(CReaderHolidaysDlg::kImageRole).toInt(), rows[static_cast<size_t>(row)].second);
  }
  // At 20 holidays Add is disabled.
  for (int n = holidays.Count(); n < CReaderHolidaysDlg::kMaxHolidays; ++n)
    holidays.AddRecord(Holiday("More", 10 + n, 0));
  EXPECT_FALSE(Child<QPushButton>(&holidays, "addButton")->isEnabled());
}

// ---- reader configuration --------------------------------------------------------------------

TEST_F(FileSystemTest, ConfigurationDialogShowsTheOSVersionOnlyUpTo162)
{
  Sim(1, [](CSimReader& r) { r.versions.application = 162; });
  Sim(2, [](CSimReader& r) {
    r.versions.application = 163;
    r.serialNumber = 0x1A2B;
  });
  Open();
  for (BYTE a : {1, 2}) {
    SCOPED_TRACE(int(a));
    CReaderConfigurationDlg dialog(context, Reader(kPort, a));
    quarn::test::CompleteDialogWaits(dialog);
    ASSERT_TRUE(dialog.IsReady());
    dialog.show();
    EXPECT_EQ(Child<QLabel>(&dialog, "osVersion")->isVisible(), a == 1);
    EXPECT_EQ(Child<QLabel>(&dialog, "applicationVersion")->text(),
              a == 1 ? QStringLiteral("1.62") : QStringLiteral("1.63"));
    EXPECT_EQ(Child<QLabel>(&dialog, "bootloaderVersion")->text(), QStringLiteral("1.10"));
    EXPECT_EQ(Child<QLabel>(&dialog, "serialNumber")->text(),
              a == 1 ? QStringLiteral("000003E9") : QStringLiteral("00001A2B"));
  }
}

}  // namespace
