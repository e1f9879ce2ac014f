// The program's time schemes (ids 0 to 15), stored in HKLM Software\Tarvelo\Quarn\TimeSchemes
// ("DefaultTimeScheme", and per scheme a subkey <id> with the name as default value, "Data"
// (84 bytes: per day 0-6, per period 0-2, start and end as little-endian 16-bit minutes, -1
// unused), "OverruleHolidays" and "Code"), and the writer that pushes a scheme to a reader as
// the reader's time scheme and user group of the same id, stamped with the scheme's code so
// readers that already hold this version are skipped. Records form a singly linked list;
// each record owns the records after it.
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CTimeZonesCtrl;

class CTimeSchemeInfo {
public:
  // Kinds.
  static constexpr LONG kNotLoaded = 0;
  static constexpr LONG kUndefined = 1;
  static constexpr LONG kNoPeriods = 2;
  static constexpr LONG kWithPeriods = 3;
  // Codes stored for schemes that carry no stamp.
  static constexpr LONG kCodeUnstamped = -1;
  static constexpr LONG kCodeUndefined = -2;
  static constexpr LONG kCodeNoPeriods = -3;

  static constexpr int kDays = 7;
  static constexpr int kPeriods = 3;
  static constexpr int kMaxSchemes = 16;

  CTimeSchemeInfo();
  CTimeSchemeInfo(const CTimeSchemeInfo&) = delete;
  CTimeSchemeInfo& operator=(const CTimeSchemeInfo&) = delete;
  virtual ~CTimeSchemeInfo();

  // Empty name, every period unused, no day changed, kind undefined.
  void Clear();
  // Reads scheme id; false for an id above 15. A missing scheme loads as undefined.
  bool Load(SHORT id);
  // A reader a write did not reach, with the result of the step that failed.
  struct ReaderFailure {
    CComPtr<IProximityReader> reader;
    HRESULT result = E_FAIL;
  };
  using ReaderFailures = std::vector<ReaderFailure>;

  // Stores the record (a scheme with periods and code -1 gets a new stamp); with
  // writeToReaders then writes it to every reader of api, the readers it did not reach added
  // to failed. False for id -1, kind 0, or when the store refuses.
  bool Save(IApplication* api = nullptr, bool writeToReaders = false, bool moveUsers = false, SHORT newId = -1,
            const std::function<void(int done, int total)>& progress = {}, ReaderFailures* failed = nullptr);
  // Writes the record whose id is targetId (this one or one after it) to the reader as
  // time scheme and user group; with moveUsers the group's users go to scheme newId (or
  // are removed from the reader when newId is not a scheme id). Every day is written to a
  // reader that holds another version; onlyChangedDays is accepted for callers and does not
  // narrow that. True when done.
  bool WriteToReader(SHORT targetId, IProximityReader* reader, bool onlyChangedDays, bool moveUsers, SHORT newId);
  // WriteToReader with the result of the step that failed (S_OK when done).
  HRESULT WriteToReaderResult(SHORT targetId, IProximityReader* reader, bool moveUsers, SHORT newId);
  // WriteToReader for every reader of the API's Readers (WriteToReaders: of readers), the
  // readers it did not reach added to failed; false for id -1.
  bool WriteToAllReaders(IApplication* api, bool moveUsers, SHORT newId,
                         const std::function<void(int done, int total)>& progress = {},
                         ReaderFailures* failed = nullptr);
  bool WriteToReaders(const std::vector<CComPtr<IProximityReader>>& readers, bool moveUsers, SHORT newId,
                      const std::function<void(int done, int total)>& progress = {}, ReaderFailures* failed = nullptr);

  // Shows the periods in the grid: each day's periods replaced by those whose start and end
  // are both set; the grid repaints at once. Nothing happens for null.
  void FillTimeZonesCtrl(CTimeZonesCtrl* grid) const;
  // Takes each day's periods from the grid (its three slots in order, -1 for an empty one);
  // a day whose periods differ is marked changed. The kind becomes "with periods" when any
  // period is set, else "without periods". Nothing happens for null.
  void SetFromTimeZonesCtrl(const CTimeZonesCtrl& grid);
  // Empties the record for removal: no name, every period unused and every day marked
  // changed, kind undefined.
  void ClearAllDays();
  // The first day (0 Sunday ... 6 Saturday) whose periods a reader cannot take: a period with
  // only one end set, one outside 0 to 1440 minutes or not starting before it ends, or two
  // periods of the day that overlap. -1 when every day is valid.
  int FirstInvalidDay() const;

  // Links record at the end of the list; false when the list has a record of its id.
  bool Append(std::unique_ptr<CTimeSchemeInfo> record);
  CTimeSchemeInfo* GetNext() const { return m_next.get(); }

  SHORT GetId() const { return m_id; }
  void SetId(SHORT id) { m_id = id; }
  const std::u16string& GetName() const { return m_name; }
  void SetName(std::u16string_view name);
  SHORT GetStart(int day, int period) const { return m_periods[Index(day, period)][0]; }
  SHORT GetEnd(int day, int period) const { return m_periods[Index(day, period)][1]; }
  // Sets a period and marks its day changed.
  void SetPeriod(int day, int period, SHORT start, SHORT end);
  bool IsDayChanged(int day) const { return m_dayChanged[static_cast<size_t>(day)]; }
  LONG GetCode() const { return m_code; }
  void SetCode(LONG code) { m_code = code; }
  LONG GetKind() const { return m_kind; }
  void SetKind(LONG kind) { m_kind = kind; }
  bool GetOverruleHolidays() const { return m_overruleHolidays; }
  void SetOverruleHolidays(bool overrule) { m_overruleHolidays = overrule; }
  bool IsDefault() const { return m_isDefault; }

  // A new version stamp: random, never one of the codes reserved for other meanings.
  static LONG NewStamp();

private:
  static size_t Index(int day, int period) { return static_cast<size_t>(day * kPeriods + period); }
  bool HasPeriods() const;

  SHORT m_id = -1;
  std::u16string m_name;
  std::array<std::array<SHORT, 2>, kDays * kPeriods> m_periods{};
  std::array<bool, kDays> m_dayChanged{};
  LONG m_code = kCodeUnstamped;
  LONG m_kind = kNotLoaded;
  bool m_overruleHolidays = false;
  bool m_isDefault = false;
  std::unique_ptr<CTimeSchemeInfo> m_next;
};

// Records of the schemes 0 to 15 that are defined (with includeUndefined, every one), in id
// order; null when there is none.
std::unique_ptr<CTimeSchemeInfo> LoadTimeSchemeList(bool includeUndefined);
// "DefaultTimeScheme", or -1 when it cannot be read.
LONG GetDefaultTimeSchemeID();
