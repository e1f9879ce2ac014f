// The API timing table: seven times in milliseconds, kept as REG_DWORD values under
// HKEY_LOCAL_MACHINE "Software\Tarvelo\Quarn\API" (quarn::settings::kApiKey), read once per
// process and written back so the key always shows every value in effect.
#pragma once

#include "platform/base/Types.h"

#include <array>

// Index: value name, default.
enum EApiTimeout {
  atTimeoutNormal = 0,    // "TimeoutNormal" 100: read time-out of a transaction and of a poll
  atTimeoutLong = 1,      // "TimeoutLong" 5000
  atTimeoutShort = 2,     // "TimeoutShort" 50
  atTimeoutVeryLong = 3,  // "TimeoutVeryLong" 15000
  atPollInterval = 4,     // "PollInterval" 250: pause between two polls of a busy wait
  atTimeoutMedium = 5,    // "TimeoutMedium" 1000
  atLTA = 6,              // "LTA" 1000: kept in the registry, read by nobody
  atTimeoutCount = 7,
};

using ApiTimeoutTable = std::array<LONG, atTimeoutCount>;

// Loads the process's table the first time it is called (also from several threads at once);
// later calls do nothing. Registry changes after that take effect in the next process.
void LoadTimeouts();
// An entry of the process's table (loaded on first use); index outside 0-6: "TimeoutNormal".
LONG GetApiTimeout(int index);

// One load into table: the defaults, then the values found under the key (created when
// missing, with the shared key security), all written back; then the entries 0-5 below 1 are
// used as 1 ("LTA" is not corrected, and no correction is written back).
void ReadTimeouts(ApiTimeoutTable& table);
