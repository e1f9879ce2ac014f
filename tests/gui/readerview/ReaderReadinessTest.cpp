// What the reader view keeps of its readers' logons on workers, on its own: the outcome a
// logon's end gives, and which records count as ready to be shown without a reader command.
#include "tests/gui/base/GuiReaderFixture.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/frame/ReaderReadiness.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using quarn::shell::CReaderReadiness;
using Outcome = CReaderReadiness::Outcome;

TEST(ReaderReadinessTest, OutcomeOfALogonsEnd)
{
  struct Case {
    const char* name;
    ESoftwareMode mode;               // the record's mode once the logon finished
    bool loggedOn;                    // what finishing the logon said
    bool workerLoggedOn;              // the worker's logon succeeded (no dialog was needed)
    bool factsRead;                   // the worker read the reader's facts after it
    std::optional<Outcome> expected;  // none: the facts are to be read now
  };
  const Case cases[] = {
      {"refused or cancelled", smApplication, false, false, false, Outcome::NotLoggedOn},
      {"refused in the boot loader", smBootloader, false, false, false, Outcome::NotLoggedOn},
      {"boot loader: no facts to read", smBootloader, true, true, false, Outcome::Ready},
      {"logged on, facts read", smApplication, true, true, true, Outcome::Ready},
      {"logged on, facts unreadable", smApplication, true, true, false, Outcome::Unreadable},
      {"logged on through the dialog", smApplication, true, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    CReaderInfo record;
    record.SetSoftwareMode(c.mode);
    ReaderLogonReadout readout;
    readout.loggedOn = c.workerLoggedOn;
    CReaderReadiness::Facts facts;
    facts.read = c.factsRead;
    EXPECT_EQ(CReaderReadiness::AfterLogon(record, c.loggedOn, readout, facts), c.expected) << c.name;
  }
  CReaderReadiness::Facts facts;
  facts.read = true;
  EXPECT_EQ(CReaderReadiness::AfterFacts(facts), Outcome::Ready);
  facts.read = false;
  EXPECT_EQ(CReaderReadiness::AfterFacts(facts), Outcome::Unreadable);
}

TEST(ReaderReadinessTest, KeepsPerRecordUntilCleared)
{
  CReaderReadiness readiness;
  CReaderInfo bootLoader, refused, unreadable;
  bootLoader.SetSoftwareMode(smBootloader);
  refused.SetSoftwareMode(smBootloader);
  unreadable.SetSoftwareMode(smApplication);
  readiness.Keep(bootLoader, Outcome::Ready, {});
  readiness.Keep(refused, Outcome::NotLoggedOn, {});
  // The configuration read goes into the record even when the rest could not be read.
  CReaderReadiness::Facts configurationOnly;
  configurationOnly.configuration = scAdvanced;
  readiness.Keep(unreadable, Outcome::Unreadable, configurationOnly);

  EXPECT_TRUE(readiness.IsReady(bootLoader, llInstaller));
  EXPECT_FALSE(readiness.IsReady(refused, llInstaller));
  EXPECT_FALSE(readiness.IsReady(unreadable, llInstaller));
  EXPECT_FALSE(readiness.FactsRead(unreadable));
  EXPECT_EQ(unreadable.GetSoftwareConfiguration(), scAdvanced);

  // Facts read again elsewhere replace the kept ones when they tell the databases; a failed
  // read again does not take away what was read, and a record not kept here is not added.
  CReaderInfo shown, other;
  CReaderReadiness::Facts both;
  both.read = true;
  both.eventDatabase = both.userDatabase = true;
  readiness.Keep(shown, Outcome::Ready, both);
  CReaderReadiness::Facts usersOnly = both;
  usersOnly.eventDatabase = false;
  readiness.Update(shown, usersOnly);
  ASSERT_NE(readiness.FactsOf(shown), nullptr);
  EXPECT_FALSE(readiness.FactsOf(shown)->eventDatabase);
  CReaderReadiness::Facts failed;
  failed.failure = E_FAIL;
  readiness.Update(shown, failed);
  EXPECT_TRUE(readiness.FactsOf(shown)->userDatabase);
  readiness.Update(other, both);
  EXPECT_EQ(readiness.FactsOf(other), nullptr);

  readiness.Clear();
  EXPECT_FALSE(readiness.IsReady(bootLoader, llInstaller));
}

class ReaderReadinessOnALine : public quarn::test::GuiReaderTest {};

// A reader in its application is ready only while its reader object is logged on: logged off
// meanwhile, it is to be logged on again before its views are shown.
TEST_F(ReaderReadinessOnALine, ReadyWhileLoggedOnWithItsFactsRead)
{
  OneUnscannedReader();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, m_reader->Logon(llInstaller, 1111, VARIANT_TRUE, &ok));
  ASSERT_EQ(ok, VARIANT_TRUE);
  CReaderInfo record(m_reader, 0);
  record.SetSoftwareMode(smApplication);

  const CReaderReadiness::Facts facts = CReaderReadiness::ReadFacts(m_reader, CReaderReadiness::KnownOf(record));
  ASSERT_TRUE(facts.read);
  ASSERT_TRUE(facts.configuration.has_value());

  CReaderReadiness readiness;
  CReaderReadiness::Facts unread = facts;
  unread.read = false;
  readiness.Keep(record, Outcome::Ready, unread);
  EXPECT_FALSE(readiness.IsReady(record, llInstaller)) << "facts not read";
  readiness.Keep(record, Outcome::Ready, facts);
  EXPECT_TRUE(readiness.IsReady(record, llInstaller));
  EXPECT_FALSE(readiness.IsReady(record, llUser)) << "an installer's session shown to a user-level account";
  EXPECT_TRUE(readiness.FactsRead(record));
  EXPECT_EQ(record.GetSoftwareConfiguration(), *facts.configuration);

  ASSERT_EQ(S_OK, m_reader->Logoff());
  EXPECT_FALSE(readiness.IsReady(record, llInstaller));
}

}  // namespace
