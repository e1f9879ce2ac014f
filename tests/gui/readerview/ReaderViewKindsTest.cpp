// The view a location of the reader view shows first: a reader and all readers keep the kind
// of view the other showed (events of a class, a user group, every user), else they show
// security events; the other locations their one view.
#include "gui/shell/frame/ReaderViewKinds.h"

#include <gtest/gtest.h>

namespace {

namespace kinds = quarn::shell::readerview;

TEST(ReaderViewKindsTest, TheViewALocationShowsFirst)
{
  struct Case {
    int location;
    int previous;
    bool useTimeSchemes;
    int expected;
  };
  const Case cases[] = {
      {kinds::kStart, kinds::kReaderAllUsers, false, kinds::kStart},
      {kinds::kSearch, 0, false, kinds::kSearch},
      {kinds::kAccessControl, 0, true, kinds::kTimeScheme},
      {kinds::kAccessControl, 0, false, 0},
      {kinds::kNetwork, kinds::kAllAllUsers, false, kinds::kNetworkInformation},
      // From all readers to a reader, and back.
      {kinds::kReader, kinds::kAllConfigurationEvents, false, kinds::kReaderConfigurationEvents},
      {kinds::kReader, kinds::kAllAllEvents, false, kinds::kReaderAllEvents},
      {kinds::kReader, kinds::kAllUserGroup, false, kinds::kReaderUserGroup},
      {kinds::kReader, kinds::kAllAllUsers, false, kinds::kReaderAllUsers},
      {kinds::kReader, kinds::kAllSecurityEvents, false, kinds::kReaderSecurityEvents},
      {kinds::kReader, kinds::kReaderParameters, false, kinds::kReaderSecurityEvents},
      {kinds::kAllReaders, kinds::kReaderConfigurationEvents, false, kinds::kAllConfigurationEvents},
      {kinds::kAllReaders, kinds::kReaderAllEvents, false, kinds::kAllAllEvents},
      {kinds::kAllReaders, kinds::kReaderUserGroup, false, kinds::kAllUserGroup},
      {kinds::kAllReaders, kinds::kReaderAllUsers, false, kinds::kAllAllUsers},
      {kinds::kAllReaders, kinds::kReaderParameters, false, kinds::kAllSecurityEvents},
      {kinds::kNoReaders, kinds::kReader, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kinds::DefaultView(c.location, c.previous, c.useTimeSchemes), c.expected)
        << c.location << " after " << c.previous;
}

// The views a location offers, from its kind and the facts alone: a reader's databases only
// once a worker read its facts, while it runs its application logged on, and each only when
// the reader keeps it; its configuration views always (a boot loader, a basic reader, a
// reader whose facts could not be read).
TEST(ReaderViewKindsTest, TheViewsALocationOffers)
{
  using Groups = std::vector<kinds::ViewGroup>;
  const kinds::ViewGroup events{
      kinds::kGroupEvents, {kinds::kReaderSecurityEvents, kinds::kReaderConfigurationEvents, kinds::kReaderAllEvents}};
  const kinds::ViewGroup users{kinds::kGroupUsers, {kinds::kReaderUserGroup, kinds::kReaderAllUsers}};
  const kinds::ViewGroup configuration{kinds::kGroupConfiguration, {kinds::kReader, kinds::kReaderParameters}};
  struct Case {
    const char* name;
    int location;
    kinds::ViewFacts facts;  // useTimeSchemes, factsRead, loggedOnApplication, eventDatabase, userDatabase
    Groups expected;
  };
  const Case cases[] = {
      {"reader keeping both databases",
       kinds::kReader,
       {false, true, true, true, true},
       {events, users, configuration}},
      {"reader keeping users only", kinds::kReader, {false, true, true, false, true}, {users, configuration}},
      {"basic reader", kinds::kReader, {false, true, true, false, false}, {configuration}},
      {"facts not read", kinds::kReader, {false, false, true, true, true}, {configuration}},
      {"logged off or boot loader", kinds::kReader, {false, true, false, true, true}, {configuration}},
      {"all readers",
       kinds::kAllReaders,
       {},
       {{kinds::kGroupEvents, {kinds::kAllSecurityEvents, kinds::kAllConfigurationEvents, kinds::kAllAllEvents}},
        {kinds::kGroupUsers, {kinds::kAllUserGroup, kinds::kAllAllUsers}}}},
      {"time schemes used", kinds::kAccessControl, {true}, {{kinds::kGroupTimeSchemes, {kinds::kTimeScheme}}}},
      {"time schemes not used", kinds::kAccessControl, {false}, {}},
      {"network", kinds::kNetwork, {}, {{kinds::kGroupConfiguration, {kinds::kNetworkInformation}}}},
      {"start", kinds::kStart, {}, {{kinds::kGroupInformation, {kinds::kStart}}}},
      {"search results", kinds::kSearch, {}, {{kinds::kGroupSearch, {kinds::kSearch}}}},
      {"no readers", kinds::kNoReaders, {false, true, true, true, true}, {}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(kinds::ViewsOf(c.location, c.facts) == c.expected) << c.name;
}

}  // namespace
