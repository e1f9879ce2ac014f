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
      switch (previous) {
        case kAllConfigurationEvents: return kReaderConfigurationEvents;
        case kAllAllEvents: return kReaderAllEvents;
        case kAllUserGroup: return kReaderUserGroup;
        case kAllAllUsers: return kReaderAllUsers;
        default: return kReaderSecurityEvents;
      }
    case kAllReaders:
      switch (previous) {
        case kReaderUserGroup: return kAllUserGroup;
        case kReaderAllUsers: return kAllAllUsers;
        case kReaderConfigurationEvents: return kAllConfigurationEvents;
        case kReaderAllEvents: return kAllAllEvents;
        default: return kAllSecurityEvents;
      }
    case kNetwork:
      return kNetworkInformation;
    default:
      return 0;
  }
}

}  // namespace quarn::shell::readerview
