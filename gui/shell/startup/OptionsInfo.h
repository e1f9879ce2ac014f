// COptionsInfo: the general options, REG_DWORD values of HKCU Software\Tarvelo\Quarn
// (the key is opened, never created). A flag is set for any non-zero value; a value that is
// missing or of another type keeps its default.
#pragma once

#include "platform/base/Types.h"

class COptionsInfo {
public:
  void Read();

  bool StartupMaximized = true;
  bool ScanForFirstReader = false;
  bool ScanAllBaudrates = true;
  bool ShowWarnings = true;
  bool SynchronizeClock = true;
  bool SynchronizeClockAfterReset = true;
  DWORD AutoReadUsers = 0;        // milliseconds, 0 = off
  DWORD AutoReadEvents = 300000;  // milliseconds, 0 = off
  DWORD CollectEventsOption = 2;
  bool ShowFacilityCodes = false;
  bool ShowValidPeriods = true;
  bool ShowCardTypes = true;
  bool ShowMissingReaders = true;
  bool AlwaysStartWizard = false;
};
