// The line traffic of a reader switch: the operator makes another reader current in the
// reader view of the main window, and the frame and the view both learn its facts.
#include "GuiReaderFixture.h"
#include "ReaderWaits.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"

#include "sim/SimBus.h"
#include "sim/SimProtocol.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace quarn::shell;

class ReaderSwitchTrafficTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    context.oem = std::make_unique<COEMInfo>();
    // The fixture's account is at installer level; it gets every right.
    context.currentAccount->SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
  }
  void TearDown() override
  {
    frame.reset();
    GuiReaderTest::TearDown();
  }

  // Readers at 1 and 2 behind COM3, named "R1" and "R2", with the installer code stored.
  void TwoReaders()
  {
    AddBus(3, {1, 2});
    for (BYTE a : {1, 2})
      Sim(a, [a](quarn::sim::CSimReader& r) {
        r.name = "R" + std::to_string(a);
        r.serialNumber = 7000u + a;
        r.installerPin = 1111;
        r.versions.application = 170;
      });
    context.api = Connect({3});
    for (SHORT a : {1, 2}) {
      CReaderInfo record(Reader(3, a), 0);
      record.SetPassword(2, 1111);
      ASSERT_TRUE(record.Save());
    }
    frame = std::make_unique<CMainFrame>(context, panes);
    quarn::test::CompleteReaderWaits(*frame);
    frame->resize(1000, 700);
    frame->show();
    Settle();
  }

  // The operator chooses the reader's entry in the location list; the frame and the view
  // go on until neither waits for the line any more.
  void Choose(const QString& name)
  {
    CReaderViewAdvanced& view = *frame->GetReaderView();
    const auto entries = view.Locations();
    int row = -1;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].text == name)
        row = static_cast<int>(i);
    ASSERT_GE(row, 0) << name.toStdString();
    view.findChild<QComboBox*>("locations")->setCurrentIndex(row);
    Settle();
    ASSERT_TRUE(context.currentReader);
    EXPECT_EQ(QString::fromStdU16String(context.currentReader->GetName()), name);
  }
  void Settle()
  {
    for (int pass = 0; pass < 3; ++pass) {
      frame->UpdateCommandStates();
      ASSERT_TRUE(Until([&] {
        return !frame->GetReaderView()->IsBusy() && !frame->IsReadingReaderFacts() && !frame->IsCountingReaders();
      }));
      ASSERT_TRUE(bus->WaitIdle());
      Pump(120);  // idle passes
    }
  }

  // The requests on the line since the last call, by kind: "presence", "poll", or the
  // command's code.
  std::map<std::string, int> Traffic()
  {
    EXPECT_TRUE(bus->WaitIdle());
    std::map<std::string, int> kinds;
    for (const auto& frameRecord : bus->Frames()) {
      const auto& request = frameRecord.request;
      std::string kind = frameRecord.broken                                ? "broken"
                         : request.frameType == quarn::sim::kFrameCommand  ? "code " + std::to_string(request.code)
                         : request.frameType == quarn::sim::kFramePresence ? "presence"
                         : request.frameType == quarn::sim::kFramePoll     ? "poll"
                                                                           : "other";
      ++kinds[kind];
    }
    bus->ClearFrames();
    return kinds;
  }
  static std::string Describe(const std::map<std::string, int>& kinds)
  {
    std::string text;
    int total = 0;
    for (const auto& [kind, count] : kinds) {
      text += kind + " x" + std::to_string(count) + "; ";
      total += count;
    }
    return std::to_string(total) + " frames: " + text;
  }

  CPaneTable panes;
  std::unique_ptr<CMainFrame> frame;
};

// The facts of a reader shown for the first time are read once, by the worker that logs it
// on for the view, and the frame takes that read: the line carries one question of each kind
// (its mode, configuration and file system, its databases, its version), and going back to a
// reader shown before carries nothing.
TEST_F(ReaderSwitchTrafficTest, TheFactsOfAReaderAreReadOnceForTheViewAndTheFrame)
{
  TwoReaders();
  Traffic();  // the scan and the logons with the stored codes
  const int ownReads = frame->OwnFactsReads();
  const std::map<std::string, int> firstShown{
      {"presence", 1},
      {"code " + std::to_string(quarn::sim::command::kGetNVP), 2},
      {"code " + std::to_string(quarn::sim::command::kGetDatabaseInfo), 1},
      {"code " + std::to_string(quarn::sim::command::kGetVersionInformation), 1}};
  for (const char* name : {"R1", "R2"}) {
    Choose(QString::fromLatin1(name));
    EXPECT_EQ(Traffic(), firstShown) << name << ": " << Describe(firstShown);
  }
  for (const char* name : {"R1", "R2"}) {
    Choose(QString::fromLatin1(name));
    EXPECT_EQ(Traffic(), (std::map<std::string, int>{})) << name << " again";
  }
  EXPECT_EQ(frame->OwnFactsReads(), ownReads) << "the frame read the facts the view had read";
  // The frame's commands stand on the facts taken: the reader keeps both databases.
  EXPECT_TRUE(frame->CurrentFacts().reader.eventDatabase);
  EXPECT_TRUE(frame->CurrentFacts().reader.userDatabase);
  EXPECT_EQ(context.currentReader->GetVersion(vtApplication), 170);
}

}  // namespace
