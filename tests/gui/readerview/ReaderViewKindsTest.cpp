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

}  // namespace
