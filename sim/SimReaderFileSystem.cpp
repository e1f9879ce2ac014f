// The reader's file system: SetFileSystem lays the memory out anew.
//
// Choices of the simulator: the layouts 0 to 17 exist, any other number is refused with
// result 1. A new layout erases the users and the event log and forgets the name and both
// PIN codes; the other parameters keep their values and parameter 39 holds the new layout.
// The holidays are kept and the holiday storage is set up when it was not.
// Sent without the reply bit (as the API does), the command is acknowledged busy and its
// result is fetched by polling; SetCommandBusyTime makes the formatting take longer.
#include "SimReader.h"

namespace quarn::sim {

namespace {
constexpr BYTE kLastFileSystem = 17;
constexpr BYTE kCurrentFileSystem = 39;
}  // namespace

void CSimReader::OnSetFileSystem(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 1 || request.payload[0] > kLastFileSystem) {
    outcome.result = 0x01;
    return;
  }
  users.users.clear();
  events.records.clear();
  name.clear();
  installerPin = 0;
  userPin = 0;
  schedules.holidayStoreReady = true;
  parameters.SetValue(kCurrentFileSystem, request.payload[0]);
}

}  // namespace quarn::sim
