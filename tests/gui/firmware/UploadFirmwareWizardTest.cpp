// The firmware upload wizard on simulated readers: readers updated one after the other with
// their rows and results, a failing reader that leaves the others to go on, broken files
// refused on the file page before any reader hears of them, the queue that cannot start, the
// system area's repair values, and the choices kept from the last run.
#include "BusyLine.h"
#include "DialogWaits.h"
#include "FirmwareFixture.h"

#include "api/link/QR9Message.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/wizards/PageUploadProgress.h"
#include "gui/wizards/upload/PageUploadFirmwareFiles.h"
#include "gui/wizards/upload/UploadFirmwareWizard.h"
#include "gui/wizards/WizardDialogs.h"
#include "gui/shell/services/DialogTable.h"
#include "platform/registry/Registry.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using quarn::sim::CSimReader;

constexpr int kProgressPage = 432;
constexpr int kFinishPage = 443;

class UploadFirmwareWizardTest : public quarn::test::FirmwareFixture {
protected:
  CUploadFirmwareWizard& Open() { return Show(std::make_unique<CUploadFirmwareWizard>(context)); }
  CUploadFirmwareWizard& Wizard() { return static_cast<CUploadFirmwareWizard&>(*sheet); }

  // Welcome, package form, the file, every reader ticked: the progress page, not started.
  void ToProgressPage(const QString& file)
  {
    Open();
    Click("nextButton");
    Child<QRadioButton>("packageForm")->setChecked(true);
    Click("nextButton");
    Child<QLineEdit>("osFile")->setText(file);
    Click("nextButton");
    ASSERT_EQ(ActiveId(), CPageSelectReaders::kDialogId);
    Page<CPageSelectReaders>(CPageSelectReaders::kDialogId)->CheckAll(true);
    Click("nextButton");
    ASSERT_EQ(ActiveId(), kProgressPage);
  }
  CProgressListViewCtrl* ProgressList() { return Child<CProgressListViewCtrl>("progressList"); }
  QString Cell(QAbstractItemModel* model, int row, int column) { return model->index(row, column).data().toString(); }
  bool RunToFinish()
  {
    Click("nextButton");
    return QTest::qWaitFor([&] { return ActiveId() == kFinishPage; }, 60000);
  }
  std::vector<LONG> Tags()
  {
    std::vector<LONG> tags;
    for (CReaderInfo* r = Wizard().Store().GetReaderList(u"SelectedReaders").get(); r; r = r->GetNext())
      tags.push_back(r->GetTag());
    return tags;
  }
  static QString Text(UINT id) { return quarn::shell::ResourceString(id); }
};

TEST_F(UploadFirmwareWizardTest, ReadersAreUpdatedOneAfterTheOtherAndRestarted)
{
  context.options->SynchronizeClockAfterReset = true;
  Readers({1, 2}, [](CSimReader& r) { r.SetClockSeconds(0); });
  ASSERT_NO_FATAL_FAILURE(ToProgressPage(Fixture("firmware.hex")));
  CProgressListViewCtrl* list = ProgressList();
  QAbstractItemModel* rows = list->model();
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(Cell(rows, 0, 1), Text(8733));
  EXPECT_EQ(Cell(rows, 1, 1), Text(8733));

  // What the first row says when the second reader's upload starts.
  QString firstWhenSecondStarts;
  QObject::connect(rows, &QAbstractItemModel::dataChanged, [&] {
    if (firstWhenSecondStarts.isEmpty() && list->ItemMode(1) == 2)
      firstWhenSecondStarts = Cell(rows, 0, 1);
  });
  bus->ClearFrames();
  ASSERT_TRUE(RunToFinish());

  EXPECT_EQ(firstWhenSecondStarts, Text(8728));
  // Every flash command and the restart of reader 1 come before the second reader's flash.
  std::vector<BYTE> order;
  for (const auto& frame : bus->Frames())
    if (!frame.broken && (frame.request.code == qcEraseFlashMemory || frame.request.code == qcWriteFlashMemory ||
                          frame.request.code == qcReset))
      if (order.empty() || order.back() != frame.request.address)
        order.push_back(frame.request.address);
  EXPECT_EQ(order, (std::vector<BYTE>{1, 2}));
  for (BYTE address : {1, 2})
    bus->Update(address, [&](CSimReader& r) {
      EXPECT_EQ(r.memory.erases, (std::array<int, 2>{1, 1})) << int(address);
      EXPECT_EQ(r.softwareMode, quarn::sim::kSoftwareModeApplication) << int(address);
      EXPECT_GT(r.ClockSeconds(), 20u * 365 * 24 * 3600) << "the clock was set after the reset";
    });

  // The finish page: both uploaded, the total time in whole seconds.
  EXPECT_EQ(Tags(), (std::vector<LONG>{0, 0}));
  auto* results = Child<QTreeView>("resultList");
  ASSERT_EQ(results->model()->rowCount(), 2);
  EXPECT_EQ(Cell(results->model(), 1, 2), Text(8728));
  const CComVariant time = Wizard().Store().GetValue(u"UploadTime");
  ASSERT_EQ(time.vt, VT_UI4);
  EXPECT_EQ(Child<QLabel>("summary")->text(),
            quarn::shell::ResourceString(8710, static_cast<unsigned long>(time.ulVal / 1000)));
  EXPECT_TRUE(ButtonReady("finishButton"));
  EXPECT_EQ(quarn::platform::Utf8ToUtf16(Fixture("firmware.hex").toStdString()), [] {
    CRegistry key;
    char16_t name[300] = {};
    key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn");
    key.QueryString(u"LastUploadedFRMFilename", name, 300);
    return std::u16string(name);
  }());

  // Shown again in the same run, the page finds nothing due and passes without a job.
  ASSERT_TRUE(Wizard().SetCurSelId(kProgressPage));
  EXPECT_EQ(Cell(rows, 0, 1), Text(8734));
  EXPECT_EQ(Child<QLabel>("statusText")->text(), Text(8735));
  bus->ClearFrames();
  Click("nextButton");
  EXPECT_EQ(ActiveId(), kFinishPage);
  EXPECT_TRUE(AddressesOf(qcEraseFlashMemory).empty());

  // Finish logs the current reader on on a worker: with the line busy the sheet stays, its
  // buttons off, and closes as accepted once the line is free.
  CReaderInfo record(Reader(kPort, 1), 0);
  record.SetPassword(llInstaller, 0);
  context.currentReader = &record;
  quarn::test::BusyLine line;
  ASSERT_TRUE(line.Hold(*bus, 2, Reader(kPort, 2)));
  watchdog->Reset();
  watchdog->Call(QStringLiteral("Finish"), [&] { Click("finishButton"); });
  ASSERT_TRUE(line.WaitBehind());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(ButtonReady("finishButton"));
  line.Release();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, quarn::test::BusyLine::kBound));
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  EXPECT_EQ(S_OK, Reader(kPort, 1)->get_IsLoggedOn(&loggedOn));
  EXPECT_EQ(loggedOn, VARIANT_TRUE);
  context.currentReader = nullptr;
  watchdog->Check();
  EXPECT_EQ(line.GuiPauses(), 0);
}

TEST_F(UploadFirmwareWizardTest, AReaderAtAddressZeroHasItsSystemAreaRepairedOnAWorkerBeforeItsReset)
{
  // Reader 0 is updated first; as its row tells the upload's success, another thread's
  // exchange with an address without a reader takes the line.
  context.options->SynchronizeClockAfterReset = true;
  Readers({0, 2}, [](CSimReader& r) { r.SetClockSeconds(0); });
  ASSERT_NO_FATAL_FAILURE(ToProgressPage(Fixture("firmware.hex")));
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kPort, &network));
  CComPtr<_ICommunication> link;
  ASSERT_EQ(S_OK, network->QueryInterface(IID__ICommunication, reinterpret_cast<void**>(&link)));
  quarn::test::BusyLine line;
  line.InstallGate();
  QAbstractItemModel* rows = ProgressList()->model();
  std::atomic<bool> held{false};
  QObject::connect(rows, &QAbstractItemModel::dataChanged, [&] {
    if (held || Cell(rows, 0, 1) != Text(8728))
      return;
    // The other thread's way to the line passes as an operator's time in a dialog would.
    quarn::test::RunWhileModal([&] { held = line.HoldWithProbe(link, false); });
    bus->ClearFrames();
  });
  Click("nextButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, 60000));
  ASSERT_TRUE(line.WaitBehind());
  EXPECT_TRUE(Page<CPageUploadProgress>(kProgressPage)->IsUploading());
  EXPECT_EQ(Cell(rows, 0, 1), Text(8724));
  EXPECT_TRUE(AddressesOf(qcWriteSerialEEPROM).empty());
  EXPECT_TRUE(AddressesOf(qcReset).empty());
  line.Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return ActiveId() == kFinishPage; }, 60000));
  EXPECT_EQ(Tags(), (std::vector<LONG>{0, 0}));
  // The repair wrote the system area before the restart: the line's speed, summing to 0.
  std::vector<BYTE> order;
  for (const auto& frame : bus->Frames())
    if (!frame.broken && frame.request.address == 0 &&
        (frame.request.code == qcWriteSerialEEPROM || frame.request.code == qcReset))
      order.push_back(frame.request.code);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), qcWriteSerialEEPROM);
  EXPECT_EQ(order.back(), qcReset);
  bus->Update(0, [](CSimReader& r) {
    BYTE sum = 0;
    for (std::size_t i = 0; i < kSystemAreaSize; ++i)
      sum = static_cast<BYTE>(sum + r.memory.eeprom[i]);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(r.memory.eeprom[9], SystemAreaBaudCode(9600));
    EXPECT_GT(r.ClockSeconds(), 20u * 365 * 24 * 3600) << "the clock was set after the reset";
  });
  EXPECT_EQ(line.GuiPauses(), 0);
}

TEST_F(UploadFirmwareWizardTest, AFailingReaderGetsItsResultAndTheNextOneIsStillUpdated)
{
  Readers({1, 2});
  RefuseErase(1);
  ASSERT_NO_FATAL_FAILURE(ToProgressPage(Fixture("firmware.hex")));
  ASSERT_TRUE(RunToFinish());

  // A package reports no operating-system step: the failed erase is the application area's.
  EXPECT_EQ(Tags(), (std::vector<LONG>{urEraseQAPFailed, urUploaded}));
  const std::vector<BYTE> writes = AddressesOf(qcWriteFlashMemory);
  EXPECT_FALSE(writes.empty());
  EXPECT_EQ(std::count(writes.begin(), writes.end(), 1), 0) << "nothing is written after a refused erase";
  bus->Update(2, [](CSimReader& r) { EXPECT_EQ(r.memory.erases, (std::array<int, 2>{1, 1})); });
  auto* results = Child<QTreeView>("resultList")->model();
  EXPECT_EQ(Cell(results, 0, 2), Text(8715));
  EXPECT_EQ(Cell(ProgressList()->model(), 0, 1), Text(8715)) << "the row keeps the first failure";
  EXPECT_EQ(Cell(results, 1, 2), Text(8728));
  EXPECT_EQ(Child<QLabel>("summary")->text(), Text(8719));
  EXPECT_TRUE(Child<QLabel>("finalError")->text().isEmpty());
}

// A reader that stops answering is told so in its row and on the finish page, never as a
// write that failed; the next reader is still updated.
TEST_F(UploadFirmwareWizardTest, AReaderThatDoesNotAnswerIsToldSo)
{
  Readers({1, 2});
  ASSERT_NO_FATAL_FAILURE(ToProgressPage(Fixture("firmware.hex")));
  quarn::sim::SimFault silent;
  silent.kind = quarn::sim::SimFault::Silence;
  silent.count = -1;
  bus->InjectFault(1, silent);
  ASSERT_TRUE(RunToFinish());
  EXPECT_EQ(Tags(), (std::vector<LONG>{urNoAnswer, urUploaded}));
  auto* results = Child<QTreeView>("resultList")->model();
  EXPECT_EQ(Cell(results, 0, 2), Text(13124));
  EXPECT_EQ(Cell(ProgressList()->model(), 0, 1), Text(13124));
  EXPECT_EQ(Cell(results, 1, 2), Text(8728));
  EXPECT_EQ(Child<QLabel>("summary")->text(), Text(8719));
}

TEST_F(UploadFirmwareWizardTest, BrokenFilesAreRefusedOnTheFilePageAndNoReaderHearsOfThem)
{
  Readers({1});
  const std::string data = quarn::test::HexRecord(0x2000, 0, {1, 2, 3});
  std::string badChecksum = data;
  badChecksum[badChecksum.size() - 3] ^= 1;
  struct Case {
    const char* what;
    QString path;
    UINT text;
  } cases[] = {
      {"missing", WriteFile("gone.frm", "") + QStringLiteral(".missing"), 8712},
      {"truncated", WriteFile("cut.frm", data + data.substr(0, 9)), 8736},
      {"no end record", WriteFile("open.frm", data), 8736},
      {"bad checksum", WriteFile("sum.frm", badChecksum + quarn::test::HexEnd()), 8736},
      {"record of 17 bytes",
       WriteFile("big.frm", quarn::test::HexRecord(0x2000, 0, std::vector<BYTE>(17, 0)) + quarn::test::HexEnd()), 8736},
  };
  Open();
  Click("nextButton");
  Click("nextButton");  // the package form
  bus->ClearFrames();
  for (const Case& c : cases) {
    messages.calls.clear();
    messages.ExpectOk({c.text});
    Child<QLineEdit>("osFile")->setText(c.path);
    Click("nextButton");
    EXPECT_EQ(ActiveId(), CPageUploadFirmwareFiles::kDialogId) << c.what;
    ASSERT_EQ(messages.TextIds(), std::vector<UINT>{c.text}) << c.what;
    if (c.text == 8736) {
      EXPECT_TRUE(messages.calls[0].text.contains(c.path)) << c.what;
    }
  }
  EXPECT_TRUE(bus->Frames().empty());
  EXPECT_FALSE(Wizard().Store().HasValue(u"OSFilename"));
}

TEST_F(UploadFirmwareWizardTest, SeparateFilesAreBothCheckedWithTheirOwnTexts)
{
  Readers({1});
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
  key.SetDWORD(u"LastUploadedFRM", 0);
  key.SetString(u"LastUploadedFRMFilename", u"/somewhere/package.frm");
  key.SetString(u"LastUploadedOSFilename", u"/somewhere/os.hex");
  Open();
  Click("nextButton");
  EXPECT_TRUE(Child<QRadioButton>("separateForm")->isChecked());
  Click("nextButton");
  // The separate form shows both fields with the last names; the package name is not used.
  EXPECT_EQ(Child<QLineEdit>("osFile")->text(), QStringLiteral("/somewhere/os.hex"));
  EXPECT_TRUE(Child<QLineEdit>("qapFile")->isVisible());
  EXPECT_FALSE(ButtonReady("nextButton"));  // the second field is empty
  Child<QLineEdit>("qapFile")->setText(Fixture("application.hex"));
  messages.ExpectOk({8713, 8736});
  Click("nextButton");
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8713});
  Child<QLineEdit>("osFile")->setText(Fixture("os.hex"));
  Child<QLineEdit>("qapFile")->setText(WriteFile("cut.hex", quarn::test::HexRecord(0x8000, 0, {1})));
  Click("nextButton");
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8713, 8736}));
  Child<QLineEdit>("qapFile")->setText(Fixture("application.hex"));
  Click("nextButton");
  EXPECT_EQ(ActiveId(), CPageSelectReaders::kDialogId);
  EXPECT_TRUE(Wizard().Store().GetValue(u"UploadOSQAP").boolVal == VARIANT_TRUE);

  // Back to the form page and on in the package form: the stored package name comes back and
  // the second field is hidden.
  Click("backButton");
  Click("backButton");
  Child<QRadioButton>("packageForm")->setChecked(true);
  Click("nextButton");
  DWORD last = 0;
  key.QueryDWORD(u"LastUploadedFRM", last);
  EXPECT_EQ(last, 1u);
  EXPECT_EQ(Child<QLineEdit>("osFile")->text(), QStringLiteral("/somewhere/package.frm"));
  EXPECT_FALSE(Child<QLineEdit>("qapFile")->isVisible());
}

TEST_F(UploadFirmwareWizardTest, AQueueThatCannotStartEndsAtOnceWithTheFinalError)
{
  Open();
  // A record without a reader object: its upload cannot start.
  auto readers = std::make_shared<CReaderInfo>();
  Wizard().Store().SetReaderList(u"SelectedReaders", readers);
  Wizard().Store().SetValue(u"OSFilename", CComVariant(Fixture("firmware.hex").toStdU16String().c_str()));
  ASSERT_TRUE(Wizard().SetCurSelId(kProgressPage));
  ASSERT_TRUE(RunToFinish());
  const QString error = Child<QLabel>("finalError")->text();
  EXPECT_EQ(error, quarn::shell::ResourceString(8720, 1, 0x80004005ul));
  EXPECT_EQ(Tags(), std::vector<LONG>{urUploadQAPFailed});
  EXPECT_EQ(Child<QLabel>("summary")->text(), Text(8719));
}

TEST_F(UploadFirmwareWizardTest, TheLauncherRunsTheWizardModally)
{
  quarn::shell::CDialogTable table;
  PlugWizardDialogs(table, context);
  QString shown;
  QTimer::singleShot(0, [&] {
    auto* wizard = qobject_cast<CUploadFirmwareWizard*>(QApplication::activeModalWidget());
    if (!wizard)
      return;
    shown = wizard->windowTitle();
    wizard->reject();
  });
  quarn::shell::DialogRequest request;
  request.id = quarn::shell::DialogId::UploadFirmwareWizard;
  EXPECT_EQ(table.Run(nullptr, request), 2);
  EXPECT_EQ(shown, Text(8700));
}

TEST(UploadSystemAreaTest, RepairValues)
{
  const std::pair<LONG, BYTE> codes[] = {{9600, 0x3A}, {19200, 0x2A}, {38400, 0x1A}, {57600, 0x11}, {115200, 0x3A}};
  for (const auto& [rate, code] : codes)
    EXPECT_EQ(SystemAreaBaudCode(rate), code) << rate;
  std::array<BYTE, kSystemAreaSize> area{};
  area[0] = 0x30;
  area[30] = 0x07;
  SealSystemArea(area);
  EXPECT_EQ(area[31], 0xC9);
}

}  // namespace
