// The event log of a simulated reader: its records, oldest first, its capacity, and the
// cursors of reading (ReadNextEvent) and searching (SearchEventAdvanced). A full log (count =
// capacity, a reader's normal state once in use) goes on logging and drops its oldest record.
//
// A record is the reader's own binary form, as the answers carry it:
//   0-3 time (seconds since 2000-01-01, least significant byte first), 4 event ID,
//   5-10 data, 11 data type, 12.. more data (a user's name length and name).
#pragma once

#include "SimSearchRun.h"

#include "platform/base/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::sim {

using SimEventRecord = std::vector<BYTE>;

struct SimEventLog {
  // Records the log holds: at most 65,535, as GetEventLogInfo tells its size and count in 16 bits
  // (a larger value counts as 65,535).
  static constexpr std::size_t kMaxCapacity = 0xFFFF;
  std::size_t capacity = 4000;
  // Records, oldest first. A full log drops its oldest record for a new one.
  std::vector<SimEventRecord> records;
  // Records dropped or erased since the log began: records[i] is the log's record number
  // dropped + i (the key of the log's order).
  std::uint64_t dropped = 0;
  // The index of the next record that ReadNextEvent answers, and the search run of
  // SearchEventAdvanced.
  std::size_t readCursor = 0;
  SimSearchRun search;
  // A reader in use logs while its log is read: every `logEvery` requests of ReadNextEvent and
  // SearchEventAdvanced (0: never) it logs a plain event `logID`, a second after its newest.
  int logEvery = 0;
  BYTE logID = 0;
  int readsSinceLogged = 0;
  // Events logged at one moment of a read: before it answers the burstAt-th request that reads
  // the log (counted in reads; 0: never), it logs burstCount plain events burstID, a second
  // apart behind its newest.
  int reads = 0;
  int burstAt = 0;
  int burstCount = 0;
  BYTE burstID = 0;

  void Add(SimEventRecord record);
  // Logs the records in order as Add does, dropping the oldest at once where the log is full.
  void AddAll(const std::vector<SimEventRecord>& logged);
  // Empties the log (EraseEventLog): the cursors start again.
  void Erase();
  // The key of record i in the order a search run answers (SimReadings::Order).
  SimSearchRun::Key KeyOf(std::size_t i, SimReadings::Order order) const;
  // Counts a request that reads the log; logs the events logEvery and burstAt say.
  void OnRead();
  // Logs count plain events `id`, a second apart behind the newest.
  void LogPlain(int count, BYTE id);
  // count records at once (a test fills the log fast): event `id` without data every
  // `stepSeconds` from firstTime on.
  void Fill(std::size_t count, DWORD firstTime, DWORD stepSeconds, BYTE id);

  // Records of the kinds of data a reader logs.
  static SimEventRecord Plain(DWORD time, BYTE id);
  static SimEventRecord User(DWORD time, BYTE id, std::uint64_t cardID, BYTE cardType, BYTE level,
                             const std::string& name);
  // Data type 2 (system parameter) or 3 (parameter); length 0 to 4 value bytes.
  static SimEventRecord Parameter(DWORD time, BYTE id, BYTE dataType, BYTE number, LONG value, BYTE length);
  // Data types 4, 6, 7, 8, 9: one number.
  static SimEventRecord Number(DWORD time, BYTE id, BYTE dataType, BYTE number);
  static SimEventRecord Clock(DWORD time, BYTE id, DWORD clock);
};

}  // namespace quarn::sim
