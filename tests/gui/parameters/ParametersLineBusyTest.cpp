// Apply while the serial line is busy: another thread's exchange with the silent reader holds
// the line. The writes wait on a worker: the click never stands the event loop (the stall
// watchdog) nor pauses the GUI thread on the clock, the pane's commands are off meanwhile, and
// once the line is free the result shows as before, or is dropped when another reader became
// current.
#include "BusyLine.h"
#include "ParametersFixture.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using quarn::test::BusyLine;
using quarn::test::kAddress;
using quarn::test::kParametersPort;

class ParametersLineBusyTest : public quarn::test::ParametersPaneTest {
protected:
  void TearDown() override
  {
    line.reset();  // the line is free before the pane waits for its worker
    ParametersPaneTest::TearDown();
  }
  // Holds the line, then clicks Apply as the operator would, measured by the watchdog.
  void ApplyWithTheLineBusy(CPageParameters& pane)
  {
    ASSERT_TRUE(line->Hold(*bus, kAddress, Reader(kParametersPort, kAddress)));
    watchdog->Reset();
    watchdog->Call(QStringLiteral("Apply"), [&] { QTest::mouseClick(pane.Dialog()->ApplyButton(), Qt::LeftButton); });
    EXPECT_TRUE(pane.IsApplying());
    QTest::qWait(100);
    EXPECT_TRUE(pane.IsApplying());  // the writes wait for the line
    EXPECT_FALSE(pane.QueryCommand(quarn::shell::pcRefresh, 0, 0));
    EXPECT_FALSE(pane.QueryCommand(quarn::shell::pcMenuCommand, CPageParameters::kMenuSetDefaults, 0));
    EXPECT_FALSE(pane.DoCommand(quarn::shell::pcRefresh, {}, 0));
    EXPECT_FALSE(pane.List()->isEnabled());
    EXPECT_FALSE(pane.Dialog()->ApplyButton()->isEnabled());
  }

  std::unique_ptr<BusyLine> line = std::make_unique<BusyLine>();
};

TEST_F(ParametersLineBusyTest, ApplyWritesOnAWorkerAndAsksAboutARefusedValueOnceTheLineIsFree)
{
  ConnectAndLogOn();
  CPageParameters& pane = ActivePane();
  // The reader's range got narrower since it was read: it refuses 50.
  Sim([](quarn::sim::CSimReader& r) { r.parameters.table[14].maximum = 30; });
  Edit(14, 50);
  Edit(13, 7);
  messages.answers = {MessageAnswer::Yes, MessageAnswer::No};
  ApplyWithTheLineBusy(pane);
  EXPECT_NE(SimValue(13), 7u);
  EXPECT_TRUE(messages.calls.empty());

  line->Release();
  ASSERT_TRUE(Applied());
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{9709, 9709}));  // tried again once
  EXPECT_EQ(SimValue(13), 7u);
  EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
  EXPECT_TRUE(pane.IsModified());
  EXPECT_TRUE(pane.Dialog()->ApplyButton()->isEnabled());
  EXPECT_TRUE(pane.List()->isEnabled());
  EXPECT_TRUE(pane.QueryCommand(quarn::shell::pcRefresh, 0, 0));
  EXPECT_EQ(frame.status[quarn::shell::spMain], quarn::shell::ResourceString(13110));
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(ParametersLineBusyTest, TheResultIsDroppedWhenAnotherReaderBecameCurrent)
{
  ConnectAndLogOn();
  CPageParameters& pane = ActivePane();
  Sim([](quarn::sim::CSimReader& r) { r.parameters.table[14].maximum = 30; });
  Edit(14, 50);
  Edit(38, QStringLiteral("Back door"));
  const QString before = frame.status[quarn::shell::spMain];
  CReaderInfo other(Reader(kParametersPort, kAddress), 0);
  ApplyWithTheLineBusy(pane);
  context.currentReader = &other;

  line->Release();
  ASSERT_TRUE(Applied());
  // No question about the refused value, no result, no record change; card reading is on.
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_EQ(frame.status[quarn::shell::spMain], before);
  EXPECT_EQ(current->GetName(), u"Front door");
  EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
  EXPECT_TRUE(pane.List()->isEnabled());
  context.currentReader = current.get();
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

}  // namespace
