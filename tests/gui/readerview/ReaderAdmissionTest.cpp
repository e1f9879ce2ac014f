// A reader admitted to the reader view on its own, on a simulated line: logged on and its
// facts read on a worker, the outcome kept for its record and handed on once the view has
// been told the work is over; the records going meanwhile drop the outcome, also after a
// logon through the dialog, whose facts are read on a second worker.
#include "tests/gui/base/GuiReaderFixture.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/frame/ReaderAdmission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quarn::shell::CReaderAdmission;
using Outcome = CReaderAdmission::Outcome;

class ReaderAdmissionTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    OneUnscannedReader();
    record = std::make_unique<CReaderInfo>(m_reader, 0);
    admission = std::make_unique<CReaderAdmission>(
        [this] {
          ReaderLogonContext logon;
          logon.level = llInstaller;
          logon.launcher = &launcher;
          return logon;
        },
        [this] { steps.push_back("settled"); });
  }
  void TearDown() override
  {
    admission.reset();
    record.reset();
    GuiReaderTest::TearDown();
  }
  // Admits the record; the outcome lands in outcome.
  bool Admit()
  {
    return admission->Admit(record.get(), [this](Outcome o) {
      steps.push_back("then");
      outcome = o;
    });
  }
  bool Settled() const { return !steps.empty() && steps.back() == "settled"; }

  std::unique_ptr<CReaderInfo> record;
  std::unique_ptr<CReaderAdmission> admission;
  std::vector<std::string> steps;
  std::optional<Outcome> outcome;
};

TEST_F(ReaderAdmissionTest, AStoredCodeLogsOnAndTheFactsAreReadOnAWorker)
{
  record->SetPassword(llInstaller, 1111);
  ASSERT_TRUE(Admit());
  EXPECT_TRUE(admission->IsRunning());
  EXPECT_FALSE(Admit()) << "one logon at a time";
  ASSERT_TRUE(PumpUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, Outcome::Ready);
  EXPECT_EQ(steps, (std::vector<std::string>{"settled", "then"}));
  EXPECT_TRUE(admission->IsReady(*record, llInstaller));
  EXPECT_TRUE(admission->FactsRead(*record));
  EXPECT_TRUE(launcher.requests.empty());

  admission->Forget();
  EXPECT_FALSE(admission->IsReady(*record, llInstaller));
  EXPECT_FALSE(admission->FactsRead(*record));
}

TEST_F(ReaderAdmissionTest, TheRecordsGoingWhileTheLogonRunsDropsItsOutcome)
{
  record->SetPassword(llInstaller, 1111);
  ASSERT_TRUE(Admit());
  admission->Forget();
  ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
  EXPECT_EQ(steps, std::vector<std::string>{"settled"});
  EXPECT_FALSE(outcome);
  EXPECT_FALSE(admission->IsReady(*record, llInstaller));
}

TEST_F(ReaderAdmissionTest, AfterTheDialogTheFactsAreReadOnASecondWorkerUnlessTheRecordsWent)
{
  // No code stored: the dialog logs the reader on; the records go while its facts are read.
  launcher.handler = [this](const quarn::shell::DialogRequest& request) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llInstaller, 1111, VARIANT_TRUE, &ok);
    admission->Forget();
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  ASSERT_TRUE(Admit());
  ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
  EXPECT_EQ(launcher.requests.size(), 1u);
  EXPECT_FALSE(outcome);
  EXPECT_FALSE(admission->IsReady(*record, llInstaller));

  // Again with the records kept: ready once the second worker read the facts.
  launcher.handler = [](const quarn::shell::DialogRequest& request) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llInstaller, 1111, VARIANT_TRUE, &ok);
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  ASSERT_EQ(S_OK, m_reader->Logoff());
  steps.clear();
  ASSERT_TRUE(Admit());
  ASSERT_TRUE(PumpUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, Outcome::Ready);
  EXPECT_EQ(steps, (std::vector<std::string>{"settled", "then"}));
  EXPECT_TRUE(admission->FactsRead(*record));
}

}  // namespace
