/*
 * Decides from plain values which views a location offers and which one it opens with, keeping no
 * state. The two functions do not consult each other: for a reader without an event database
 * DefaultView can still name kReaderSecurityEvents, which ViewsOf then leaves out, so a caller
 * must be ready for a default that is not offered.
 */
#include "ReaderViewKinds.h"

namespace quarn::shell::readerview {

int DefaultView(int location, int previous, bool useTimeSchemes)
{
  switch (location) {
  case kStart:
  case kSearch:
    return location;
  case kAccessControl:
    return useTimeSchemes ? kTimeScheme : 0;
  case kReader:
    // Coming from kAllAllUsers (102) gives kReaderAllUsers (4114). A kind not listed, such as
    // kStart (80) or a view of another single reader, ends in kReaderSecurityEvents (4145).
    switch (previous) {
    case kAllConfigurationEvents:
      return kReaderConfigurationEvents;
    case kAllAllEvents:
      return kReaderAllEvents;
    case kAllUserGroup:
      return kReaderUserGroup;
    case kAllAllUsers:
      return kReaderAllUsers;
    default:
      return kReaderSecurityEvents;
    }
  case kAllReaders:
    switch (previous) {
    case kReaderUserGroup:
      return kAllUserGroup;
    case kReaderAllUsers:
      return kAllAllUsers;
    case kReaderConfigurationEvents:
      return kAllConfigurationEvents;
    case kReaderAllEvents:
      return kAllAllEvents;
    default:
      return kAllSecurityEvents;
    }
  case kNetwork:
    return kNetworkInformation;
  default:
    return 0;
  }
}

std::vector<ViewGroup> ViewsOf(int location, const ViewFacts& facts)
{
  switch (location) {
  case kStart:
    return {{kGroupInformation, {kStart}}};
  case kSearch:
    return {{kGroupSearch, {kSearch}}};
  case kAccessControl:
    if (!facts.useTimeSchemes)
      return {};
    return {{kGroupTimeSchemes, {kTimeScheme}}};
  case kReader: {
    // The databases only of a reader whose facts a worker read, in its application and
    // logged on: a reader whose facts are not known is not asked here.
    std::vector<ViewGroup> groups;
    // The database flags count only when both facts hold: eventDatabase set while factsRead is
    // false adds no group.
    const bool known = facts.factsRead && facts.loggedOnApplication;
    if (known && facts.eventDatabase)
      groups.push_back({kGroupEvents, {kReaderSecurityEvents, kReaderConfigurationEvents, kReaderAllEvents}});
    if (known && facts.userDatabase)
      groups.push_back({kGroupUsers, {kReaderUserGroup, kReaderAllUsers}});
    // Added without any condition, so a reader whose facts are unknown still has views to show.
    groups.push_back({kGroupConfiguration, {kReader, kReaderParameters}});
    return groups;
  }
  case kAllReaders:
    return {{kGroupEvents, {kAllSecurityEvents, kAllConfigurationEvents, kAllAllEvents}},
            {kGroupUsers, {kAllUserGroup, kAllAllUsers}}};
  case kNetwork:
    return {{kGroupConfiguration, {kNetworkInformation}}};
  default:
    return {};
  }
}

}  // namespace quarn::shell::readerview
