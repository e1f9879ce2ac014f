/*
 * Keeps time schemes as records that move between the registry, an editing grid and the readers.
 * Load fills a record from its registry subkey, the grid or the setters change it, and Save writes
 * it back, settles its code and can then push it on. The push runs through WriteToAllReaders and
 * WriteToReaders down to WriteToReaderResult, which compares the code held by the reader's scheme
 * and by its group with the record's own and rewrites only what differs. A record needs its id
 * before it is saved or written.
 */
#include "TimeSchemeInfo.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/controls/TimeZonesCtrl.h"

#include "api/objects/ForEachItem.h"
#include "api/objects/ScheduleCode.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Counted in UTF-16 units without the terminator; Load adds one to its buffer for that.
constexpr size_t kMaxSchemeNameChars = 24;
// 7 days of 3 periods at 4 bytes each, 84 in all; Load ignores a "Data" value of any other size.
constexpr DWORD kDataBytes = CTimeSchemeInfo::kDays * CTimeSchemeInfo::kPeriods * 4;
// Creating more schemes or groups than a reader holds means the reader will not give the id.
constexpr int kMaxCreations = 16;

std::u16string SchemeKey(SHORT id)
{
  return quarn::settings::KeyPath(quarn::settings::kTimeSchemesKey, quarn::platform::Utf8ToUtf16(std::to_string(id)));
}

// Finds the reader's scheme or group of an id, creating new ones (the reader gives each the
// next free id, filled and saved) until it exists; the failed step's result when the reader
// does not give it.
template <class T, class Find, class Create, class Fill>
HRESULT FindOrCreate(CComPtr<T>& found, Find find, Create create, Fill fill)
{
  // With ids 0 and 1 on the reader and id 3 wanted, the first pass creates 2, the second creates
  // 3, and the third find succeeds. Each object made on the way is filled and saved like the last
  // one.
  int created = 0;
  HRESULT hr = S_OK;
  while ((hr = find(&found)) == S_FALSE) {
    if (++created > kMaxCreations)
      return E_FAIL;
    CComPtr<T> made;
    hr = create(&made);
    if (FAILED(hr) || !made)
      return FAILED(hr) ? hr : E_FAIL;
    fill(made.p);
    VARIANT_BOOL saved = VARIANT_FALSE;
    hr = made->Save(&saved);
    if (FAILED(hr) || saved != VARIANT_TRUE)
      return FAILED(hr) ? hr : E_FAIL;
    // Drops whatever the last find stored before the next one receives the pointer's address.
    found.Release();
  }
  // A find that reports success but hands back no object counts as a failure, so callers can use
  // found without a test after S_OK.
  return FAILED(hr) ? hr : found ? S_OK : E_FAIL;
}

// S_OK when Save wrote the object or found nothing to write (S_FALSE), else why not.
template <class T>
HRESULT SaveResult(T* object)
{
  VARIANT_BOOL saved = VARIANT_FALSE;
  const HRESULT hr = object->Save(&saved);
  if (FAILED(hr))
    return hr;
  return hr == S_FALSE || saved == VARIANT_TRUE ? S_OK : E_FAIL;
}

// Moves the group's users to scheme newId, or removes them from the reader when newId is
// not a scheme id. RFID is off for the whole run.
void MoveUsers(IProximityReader* reader, IUserDatabase* database, IUserGroup* group, SHORT newId)
{
  CComPtr<ICollection> users;
  // This return comes before RFID is switched off, so the reader is not left with it off.
  if (FAILED(group->get_Users(&users)) || !users)
    return;
  reader->put_EnableRFID(VARIANT_FALSE);
  std::vector<CComPtr<IUser>> members;  // the walk ends before the users change
  quarn::api::ForEachItem<IUser>(users, [&](IUser* user) { members.emplace_back(user); });
  for (IUser* user : members) {
    // The cast folds two range tests into one: -1 becomes 65535 and fails like 16 does, so both
    // lead to removal, while 0 to 15 move the user.
    if (static_cast<USHORT>(newId) < CTimeSchemeInfo::kMaxSchemes) {
      user->put_UserGroupID(newId);
      VARIANT_BOOL saved = VARIANT_FALSE;
      user->Save(VARIANT_FALSE, &saved);
    } else {
      // Remove identifies a user by card type, number and facility code together, so all three are
      // read from the user first.
      ECardType type = static_cast<ECardType>(0);
      CComBSTR number, facility;
      user->get_CardType(&type);
      user->get_CardNumber(&number);
      user->get_FacilityCode(&facility);
      VARIANT_BOOL removed = VARIANT_FALSE;
      database->Remove(type, number, facility, VARIANT_FALSE, &removed);
    }
  }
  reader->put_EnableRFID(VARIANT_TRUE);
}

}  // namespace

CTimeSchemeInfo::CTimeSchemeInfo()
{
  Clear();
}

CTimeSchemeInfo::~CTimeSchemeInfo()
{
  // Frees the records after this one in a loop. Left to the member's own destructor, each record
  // would destroy the next from inside its own destruction, one call deeper per record. Each step
  // takes the tail out of a record before that record is deleted.
  std::unique_ptr<CTimeSchemeInfo> rest = std::move(m_next);
  while (rest)
    rest = std::move(rest->m_next);
}

void CTimeSchemeInfo::Clear()
{
  // The id, code, holiday option, default mark and following records stay as they are.
  m_name.clear();
  for (auto& period : m_periods)
    period = {-1, -1};
  m_dayChanged.fill(false);
  m_kind = kUndefined;
}

void CTimeSchemeInfo::SetName(std::u16string_view name)
{
  m_name = std::u16string(name.substr(0, kMaxSchemeNameChars));
}

// The kind is not touched. Save recomputes it only for a record already with or without periods,
// so an undefined record given periods here is still stored as undefined unless SetKind is called
// too.
void CTimeSchemeInfo::SetPeriod(int day, int period, SHORT start, SHORT end)
{
  m_periods[Index(day, period)] = {start, end};
  m_dayChanged[static_cast<size_t>(day)] = true;
}

void CTimeSchemeInfo::FillTimeZonesCtrl(CTimeZonesCtrl* grid) const
{
  if (!grid)
    return;
  for (int day = 0; day < kDays; ++day) {
    grid->ClearDay(day);
    for (int period = 0; period < kPeriods; ++period) {
      const SHORT start = GetStart(day, period);
      const SHORT end = GetEnd(day, period);
      // A period with only one end set is not shown, although HasPeriods counts it.
      if (start != -1 && end != -1)
        grid->AddTimeZone(day, start, end);
    }
  }
  grid->repaint();
}

void CTimeSchemeInfo::SetFromTimeZonesCtrl(const CTimeZonesCtrl& grid)
{
  for (int day = 0; day < kDays; ++day) {
    for (int period = 0; period < kPeriods; ++period) {
      const CTimeZonesCtrl::CTimeZone* zone = grid.Day(day).Zone(period);
      const std::array<SHORT, 2> value{zone ? static_cast<SHORT>(zone->start) : SHORT(-1),
                                       zone ? static_cast<SHORT>(zone->end) : SHORT(-1)};
      // Comparing first keeps an untouched day unmarked when the grid is read back.
      if (m_periods[Index(day, period)] != value) {
        m_periods[Index(day, period)] = value;
        m_dayChanged[static_cast<size_t>(day)] = true;
      }
    }
  }
  m_kind = HasPeriods() ? kWithPeriods : kNoPeriods;
}

void CTimeSchemeInfo::ClearAllDays()
{
  // The id survives, so a following Save stores the emptied record under the same subkey with
  // kCodeUndefined.
  Clear();
  m_dayChanged.fill(true);
}

int CTimeSchemeInfo::FirstInvalidDay() const
{
  for (int day = 0; day < kDays; ++day) {
    std::vector<std::array<SHORT, 2>> used;
    for (int period = 0; period < kPeriods; ++period) {
      const auto& p = m_periods[Index(day, period)];
      if (p[0] == -1 && p[1] == -1)
        continue;
      if (p[0] < 0 || p[1] > CTimeZonesCtrl::kDayMinutes || p[0] >= p[1])
        return day;
      used.push_back(p);
    }
    // Sorted by start, only neighbours need comparing. 480-720 with 720-900 passes because 720 is
    // not below 720; 480-720 with 700-900 returns the day because 700 is.
    std::sort(used.begin(), used.end());
    for (size_t i = 1; i < used.size(); ++i)
      if (used[i][0] < used[i - 1][1])  // periods may meet, not overlap
        return day;
  }
  return -1;
}

bool CTimeSchemeInfo::HasPeriods() const
{
  return std::any_of(m_periods.begin(), m_periods.end(), [](const auto& p) { return p[0] != -1 || p[1] != -1; });
}

bool CTimeSchemeInfo::Load(SHORT id)
{
  // As an unsigned value a negative id is large, so this one test refuses both ends of the range
  // before the record is changed.
  if (static_cast<USHORT>(id) >= kMaxSchemes)
    return false;
  m_id = id;
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, SchemeKey(id).c_str()) != ERROR_SUCCESS) {
    Clear();
    m_code = kCodeUnstamped;
  } else {
    char16_t name[kMaxSchemeNameChars + 1] = {};
    m_name = key.QueryString(u"", name, kMaxSchemeNameChars + 1) == ERROR_SUCCESS ? name : u"";
    DWORD overrule = 0;
    m_overruleHolidays = key.QueryDWORD(u"OverruleHolidays", overrule) == ERROR_SUCCESS && overrule != 0;
    BYTE data[kDataBytes];
    DWORD size = 0;
    if (key.QueryValueSize(u"Data", size) == ERROR_SUCCESS && size == kDataBytes &&
        key.QueryBinary(u"Data", data, kDataBytes) == ERROR_SUCCESS) {
      for (size_t i = 0; i < m_periods.size(); ++i) {
        // Low byte first: E0 01 gives 0x01E0, 480 minutes or 08:00. FF FF gives 65535, which the
        // cast turns back into -1, the unused mark.
        m_periods[i][0] = static_cast<SHORT>(data[i * 4] | data[i * 4 + 1] << 8);
        m_periods[i][1] = static_cast<SHORT>(data[i * 4 + 2] | data[i * 4 + 3] << 8);
      }
    }
    DWORD code = 0;
    if (key.QueryDWORD(u"Code", code) == ERROR_SUCCESS)
      m_code = static_cast<LONG>(code);
    // The two reserved codes decide the kind by themselves, whatever the periods say; with any
    // other code, the periods decide.
    m_kind = m_code == kCodeUndefined   ? kUndefined
             : m_code == kCodeNoPeriods ? kNoPeriods
             : HasPeriods()             ? kWithPeriods
                                        : kNoPeriods;
    m_dayChanged.fill(false);
  }
  // An unreadable default gives -1, which equals no id accepted above, so no scheme is then marked
  // as default.
  m_isDefault = GetDefaultTimeSchemeID() == id;
  return true;
}

// Draws again until the value is none of the reserved ones. Zero and the codes of the built-in
// schemes are excluded as well, so a random stamp cannot be taken for one of them.
LONG CTimeSchemeInfo::NewStamp()
{
  static std::random_device source;
  for (;;) {
    const LONG stamp = static_cast<LONG>(source());
    const bool reserved = stamp == kCodeUnstamped || stamp == kCodeUndefined || stamp == kCodeNoPeriods || stamp == 0 ||
                          stamp == QUARN_SCHEDULE_ENTRY_CODE ||
                          std::find(std::begin(QUARN_DEFAULT_TIME_SCHEME_CODES),
                                    std::end(QUARN_DEFAULT_TIME_SCHEME_CODES),
                                    static_cast<DWORD>(stamp)) != std::end(QUARN_DEFAULT_TIME_SCHEME_CODES);
    if (!reserved)
      return stamp;
  }
}

bool CTimeSchemeInfo::Save(IApplication* api, bool writeToReaders, bool moveUsers, SHORT newId,
                           const std::function<void(int, int)>& progress, ReaderFailures* failed)
{
  if (m_id == -1 || m_kind == kNotLoaded)
    return false;
  // Setters may have added or removed periods since the kind was set. An undefined record is left
  // out on purpose of this step and stays undefined.
  if (m_kind == kNoPeriods || m_kind == kWithPeriods)
    m_kind = HasPeriods() ? kWithPeriods : kNoPeriods;
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, SchemeKey(m_id).c_str(), CRegistry::OpenCreate | CRegistry::OpenSharedKey) !=
      ERROR_SUCCESS)
    return false;
  BYTE data[kDataBytes];
  for (size_t i = 0; i < m_periods.size(); ++i) {
    // The reverse of Load's decoding. Day 2, period 1 is entry 2 * 3 + 1 = 7 and fills bytes 28 to
    // 31, start first.
    data[i * 4] = static_cast<BYTE>(m_periods[i][0] & 0xFF);
    data[i * 4 + 1] = static_cast<BYTE>((m_periods[i][0] >> 8) & 0xFF);
    data[i * 4 + 2] = static_cast<BYTE>(m_periods[i][1] & 0xFF);
    data[i * 4 + 3] = static_cast<BYTE>((m_periods[i][1] >> 8) & 0xFF);
  }
  // A real stamp is kept, for example 5000 stays 5000, and readers holding it are then skipped. A
  // caller that changed a scheme and wants it rewritten must set the code to kCodeUnstamped before
  // saving.
  LONG code = m_code;
  if (m_kind == kUndefined)
    code = kCodeUndefined;
  else if (m_kind == kNoPeriods)
    code = kCodeNoPeriods;
  else if (code == kCodeUnstamped || code == kCodeUndefined || code == kCodeNoPeriods)
    code = NewStamp();
  if (key.SetBinary(u"Data", data, kDataBytes) != ERROR_SUCCESS ||
      key.SetDWORD(u"OverruleHolidays", m_overruleHolidays ? 1 : 0) != ERROR_SUCCESS ||
      key.SetDWORD(u"Code", static_cast<DWORD>(code)) != ERROR_SUCCESS ||
      key.SetString(u"", m_name.c_str()) != ERROR_SUCCESS)
    return false;
  // Taken over only after all four values are stored and before the readers are written, since the
  // writer stamps them with m_code.
  m_code = code;
  // The result reports the store alone; readers that could not be written show up only in failed.
  if (writeToReaders)
    WriteToAllReaders(api, moveUsers, newId, progress, failed);
  m_dayChanged.fill(false);
  return true;
}

bool CTimeSchemeInfo::WriteToReader(SHORT targetId, IProximityReader* reader, bool, bool moveUsers, SHORT newId)
{
  return SUCCEEDED(WriteToReaderResult(targetId, reader, moveUsers, newId));
}

// Walks the list from this record to the one with targetId, which then does the writing;
// E_INVALIDARG means no record from here on has that id.
HRESULT CTimeSchemeInfo::WriteToReaderResult(SHORT targetId, IProximityReader* reader, bool moveUsers, SHORT newId)
{
  if (m_id == -1)
    return E_UNEXPECTED;
  if (m_id != targetId)
    return m_next ? m_next->WriteToReaderResult(targetId, reader, moveUsers, newId) : E_INVALIDARG;
  if (!reader)
    return E_POINTER;

  const CComBSTR name(m_name.c_str());
  CComPtr<ITimeScheme> scheme;
  // The scheme comes before the group because the group refers to it by id.
  HRESULT hr = FindOrCreate<ITimeScheme>(
      scheme, [&](ITimeScheme** found) { return reader->FindTimeScheme(m_id, found); },
      [&](ITimeScheme** made) { return reader->CreateTimeScheme(made); },
      [&](ITimeScheme* made) { made->put_Description(name); });
  if (FAILED(hr))
    return hr;
  if (scheme->_ValidateCode(m_code) == S_FALSE) {
    // The reader holds another version: every day is written, so a reader that missed an
    // earlier change does not keep its old days under the new stamp. The stamp goes only
    // with every day written, so a reader that refused a day is written again next time.
    HRESULT written = S_OK;
    for (int day = 0; day < kDays; ++day) {
      for (int period = 0; period < kPeriods; ++period) {
        CComPtr<ITimeBlock> block;
        if (scheme->FindTimeBlock(static_cast<ETimeSchemeDay>(day), period, &block) == S_OK && block) {
          // Unused periods are written as -1 too, which clears times the reader still held in that
          // slot.
          block->put_StartTime(GetStart(day, period));
          block->put_EndTime(GetEnd(day, period));
        }
      }
      // A refused day does not stop the later ones; the first failure is the one returned.
      const HRESULT saved = scheme->SaveWholeDay(static_cast<ETimeSchemeDay>(day));
      if (FAILED(saved) && SUCCEEDED(written))
        written = saved;
    }
    if (FAILED(written))
      return written;
    scheme->_SetCode(QUARN_SCHEDULE_ENTRY_CODE, m_code);
    hr = SaveResult(scheme.p);
    if (FAILED(hr))
      return hr;
  }

  // Without a user database there is no group to write and no user to move, so the scheme alone
  // completes the job.
  CComPtr<IUserDatabase> database;
  if (FAILED(reader->get_UserDatabase(&database)) || !database)
    return S_OK;
  CComPtr<IUserGroup> group;
  hr = FindOrCreate<IUserGroup>(
      group, [&](IUserGroup** found) { return database->FindUserGroup(m_id, found); },
      [&](IUserGroup** made) { return database->CreateUserGroup(made); },
      [&](IUserGroup* made) {
        made->put_Description(name);
        made->put_TimeSchemeID(m_id);
      });
  if (FAILED(hr))
    return hr;
  // The group carries its own stamp and is checked separately, so a run that wrote the scheme but
  // failed on the group is completed by the next one.
  if (group->_ValidateCode(m_code) == S_FALSE) {
    group->put_Description(name);
    group->put_TimeSchemeID(m_id);
    group->put_Flags(m_overruleHolidays ? ugfOverruleHolidays : ugfNone);
    group->_SetCode(QUARN_SCHEDULE_ENTRY_CODE, m_code);
    hr = SaveResult(group.p);
    if (FAILED(hr))
      return hr;
  }
  // Runs even when both stamps matched, since moving users does not depend on the scheme having
  // changed.
  if (moveUsers)
    MoveUsers(reader, database, group, newId);
  return S_OK;
}

bool CTimeSchemeInfo::WriteToAllReaders(IApplication* api, bool moveUsers, SHORT newId,
                                        const std::function<void(int, int)>& progress, ReaderFailures* failed)
{
  if (m_id == -1)
    return false;
  CComPtr<ICollection> readers;
  // Having no API or no reader collection is not an error: there is nothing to write, and progress
  // is not called.
  if (!api || FAILED(api->get_Readers(&readers)) || !readers)
    return true;
  // Holding the readers in a list ends the walk before the writing starts and gives progress its
  // total.
  std::vector<CComPtr<IProximityReader>> list;
  quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) { list.emplace_back(reader); });
  return WriteToReaders(list, moveUsers, newId, progress, failed);
}

bool CTimeSchemeInfo::WriteToReaders(const std::vector<CComPtr<IProximityReader>>& readers, bool moveUsers, SHORT newId,
                                     const std::function<void(int, int)>& progress, ReaderFailures* failed)
{
  if (m_id == -1)
    return false;
  const int total = static_cast<int>(readers.size());
  if (progress)
    progress(0, total);
  for (int done = 0; done < total; ++done) {
    IProximityReader* reader = readers[static_cast<size_t>(done)];
    // Passing the record's own id makes it write itself and not a later record. A failure is noted
    // and the loop goes on, so one unreachable reader does not keep the rest from being written.
    const HRESULT hr = WriteToReaderResult(m_id, reader, moveUsers, newId);
    if (FAILED(hr) && failed)
      failed->push_back({reader, hr});
    // For three readers the calls are 0, 1, 2 and 3 of 3; failed readers count as done.
    if (progress)
      progress(done + 1, total);
  }
  return true;
}

// Takes ownership in either case: a record refused for a duplicate id is destroyed on return. The
// search starts at this record, so call it on the first one to cover the whole list.
bool CTimeSchemeInfo::Append(std::unique_ptr<CTimeSchemeInfo> record)
{
  if (!record)
    return false;
  CTimeSchemeInfo* last = this;
  for (CTimeSchemeInfo* r = this; r; r = r->m_next.get()) {
    if (r->m_id == record->m_id)
      return false;
    last = r;
  }
  last->m_next = std::move(record);
  return true;
}

std::unique_ptr<CTimeSchemeInfo> LoadTimeSchemeList(bool includeUndefined)
{
  std::unique_ptr<CTimeSchemeInfo> first;
  // Ascending ids and appending at the end give the list its order; the first record kept becomes
  // the head and owns the others.
  for (SHORT id = 0; id < CTimeSchemeInfo::kMaxSchemes; ++id) {
    auto record = std::make_unique<CTimeSchemeInfo>();
    if (!record->Load(id))
      continue;
    const LONG kind = record->GetKind();
    if (kind == CTimeSchemeInfo::kNoPeriods || kind == CTimeSchemeInfo::kWithPeriods ||
        (includeUndefined && kind == CTimeSchemeInfo::kUndefined)) {
      if (first)
        first->Append(std::move(record));
      else
        first = std::move(record);
    }
  }
  return first;
}

LONG GetDefaultTimeSchemeID()
{
  CRegistry key;
  DWORD id = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kTimeSchemesKey) != ERROR_SUCCESS ||
      key.QueryDWORD(u"DefaultTimeScheme", id) != ERROR_SUCCESS)
    return -1;
  return static_cast<LONG>(id);
}
