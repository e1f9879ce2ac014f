// A site of simulated readers as quarn-readersim sets it up from its command line: which
// readers hang on the bus, their firmware, file system and access codes, and the card holders
// and events they hold when the program first meets them.
//
// Choices of the simulator:
//   - A site as delivered: firmware 1.80 (time schemes need 1.64), file system 16 (users with
//     valid periods and user groups), installer code 418275963 (the readers' factory code) and
//     user code 1234, the clock at the computer's local time, no users and no events.
//   - The file system of a reader started with --filesystem sets its capacities and user fields
//     from the layout table below (the readers' documented layouts); SetFileSystem later only
//     records the number (SimReaderFileSystem.cpp).
//   - Users and events are made up from fixed lists and a generator seeded with the reader's
//     address, so a site looks the same on every start.
#pragma once

#include "SimReader.h"
#include "SimSearchRun.h"

#include "platform/base/Types.h"

#include <optional>
#include <string>
#include <vector>

namespace quarn::sim {

class CSimBus;

inline constexpr int kSiteFirmware = 180;
inline constexpr int kSiteFileSystem = 16;
inline constexpr LONG kSiteInstallerCode = 418275963;
inline constexpr LONG kSiteUserCode = 1234;

// One reader of the site. A value left out takes the site's default (or the value given
// without an address).
struct SimSiteReader {
  BYTE address = 0;
  std::string name;
  bool bootloader = false;
  std::optional<LONG> logonPin;
  std::optional<int> firmware;    // hundredths: 180 is 1.80
  std::optional<int> fileSystem;  // layout 0 to 17
  std::optional<int> users;
  std::optional<int> events;
  // A bad line: the reader hears every request but never answers, or answers each one this
  // many milliseconds late (for as long as the simulator runs).
  bool silent = false;
  DWORD lateMs = 0;
};

struct SimSiteSetup {
  std::vector<SimSiteReader> readers;
  // Values given without an address: every reader's unless it has its own.
  int firmware = kSiteFirmware;
  int fileSystem = kSiteFileSystem;
  int users = 0;
  int events = 0;
  std::string link;
  long com = 0;
  long speed = 0;
  bool pace = false;
  // The faults of --silent and --late wait for the first SIGUSR1 (each one switches them on or
  // off), so the program can find the readers on a clean line first.
  bool faultsOnSignal = false;
  // How every reader reads what the documentation leaves open about its searches and cursors
  // (--find-next, --match-order, --restart-keeps).
  SimReadings readings;
  bool help = false;
};

// Reads the options (without the program name). False with the reason in error for a wrong
// option or value; --help sets help and stops reading.
bool ParseSimSite(const std::vector<std::string>& args, SimSiteSetup* setup, std::string* error);
// The text of --help: every option, one paragraph each.
std::string SimSiteUsage();

// The users and events a layout holds and which user fields it stores.
struct SimLayout {
  int users;
  int events;
  bool names, pins, validPeriods, userGroups;
};
inline constexpr int kSimLastLayout = 17;
const SimLayout& SimLayoutOf(int number);

// Lays the reader's memory out as the layout does (capacities, user fields, time schemes).
void ApplySimLayout(CSimReader& reader, int number);
// Adds count made-up card holders (names, card types, levels, some PIN codes and valid periods
// where the layout keeps them).
void AddSimUsers(CSimReader& reader, int count, DWORD nowSeconds);
// Adds count made-up events of the last weeks up to nowSeconds, oldest first: accesses of the
// reader's users on working days, refusals, alarms, configuration changes and status events.
void AddSimEvents(CSimReader& reader, int count, DWORD nowSeconds);

// Adds the setup's readers to the bus with their content, and their faults unless they wait for
// a signal; nowSeconds is the readers' clock (seconds since 2000-01-01, local time).
void SetUpSimSite(const SimSiteSetup& setup, CSimBus& bus, DWORD nowSeconds);
// Switches the faults of --silent and --late on (for good) or off (every fault of the bus).
void SetSimSiteFaults(const SimSiteSetup& setup, CSimBus& bus, bool on);
// The computer's local time as a reader's clock counts it.
DWORD SimLocalNowSeconds();

}  // namespace quarn::sim
