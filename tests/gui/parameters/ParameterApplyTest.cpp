// A run of parameter writes (CParameterApply) on a simulated reader, write by write: what the
// reader then holds, what the operator was asked and what was told when the run ended.
#include "MessageBoxAction.h"
#include "ParametersFixture.h"

#include "gui/panes/ParameterApply.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace quarn::test;
using quarn::panes::CParameterApply;
using quarn::panes::IParameterApplyHost;
using quarn::shell::MessageAnswer;
using Outcome = CParameterApply::Outcome;
using P = quarn::sim::SimParameter;

// The pane as a run sees it: whether it shows the run's reader, and the ends it was told of.
class RecordingHost : public IParameterApplyHost {
public:
  bool ShowsReaderOf(const CParameterApply&) const override { return shows; }
  void ApplyEnded(CParameterApply&) override { ++ended; }
  bool shows = true;
  int ended = 0;
};

class ParameterApplyTest : public ParametersPaneTest {
protected:
  // The run's target: the current reader, as the pane shows it.
  CParameterApply::Target Target()
  {
    CParameterApply::Target target;
    target.record = current.get();
    target.api = Reader(kParametersPort, kAddress);
    target.serial = current->GetSerialNumber();
    target.name = current->GetName();
    EXPECT_EQ(S_OK, target.api->get_ParameterDatabase(&target.database));
    target.stored = std::make_shared<CReaderInfo>();
    target.stored->CopyFrom(*current, false);
    return target;
  }
  CParameterApply::Write WriteOf(LONG number, int value)
  {
    CParameterApply::Write write;
    EXPECT_EQ(S_OK, Target().database->FindParameter(static_cast<ENVP>(number), &write.parameter)) << number;
    write.value = CComVariant(value);
    write.number = number;
    CComBSTR description;
    write.parameter->get_Description(&description);
    write.name.assign(description.m_str, description.Length());
    return write;
  }
  // The reader no longer takes door open time 7 (its range got narrower since it was read),
  // until the operator mends it while the question is up (fixedWhileAsked).
  void RefuseDoorOpenTime(bool fixedWhileAsked)
  {
    Sim([](quarn::sim::CSimReader& r) { r.parameters.table[13].maximum = 6; });
    if (fixedWhileAsked)
      box.While(9709, [this] { Sim([](quarn::sim::CSimReader& r) { r.parameters.table[13].maximum = 60; }); });
  }
  void LogOnAtUserLevelWithDoorOpenTimeInstallerOnly()
  {
    VARIANT_BOOL ok = VARIANT_FALSE;
    Reader(kParametersPort, kAddress)->Logon(llUser, kUserPin, VARIANT_TRUE, &ok);
    Sim([](quarn::sim::CSimReader& r) {
      r.parameters.table[13].attributes = static_cast<BYTE>(r.parameters.table[13].attributes & ~P::kUser);
      r.parameters.table[15].attributes |= P::kUser;
    });
  }

  MessageBoxAction box{messages};
};

// Each case writes door open time (13, 5 on the reader) to 7 and then the auto-logoff timer
// (15, 30 on the reader) to 40.
TEST_F(ParameterApplyTest, EachWriteReachesTheReaderOrItsFailureIsAskedOrTold)
{
  struct Case {
    const char* what;
    std::function<void()> before;  // the reader's state before the writes are read
    std::function<void()> after;   // and after
    bool shown;                    // the host shows the reader when a write fails
    bool host;                     // false: the pane went before the run ended
    std::vector<FakeMessageBox::Scripted> answers;
    std::vector<UINT> boxes;
    Outcome first;    // door open time
    DWORD heldFirst;  // what the reader then holds
    bool resetNeeded;
    UINT cause = 0;  // the cause told in the first box, with its parameter's name
  } cases[] = {
      {"written", nullptr, nullptr, true, true, {}, {}, Outcome::Written, 7, false},
      {"not authorised: asked with its cause, No goes on",
       [this] { LogOnAtUserLevelWithDoorOpenTimeInstallerOnly(); },
       nullptr,
       true,
       true,
       {{MessageAnswer::No, 9709}},
       {9709},
       Outcome::Failed,
       5,
       false,
       13441},
      {"not authorised: Yes writes it again",
       [this] { LogOnAtUserLevelWithDoorOpenTimeInstallerOnly(); },
       nullptr,
       true,
       true,
       {{MessageAnswer::Yes, 9709}, {MessageAnswer::No, 9709}},
       {9709, 9709},
       Outcome::Failed,
       5,
       false,
       13441},
      {"failed then Yes",
       nullptr,
       [this] { RefuseDoorOpenTime(true); },
       true,
       true,
       {{MessageAnswer::Yes, 9709}},
       {9709},
       Outcome::Written,
       7,
       false},
      {"failed then No",
       nullptr,
       [this] { RefuseDoorOpenTime(true); },
       true,
       true,
       {{MessageAnswer::No, 9709}},
       {9709},
       Outcome::Failed,
       5,
       false},
      {"failed then Cancel, as No",
       nullptr,
       [this] { RefuseDoorOpenTime(true); },
       true,
       true,
       {{MessageAnswer::Cancel, 9709}},
       {9709},
       Outcome::Failed,
       5,
       false},
      {"failed twice, Yes then No",
       nullptr,
       [this] { RefuseDoorOpenTime(false); },
       true,
       true,
       {{MessageAnswer::Yes, 9709}, {MessageAnswer::No, 9709}},
       {9709, 9709},
       Outcome::Failed,
       5,
       false},
      {"reader changed: not asked, told at the end",
       nullptr,
       [this] { RefuseDoorOpenTime(false); },
       false,
       true,
       {{MessageAnswer::Ok, 13443}},
       {13443},
       Outcome::Failed,
       5,
       false},
      {"pane gone: not asked, told at the end",
       nullptr,
       [this] { RefuseDoorOpenTime(false); },
       true,
       false,
       {{MessageAnswer::Ok, 13443}},
       {13443},
       Outcome::Failed,
       5,
       false},
      {"reset needed: the pane resets its reader",
       [this] { Sim([](quarn::sim::CSimReader& r) { r.parameters.table[13].attributes |= P::kResetRequired; }); },
       nullptr,
       true,
       true,
       {},
       {},
       Outcome::Written,
       7,
       true},
      {"reset needed, pane gone: told",
       [this] { Sim([](quarn::sim::CSimReader& r) { r.parameters.table[13].attributes |= P::kResetRequired; }); },
       nullptr,
       true,
       false,
       {{MessageAnswer::Ok, 13444}},
       {13444},
       Outcome::Written,
       7,
       true},
  };
  ConnectAndLogOn();
  context.messageBox = &box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Reader(kParametersPort, kAddress)->Logon(llInstaller, kInstallerPin, VARIANT_TRUE, &ok));
    Sim([](quarn::sim::CSimReader& r) {
      r.parameters = quarn::sim::SimReaderParameters();
      r.rfidMode = 256;
    });
    if (c.before)
      c.before();
    messages.calls.clear();
    messages.answers.assign(c.answers.begin(), c.answers.end());
    RecordingHost host;
    host.shows = c.shown;
    auto run = std::make_shared<CParameterApply>(context, CParameterApply::Kind::Apply, Target(),
                                                 std::vector<CParameterApply::Write>{WriteOf(13, 7), WriteOf(15, 40)},
                                                 c.host ? &host : nullptr);
    run->SetShown(c.shown);
    if (c.after)
      c.after();
    watchdog->Reset();
    watchdog->Call(QStringLiteral("the run starts"), [&] { ASSERT_TRUE(run->Start()); });
    ASSERT_TRUE(PumpUntil([&] { return !run->IsRunning(); }));

    EXPECT_EQ(messages.TextIds(), c.boxes);
    EXPECT_TRUE(messages.answers.empty());
    EXPECT_EQ(run->Writes()[0].outcome, c.first);
    EXPECT_EQ(SimValue(13), c.heldFirst);
    // A write after a failure goes to the reader all the same.
    EXPECT_EQ(run->Writes()[1].outcome, Outcome::Written);
    EXPECT_EQ(SimValue(15), 40u);
    EXPECT_EQ(run->Failed(), c.first == Outcome::Failed);
    EXPECT_EQ(run->ResetNeeded(), c.resetNeeded);
    EXPECT_EQ(host.ended, c.host ? 1 : 0);
    EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
    if (!messages.calls.empty()) {
      const auto& told = messages.calls[0];
      if (c.boxes[0] == 9709) {
        EXPECT_EQ(told.buttons, quarn::shell::MessageButtons::YesNoCancel);
        EXPECT_TRUE(told.text.startsWith(quarn::shell::ResourceString(9709, run->Writes()[0].name)));
        EXPECT_EQ(told.text.contains(QStringLiteral("\n\n")), c.cause != 0);
        if (c.cause) {
          EXPECT_TRUE(told.text.endsWith(quarn::shell::ResourceString(c.cause, run->Writes()[0].name)));
        }
      } else if (c.boxes[0] == 13443) {
        // The reader and the parameter, under the true cause: the reader answered with an error.
        EXPECT_EQ(told.text, quarn::shell::ResourceString(
                                 13443, u"Front door",
                                 quarn::shell::ResourceString(13118, run->Writes()[0].name).toStdU16String()));
      } else {
        EXPECT_EQ(told.text, quarn::shell::ResourceString(13444, u"Front door"));
      }
    }
    bus->ClearFaults();
    watchdog->Check();
  }
}

// The defaults ask nothing: a value the reader does not take is told when the run ends, and
// what the logon level may not change, or nobody may, is left as it is.
TEST_F(ParameterApplyTest, TheDefaultsTellWhatTheReaderDidNotTakeWhenTheyEnd)
{
  ConnectAndLogOn();
  SetLevel(LOGON_LEVEL_USER);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Reader(kParametersPort, kAddress)->Logon(llUser, kUserPin, VARIANT_TRUE, &ok));
  Sim([](quarn::sim::CSimReader& r) {
    r.parameters.SetValue(13, 30);
    r.parameters.SetValue(15, 90);
    r.parameters.SetValue(12, 2);  // installer only
  });
  std::vector<CParameterApply::Write> writes;
  for (LONG number : {13, 15, 12}) {
    CParameterApply::Write write = WriteOf(number, 0);
    write.value.Clear();
    writes.push_back(write);
  }
  // The reader no longer takes door open time's default.
  Sim([](quarn::sim::CSimReader& r) { r.parameters.table[13].minimum = 10; });
  messages.ExpectOk({13443});
  RecordingHost host;
  auto run = std::make_shared<CParameterApply>(context, CParameterApply::Kind::Defaults, Target(), writes, &host);
  run->SetShown(true);
  ASSERT_TRUE(run->Start());
  ASSERT_TRUE(PumpUntil([&] { return !run->IsRunning(); }));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{13443});
  EXPECT_EQ(messages.calls[0].text,
            quarn::shell::ResourceString(13443, u"Front door",
                                         quarn::shell::ResourceString(13118, writes[0].name).toStdU16String()));
  EXPECT_EQ(run->Writes()[0].outcome, Outcome::Failed);
  EXPECT_EQ(SimValue(13), 30u);
  EXPECT_EQ(run->Writes()[1].outcome, Outcome::Written);
  EXPECT_EQ(SimValue(15), 30u);
  EXPECT_EQ(run->Writes()[2].outcome, Outcome::Unchanged);
  EXPECT_EQ(SimValue(12), 2u);
  EXPECT_EQ(host.ended, 1);
}

}  // namespace
