#pragma once

#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ReaderInfo.h"

#include <memory>

namespace quarn::shell {
class AppContext;
}

// The outcome of the job, read by the finish page.
enum class ENetworkChangeResult { Success, NotFound, Failure, ReaderList };

// Tags of the reader results: bit 0 the reader's settings were not changed, bit 1 it was
// not logged on.
inline constexpr LONG kReaderNotChanged = 1;

inline constexpr LONG kReaderNotLoggedOn = 2;

// What the pages share: the network's record, the update-readers choice and the outcome.
struct NetworkSettingsData {
  explicit NetworkSettingsData(quarn::shell::AppContext& context);

  // Adds the reader to the results with the tag (a reader once: its first result stays);
  // the outcome becomes the reader list.
  void AddReader(IProximityReader* reader, LONG tag);
  // The same with the program's record of the reader (no reader command).
  void AddReader(const CReaderInfo& record, LONG tag);
  void ClearResult();

  quarn::shell::AppContext& context;
  CNetworkInfo record;
  // The speed stored for the network when the network page last loaded its record.
  LONG storedBaudRate = 9600;
  bool updateReaders = true;
  ENetworkChangeResult result = ENetworkChangeResult::Success;
  std::unique_ptr<CReaderInfo> readers;
};
