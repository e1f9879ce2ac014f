// Apply while the serial line is busy: another thread's exchange with the silent reader holds
// the line. The writes wait on a worker: the click never stands the event loop (the stall
// watchdog) nor pauses the GUI thread on the clock, the pane's commands are off meanwhile, and
// once the line is free the result shows as before; when another reader became current
// meanwhile the writes still reach their reader and what it did not take is told.
#include "BusyLine.h"
#include "MessageBoxService.h"
#include "ParametersFixture.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using quarn::shell::DialogId;
using quarn::shell::MessageAnswer;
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
    ASSERT_TRUE(line->WaitBehind());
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

TEST_F(ParametersLineBusyTest, WhenAnotherReaderBecameCurrentTheWritesReachTheirReaderAndTheRefusalIsTold)
{
  ConnectAndLogOn();
  CPageParameters& pane = ActivePane();
  Sim([](quarn::sim::CSimReader& r) { r.parameters.table[14].maximum = 30; });
  Edit(14, 50);
  Edit(13, 7);
  Edit(38, QStringLiteral("Back door"));
  const std::u16string refused = pane.ItemOf(14)->Name().toStdU16String();
  const QString before = frame.status[quarn::shell::spMain];
  CReaderInfo other(Reader(kParametersPort, kAddress), 0);
  ApplyWithTheLineBusy(pane);
  context.currentReader = &other;

  // Nobody is asked about the refused value while another reader is current: it is told once
  // the writes are over, naming the reader (by its new name) and the parameter.
  messages.ExpectOk({13443});
  line->Release();
  ASSERT_TRUE(Applied());
  ASSERT_EQ(messages.TextIds(), std::vector<UINT>{13443});
  EXPECT_EQ(
      messages.calls[0].text,
      quarn::shell::ResourceString(13443, u"Back door", quarn::shell::ResourceString(13118, refused).toStdU16String()));
  // What the reader took is there; the refused value is not.
  EXPECT_EQ(SimValue(13), 7u);
  EXPECT_EQ(FromSim<std::string>([](quarn::sim::CSimReader& r) { return r.name; }), "Back door");
  EXPECT_NE(SimValue(14), 50u);
  EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
  // The pane's result belongs to the reader it was for: the other one shows no success, and
  // the record of a reader that is not current is not touched.
  EXPECT_EQ(frame.status[quarn::shell::spMain], before);
  EXPECT_EQ(current->GetName(), u"Front door");
  EXPECT_TRUE(pane.List()->isEnabled());
  context.currentReader = current.get();
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// Reset to defaults while the line is busy: the writes wait on a worker, the reset dialog and
// the new read follow once they are done; a pane left meanwhile reads nothing.
TEST_F(ParametersLineBusyTest, DefaultsAreWrittenOnAWorkerAndTheListReadOnceTheLineIsFree)
{
  using P = quarn::sim::SimParameter;
  struct Case {
    const char* what;
    bool leavePane;
  } cases[] = {{"pane stays", false}, {"pane left", true}};
  ConnectAndLogOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim([](quarn::sim::CSimReader& r) {
      r.parameters.SetValue(13, 30);
      r.parameters.table[12].attributes |= P::kResetRequired;
      r.parameters.SetValue(12, 2);
    });
    CPageParameters& page = ActivePane();
    page.DoCommand(quarn::shell::pcRefresh, {}, 0);  // the values as the reader holds them now
    ASSERT_TRUE(WaitForRead());
    launcher.requests.clear();
    messages.calls.clear();
    messages.answers = {MessageAnswer::Yes};
    ASSERT_TRUE(line->Hold(*bus, kAddress, Reader(kParametersPort, kAddress)));
    watchdog->Reset();
    watchdog->Call(QStringLiteral("Set defaults"),
                   [&] { page.DoCommand(quarn::shell::pcMenuCommand, CPageParameters::kMenuSetDefaults, 0); });
    EXPECT_EQ(messages.TextIds(), std::vector<UINT>{9700});  // asked first, on the GUI thread
    EXPECT_TRUE(page.IsApplying());
    ASSERT_TRUE(line->WaitBehind());
    EXPECT_TRUE(page.IsApplying());
    EXPECT_FALSE(page.QueryCommand(quarn::shell::pcMenuCommand, CPageParameters::kMenuSetDefaults, 0));
    EXPECT_FALSE(page.DoCommand(quarn::shell::pcMenuCommand, CPageParameters::kMenuSetDefaults, 0));
    EXPECT_FALSE(page.List()->isEnabled());
    EXPECT_EQ(SimValue(13), 30u);
    EXPECT_TRUE(launcher.requests.empty());
    if (c.leavePane)
      page.Deactivate(1);

    line->Release();
    ASSERT_TRUE(Applied());
    EXPECT_EQ(SimValue(13), 5u);
    EXPECT_EQ(SimValue(12), 0u);
    // The reader needs its reset either way.
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].id, DialogId::ResetReader);
    EXPECT_TRUE(page.List()->isEnabled());
    EXPECT_FALSE(page.IsModified());
    if (c.leavePane) {
      EXPECT_FALSE(page.IsCollecting());
    } else {
      ASSERT_TRUE(WaitForRead());
      EXPECT_EQ(page.ItemOf(13)->GetValue().toInt(), 5);
    }
    EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0);
    pane.reset();
  }
}

// The pane goes while its Apply waits on the line: its going does not wait, and the writes
// go on to the reader without asking (the value the reader refuses is passed over, and told
// at the end), card reading on again at the end.
TEST_F(ParametersLineBusyTest, APaneThatGoesWhileItWritesDoesNotWaitAndTheWritesReachTheReader)
{
  ConnectAndLogOn();
  CPageParameters& page = ActivePane();
  Sim([](quarn::sim::CSimReader& r) { r.parameters.table[14].maximum = 30; });
  Edit(14, 50);
  Edit(13, 7);
  const std::u16string refused = page.ItemOf(14)->Name().toStdU16String();
  ApplyWithTheLineBusy(page);
  watchdog->Call(QStringLiteral("the pane goes"), [&] { pane.reset(); });
  EXPECT_EQ(quarn::shell::CBackgroundCall::LeftRunning(), 1);
  messages.ExpectOk({13443});
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 30000));
  EXPECT_EQ(SimValue(13), 7u);
  EXPECT_NE(SimValue(14), 50u);
  EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
  ASSERT_EQ(messages.TextIds(), std::vector<UINT>{13443});
  EXPECT_EQ(messages.calls[0].text,
            quarn::shell::ResourceString(13443, u"Front door",
                                         quarn::shell::ResourceString(13118, refused).toStdU16String()));
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

}  // namespace
