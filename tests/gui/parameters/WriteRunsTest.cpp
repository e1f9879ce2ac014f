// Apply on the parameters pane left by the operator while its writes wait on a busy line (another
// thread's exchange with the silent reader holds it): the view switched, another reader
// chosen, the view changed under the retry box and Yes answered, the pane left under the retry
// box, the log-off. Driven through the event loop under the stall watchdog. Every write reaches
// its reader, checked on the simulated readers, or its failure is told, naming the reader and
// the parameter; the other reader gets nothing and its list shows nothing of the run.
#include "BusyLine.h"
#include "MessageBoxAction.h"
#include "OperatorMoves.h"
#include "ParametersFixture.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace quarn::test;
using quarn::shell::MessageAnswer;

constexpr BYTE kOtherAddress = 2;

using Move = OperatorMove;

class ParametersWriteRuns : public ParametersPaneTest {
protected:
  void SetUp() override
  {
    ParametersPaneTest::SetUp();
    bus->AddReader(kOtherAddress);
    ASSERT_TRUE(bus->Update(kOtherAddress, [](quarn::sim::CSimReader& r) {
      r.serialNumber = kSerial + 1;
      r.name = "Back door";
      r.installerPin = kInstallerPin;
      r.userPin = kUserPin;
    }));
  }
  void TearDown() override
  {
    line.reset();
    context.messageBox = &messages;
    ParametersPaneTest::TearDown();
  }
  DWORD OtherValue(BYTE number)
  {
    DWORD value = 0;
    bus->Update(kOtherAddress, [&](quarn::sim::CSimReader& r) { value = r.parameters.Value(number); });
    return value;
  }
  // The pane shows the other reader now, as choosing it in the reader view does.
  void ShowTheOtherReader()
  {
    pane->Deactivate(0);
    context.currentReader = other.get();
    pane->Activate();
  }
  std::u16string NameOf(LONG number) { return pane->ItemOf(number)->Name().toStdU16String(); }

  std::unique_ptr<BusyLine> line = std::make_unique<BusyLine>();
  std::unique_ptr<CReaderInfo> other;
  MessageBoxAction box{messages};
};

// Door open time (13) 5 -> 7, door close time (14) 10 -> 50, which the reader no longer takes,
// and the auto-logoff timer (15) 30 -> 40. In the rows with the retry box the reader refuses
// door open time too, until the box is up.
TEST_F(ParametersWriteRuns, EveryWriteReachesItsReaderOrItsFailureIsTold)
{
  struct Case {
    const char* what;
    Move move;
    std::vector<FakeMessageBox::Scripted> answers;
    DWORD doorOpenTime;  // what the reader holds in the end
  } cases[] = {
      {"view switched", Move::ViewSwitched, {{MessageAnswer::Ok, 13443}}, 7},
      {"reader switched", Move::ReaderSwitched, {{MessageAnswer::Ok, 13443}}, 7},
      {"another reader chosen under the retry box, Yes",
       Move::YesInTheRetryBox,
       {{MessageAnswer::Yes, 9709}, {MessageAnswer::Ok, 13443}},
       7},
      {"pane left under the retry box, No", Move::PaneLeft, {{MessageAnswer::No, 9709}, {MessageAnswer::Ok, 13443}}, 5},
      {"log off", Move::LogOff, {{MessageAnswer::Ok, 13443}}, 7},
  };
  ConnectAndLogOn();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Reader(kParametersPort, kOtherAddress)->Logon(llInstaller, kInstallerPin, VARIANT_TRUE, &ok));
  other = std::make_unique<CReaderInfo>(Reader(kParametersPort, kOtherAddress), 0);
  context.messageBox = &box;
  const OperatorMoves moves{[this] { pane->Deactivate(0); }, [this] { ShowTheOtherReader(); },
                            [this] {
                              pane->Deactivate(1);
                              pane.reset();
                              context.currentReader = nullptr;  // the reader view goes
                            }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool retryBox = c.move == Move::YesInTheRetryBox || c.move == Move::PaneLeft;
    for (BYTE address : {kAddress, kOtherAddress})
      bus->Update(address, [](quarn::sim::CSimReader& r) { r.parameters = quarn::sim::SimReaderParameters(); });
    context.currentReader = current.get();
    ActivePane();
    pane->DoCommand(quarn::shell::pcRefresh, {}, 0);  // the values as the reader holds them now
    ASSERT_TRUE(WaitForRead());
    Sim([retryBox](quarn::sim::CSimReader& r) {
      r.parameters.table[14].maximum = 30;
      if (retryBox)
        r.parameters.table[13].maximum = 6;
    });
    Edit(13, 7);
    Edit(14, 50);
    Edit(15, 40);
    const std::u16string refused = NameOf(14);
    messages.calls.clear();
    messages.answers.assign(c.answers.begin(), c.answers.end());
    if (c.move == Move::YesInTheRetryBox)
      box.While(9709, [this] {
        Sim([](quarn::sim::CSimReader& r) { r.parameters.table[13].maximum = 60; });
        ShowTheOtherReader();
      });
    if (c.move == Move::PaneLeft)
      box.While(9709, [this] { pane->Deactivate(0); });

    ASSERT_TRUE(line->Hold(*bus, kAddress, Reader(kParametersPort, kAddress)));
    watchdog->Reset();
    watchdog->Call(QStringLiteral("Apply"), [&] { QTest::mouseClick(pane->Dialog()->ApplyButton(), Qt::LeftButton); });
    ASSERT_TRUE(pane->IsApplying());
    moves.Make(c.move, *watchdog);
    line->Release();
    ASSERT_TRUE(PumpUntil(
        [&] { return (!pane || pane->WritesRunning() == 0) && quarn::shell::CBackgroundCall::LeftRunning() == 0; }));

    // Asked about only while the pane showed the reader; never whether to write the changes
    // that were being written; told what the reader did not take, naming the reader.
    const std::vector<UINT> asked = quarn::test::MessageBoxAction::IdsOf(c.answers);
    EXPECT_EQ(messages.TextIds(), asked);
    EXPECT_TRUE(messages.answers.empty());
    ASSERT_FALSE(messages.calls.empty());
    EXPECT_EQ(messages.calls.back().text,
              quarn::shell::ResourceString(13443, u"Front door",
                                           quarn::shell::ResourceString(13118, refused).toStdU16String()));
    // What the reader holds: every value it takes, Yes written again, No not.
    EXPECT_EQ(SimValue(13), c.doorOpenTime);
    EXPECT_EQ(SimValue(14), 10u);
    EXPECT_EQ(SimValue(15), 40u);
    EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
    // The other reader gets nothing, and its list shows nothing of the run.
    EXPECT_EQ(OtherValue(13), 5u);
    EXPECT_EQ(OtherValue(15), 30u);
    if (context.currentReader == other.get()) {
      ASSERT_TRUE(WaitForRead());
      EXPECT_EQ(pane->ItemOf(13)->GetValue().toInt(), 5);
      EXPECT_FALSE(pane->IsModified());
      EXPECT_TRUE(pane->List()->isEnabled());
      EXPECT_FALSE(pane->Dialog()->ApplyButton()->isEnabled());
      EXPECT_NE(frame.status[quarn::shell::spMain], quarn::shell::ResourceString(13110));
    }
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0);
    if (pane)
      pane->Deactivate(1);
    pane.reset();
  }
}

// Changes left unsaved when another reader is chosen: the reader view makes the other reader
// current, then leaves the pane, which asks (9706); Yes writes the changes to the reader whose
// list they were made in, not to the one chosen.
TEST_F(ParametersWriteRuns, ChangesWrittenOnLeavingGoToTheReaderTheyWereMadeFor)
{
  ConnectAndLogOn();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Reader(kParametersPort, kOtherAddress)->Logon(llInstaller, kInstallerPin, VARIANT_TRUE, &ok));
  other = std::make_unique<CReaderInfo>(Reader(kParametersPort, kOtherAddress), 0);
  ActivePane();
  Edit(15, 40);
  messages.answers = {{MessageAnswer::Yes, 9706}};
  watchdog->Reset();
  watchdog->Call(QStringLiteral("another reader"), [&] {
    context.currentReader = other.get();
    pane->Deactivate(0);
    pane->Activate();
  });
  ASSERT_TRUE(Applied());
  ASSERT_TRUE(WaitForRead());
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{9706});
  EXPECT_EQ(SimValue(15), 40u);
  EXPECT_EQ(OtherValue(15), 30u);
  EXPECT_EQ(pane->ItemOf(15)->GetValue().toInt(), 30);
  EXPECT_FALSE(pane->IsModified());
  watchdog->Check();
}

}  // namespace
