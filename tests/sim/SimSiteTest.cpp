// The options of quarn-readersim: values for every reader or for one, and the option lines
// refused before any reader starts.
#include "SimSite.h"

#include "SimBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarn::sim::ParseSimSite;
using quarn::sim::SimSiteSetup;

// Runs option lists through ParseSimSite, which reports success, fills a SimSiteSetup and sets an
// error text on failure. A table first pins which lists pass and which are refused. The next test
// looks into the filled setup to see how a value for one reader and a value for every reader are
// kept apart. The last carries a setup on through SetUpSimSite into a bus and reads the settings
// back from the readers themselves.
TEST(SimSiteTest, OptionsAreCheckedBeforeAnyReaderStarts)
{
  // Several rows sit on either side of a limit: with file system 17, 250 users pass and 251 do
  // not; a --late value of 600000 passes, while 0 and 600001 do not.
  struct Case {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{}, true},
      {{"--reader", "1", "--firmware", "1.64", "--filesystem", "17", "--users", "250"}, true},
      {{"--reader", "1", "--reader", "2", "--reader", "3", "--silent", "1", "--silent", "3", "--late", "2:600000"},
       true},
      {{"--reader", "1", "--users", "251", "--filesystem", "17"}, false},  // more than the layout holds
      {{"--reader", "1", "--firmware", "164"}, false},                     // a version is written 1.64
      {{"--reader", "1", "--firmware", "2.56"}, false},
      {{"--reader", "1", "--filesystem", "18"}, false},
      {{"--reader", "1", "--users", "2:5"}, false},  // no reader 2
      {{"--reader", "1", "--reader", "1"}, false},
      {{"--reader", "1", "--events"}, false},
      {{"--com", "3"}, false},  // without --link
      {{"--frobnicate", "1"}, false},
      {{"--reader", "1", "--reader", "2", "--silent", "1", "--late", "2:80", "--silent", "2"}, false},  // both on 2
      {{"--reader", "1", "--reader", "2", "--silent", "1", "--silent", "2", "--late", "1:0"}, false},
      {{"--reader", "1", "--late", "1:600001"}, false},
      {{"--reader", "1", "--late", "80"}, false},   // no address
      {{"--reader", "1", "--silent", "3"}, false},  // no reader 3
      {{"--reader", "1", "--late", "1:5", "--late", "1:9"}, false},
      {{"--find-next", "first", "--match-order", "sorted", "--restart-keeps", "read,users"}, true},
      {{"--find-next", "next"}, false},
      {{"--match-order", "time"}, false},
      {{"--restart-keeps", "read,read"}, false},
      {{"--restart-keeps", "read,"}, false},
      {{"--restart-keeps", "cursor"}, false},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so nothing a refused list leaves behind can reach the next one.
    SimSiteSetup setup;
    std::string error;
    EXPECT_EQ(ParseSimSite(c.args, &setup, &error), c.ok) << testing::PrintToString(c.args);
    // A refusal must explain itself and a success must leave the text empty.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

TEST(SimSiteTest, AValueForOneReaderWinsOverTheValueForEvery)
{
  SimSiteSetup setup;
  std::string error;
  // The value for reader 2 comes before both "--reader 2" and the general "--users 20", so neither
  // order may matter.
  ASSERT_TRUE(ParseSimSite({"--users", "2:7", "--reader", "1", "--reader", "2", "--users", "20", "--firmware", "1.63"},
                           &setup, &error))
      << error;
  ASSERT_EQ(setup.readers.size(), 2u);
  EXPECT_EQ(setup.users, 20);
  // Reader 1 has no value of its own: the general 20 stays in setup.users and is not copied into
  // the reader's optional.
  EXPECT_FALSE(setup.readers[0].users.has_value());
  EXPECT_EQ(setup.readers[1].users, 7);
  // The version is held as one whole number: "1.63" becomes 163.
  EXPECT_EQ(setup.firmware, 163);
  EXPECT_EQ(setup.fileSystem, quarn::sim::kSiteFileSystem);
}

TEST(SimSiteTest, ReadingsOfSearchesAndCursorsReachEveryReader)
{
  using quarn::sim::SimReadings;
  SimSiteSetup setup;
  std::string error;
  ASSERT_TRUE(ParseSimSite({"--reader", "1", "--reader", "2", "--find-next", "first", "--match-order", "sorted",
                            "--restart-keeps", "search,users"},
                           &setup, &error))
      << error;
  quarn::sim::CSimBus bus;
  quarn::sim::SetUpSimSite(setup, bus, 0);
  for (const BYTE address : {1, 2})
    bus.Update(address, [](quarn::sim::CSimReader& r) {
      EXPECT_EQ(r.readings.findNext, SimReadings::FindNext::FirstCriteria);
      EXPECT_EQ(r.readings.order, SimReadings::Order::Sorted);
      // "--restart-keeps" names search and users only, so the read cursor is the one that is
      // reset.
      EXPECT_EQ(r.readings.readCursor, SimReadings::AtRestart::Reset);
      EXPECT_EQ(r.readings.searchCursor, SimReadings::AtRestart::Kept);
      EXPECT_EQ(r.readings.userCursors, SimReadings::AtRestart::Kept);
    });
}

}  // namespace
