// A time scheme's write to the readers left by the operator while it waits on a busy line
// (another thread's exchange with a silent reader holds it): the view switched, another
// scheme chosen, the view changed under the retry box and Yes answered, the pane left under
// the retry box, the log-off. Driven through the event loop under the stall watchdog. Every
// reader gets the scheme, checked on the simulated readers, or is named with its cause: with
// the offer to write it again while the pane is there, told once it is gone.
#include "SchemesFixture.h"

#include "BusyLine.h"
#include "DialogDriver.h"
#include "MessageBoxAction.h"
#include "OperatorMoves.h"

#include "api/link/QR9Message.h"

#include "gui/panes/PageTimeSchemes.h"
#include "gui/shell/base/ResourceText.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using quarn::panes::CPageTimeSchemes;
using quarn::shell::MessageAnswer;
using quarn::test::Find;
using quarn::test::OperatorMove;

class SchemesWriteRuns : public quarn::test::SchemesTest {
protected:
  void SetUp() override
  {
    SchemesTest::SetUp();
    Sim(1, [](quarn::sim::CSimReader& r) { r.name = "Front door"; });
    Sim(2, [](quarn::sim::CSimReader& r) { r.name = "Back door"; });
  }
  void TearDown() override
  {
    line.reset();
    context.messageBox = &messages;
    SchemesTest::TearDown();
  }
  void MakePane()
  {
    pane = std::make_unique<CPageTimeSchemes>(context);
    host = std::make_unique<QWidget>();
    host->resize(900, 640);
    pane->Create(host.get(), 0);
    host->show();
    pane->ShowTimeScheme(0);
    ASSERT_TRUE(pane->Activate());
  }
  // The pane shows another scheme now, as choosing its item in the reader view does.
  void ShowAnotherScheme()
  {
    pane->Deactivate(0);
    pane->ShowTimeScheme(1);
    pane->Activate();
  }
  // Reader 2 refuses its time schemes to be written, as not authorised, until the test lets it.
  void RefuseSchemesOnReader2()
  {
    quarn::sim::SimFault refuse;
    refuse.kind = quarn::sim::SimFault::Refuse;
    refuse.only = qcCreateTimeScheme;
    refuse.count = -1;
    bus->InjectFault(2, refuse);
  }

  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();
  std::unique_ptr<QWidget> host;
  std::unique_ptr<CPageTimeSchemes> pane;
  quarn::test::MessageBoxAction box{messages};
};

TEST_F(SchemesWriteRuns, EveryReaderGetsTheSchemeOrIsNamedWithItsCause)
{
  struct Case {
    const char* what;
    OperatorMove move;
    std::vector<quarn::test::FakeMessageBox::Scripted> answers;
    bool secondReaderWritten;
  } cases[] = {
      {"view switched", OperatorMove::ViewSwitched, {{MessageAnswer::No, 13445}}, false},
      {"another scheme chosen", OperatorMove::ReaderSwitched, {{MessageAnswer::No, 13445}}, false},
      {"another scheme chosen under the retry box, Yes",
       OperatorMove::YesInTheRetryBox,
       {{MessageAnswer::Yes, 13445}},
       true},
      {"pane left under the retry box, No", OperatorMove::PaneLeft, {{MessageAnswer::No, 13445}}, false},
      {"log off", OperatorMove::LogOff, {{MessageAnswer::Ok, 13446}}, false},
  };
  ConnectAndLogOn();
  context.messageBox = &box;
  // Another reader, for this pane: another scheme chosen in the reader view.
  const quarn::test::OperatorMoves moves{[this] { pane->Deactivate(0); }, [this] { ShowAnotherScheme(); },
                                         [this] {
                                           pane->Deactivate(1);
                                           pane.reset();
                                         }};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = u"Staff " + std::u16string(1, static_cast<char16_t>(u'A' + n++));
    MakePane();
    frame.selected.clear();
    messages.calls.clear();
    messages.answers.assign(c.answers.begin(), c.answers.end());
    RefuseSchemesOnReader2();
    if (c.move == OperatorMove::YesInTheRetryBox)
      box.While(13445, [this] {
        bus->ClearFaults();
        ShowAnotherScheme();
      });
    if (c.move == OperatorMove::PaneLeft)
      box.While(13445, [this] { pane->Deactivate(0); });
    QLineEdit* edit = Find<QLineEdit>(pane->Window(), "schemeName");
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdU16String(name));

    ASSERT_TRUE(line->Hold(*bus, 1, Reader(quarn::test::kSchemesPort, 1)));
    watchdog->Reset();
    watchdog->Call(QStringLiteral("Apply"),
                   [&] { QTest::mouseClick(Find<QPushButton>(pane->Window(), "apply"), Qt::LeftButton); });
    ASSERT_TRUE(pane->IsSaving());
    moves.Make(c.move, *watchdog);
    line->Release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (!pane || !pane->IsSaving()) && quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 30000));

    // Reader 2 is named under its cause, offered to be written again while the pane is there;
    // nothing else is asked (the scheme's changes were being written: no question on leaving).
    const std::vector<UINT> asked = quarn::test::MessageBoxAction::IdsOf(c.answers);
    EXPECT_EQ(messages.TextIds(), asked);
    EXPECT_TRUE(messages.answers.empty());
    ASSERT_FALSE(messages.calls.empty());
    EXPECT_EQ(messages.calls[0].text,
              quarn::shell::ResourceString(asked[0], name,
                                           quarn::shell::ResourceString(13115, u"Back door").toStdU16String()));
    // Reader 1 holds the new version; reader 2 holds it after Yes, else not.
    const auto stored = std::make_unique<CTimeSchemeInfo>();
    stored->Load(0);
    EXPECT_EQ(stored->GetName(), name);
    EXPECT_EQ(SimScheme(1, 0).code, static_cast<DWORD>(stored->GetCode()));
    EXPECT_EQ(SimGroup(1, 0).description, QString::fromStdU16String(name).toStdString());
    EXPECT_EQ(SimScheme(2, 0).code == static_cast<DWORD>(stored->GetCode()), c.secondReaderWritten);
    EXPECT_EQ(SimGroup(2, 0).description == QString::fromStdU16String(name).toStdString(), c.secondReaderWritten);
    // The reader view is not taken back to the scheme once the operator moved on; a pane that
    // shows another scheme keeps showing it.
    EXPECT_TRUE(frame.selected.empty());
    if (c.move == OperatorMove::ReaderSwitched || c.move == OperatorMove::YesInTheRetryBox) {
      ASSERT_TRUE(pane->Current());
      EXPECT_EQ(pane->Current()->GetId(), 1);
      EXPECT_EQ(Find<QLineEdit>(pane->Window(), "schemeName")->text(),
                QString::fromStdU16String(pane->Current()->GetName()));
    }
    if (pane) {
      EXPECT_TRUE(Find<QLineEdit>(pane->Window(), "schemeName")->isEnabled());
    }
    bus->ClearFaults();
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0);
    if (pane)
      pane->Deactivate(1);
    pane.reset();
  }
}

}  // namespace
