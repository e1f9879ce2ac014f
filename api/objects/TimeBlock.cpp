/*
 * Holds one interval of a day, in minutes since midnight, that belongs to a numbered time scheme
 * on a reader, and carries it between callers, XML and that scheme. _Initialize fills the block
 * from a day record and leaves it clean, while a new day, a new time or parsed XML marks it dirty.
 * Save acts only on a dirty block: it looks the scheme up through the reader link and hands itself
 * over. The object lock guards the fields and is released before the reader or scheme is called. A
 * time of -1 means not in use.
 */
#include "TimeBlock.h"

#include "CheckUserGroupSupport.h"

#include "platform/base/Text.h"

#include <string>

namespace {

const char16_t kInvalidTime[] =
    u"Error, invalid time (should be in minutes since 00:00, can be any value from 0 - 1440)!";

}  // namespace

// Tries the current element itself, then a search below it by the exact name, then by the
// lower-case name. If all fail it returns the current element, so the result is null only when
// `current` is null.
CComPtr<IXMLDOMNode> FindObjectElement(IXMLDOMElement* current, const char16_t* name)
{
  CComPtr<IXMLDOMNode> node;
  if (!current)
    return node;
  CComBSTR nodeName;
  if (SUCCEEDED(current->get_nodeName(&nodeName)) && nodeName && std::u16string_view(nodeName.m_str) == name) {
    node = current;
    return node;
  }
  if (current->selectSingleNode(CComBSTR(name), &node) == S_OK && node)
    return node;
  // The second search must start with an empty pointer, whatever the first one left.
  node.Release();
  if (current->selectSingleNode(CComBSTR(quarn::platform::ToLowerCopy(name).c_str()), &node) == S_OK && node)
    return node;
  node = current;
  return node;
}

HRESULT CTimeBlock::get_TimeScheme(ITimeScheme** ppintfTimeScheme)
{
  if (!ppintfTimeScheme)
    return E_POINTER;
  *ppintfTimeScheme = nullptr;
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return S_FALSE;
  // The number is copied under the lock so that the call into the reader runs without it.
  LONG id = -1;
  {
    ObjectLock lock(this);
    id = m_lTimeSchemeID;
  }
  return reader->FindTimeScheme(id, ppintfTimeScheme);
}

HRESULT CTimeBlock::_Initialize(LONG Day, LONG Index, LONG TimeSchemeID, LONG StartTime, LONG EndTime)
{
  // The values of a day record: out-of-range values mean "unknown" or "not in use".
  ObjectLock lock(this);
  // The unsigned casts let one comparison reject negative values too: -1 becomes 4294967295. Day 7
  // is stored as tsdUnknown, index 3 as -1.
  m_eDay = static_cast<ULONG>(Day) < 7 ? static_cast<ETimeSchemeDay>(Day) : tsdUnknown;
  m_lIndex = static_cast<ULONG>(Index) < 3 ? Index : -1;
  // Keeps the low four bits, so the number is always 0 - 15: 17 becomes 1.
  m_lTimeSchemeID = TimeSchemeID & 15;
  m_lStartTime = static_cast<ULONG>(StartTime) <= static_cast<ULONG>(kMinutesPerDay) ? StartTime : -1;
  m_lEndTime = static_cast<ULONG>(EndTime) <= static_cast<ULONG>(kMinutesPerDay) ? EndTime : -1;
  m_fDirty = false;
  return S_OK;
}

HRESULT CTimeBlock::get_Index(LONG* plIndex)
{
  if (!plIndex)
    return E_POINTER;
  ObjectLock lock(this);
  *plIndex = m_lIndex;
  return S_OK;
}

HRESULT CTimeBlock::put_Index(LONG lIndex)
{
  if (static_cast<ULONG>(lIndex) >= 3)
    return Report(E_INVALIDARG, u"Error, invalid index (should be 0 - 2)!");
  ObjectLock lock(this);
  m_lIndex = lIndex;  // the position only: nothing to write
  return S_OK;
}

HRESULT CTimeBlock::get_Day(ETimeSchemeDay* peDay)
{
  if (!peDay)
    return E_POINTER;
  ObjectLock lock(this);
  *peDay = m_eDay;
  return S_OK;
}

HRESULT CTimeBlock::put_Day(ETimeSchemeDay eDay)
{
  // A day out of range is refused here and the old one kept, whereas _Initialize stores it as
  // unknown.
  if (static_cast<ULONG>(eDay) >= 7)
    return Report(E_INVALIDARG, u"The supplied day is unknown!");
  ObjectLock lock(this);
  m_eDay = eDay;
  m_fDirty = true;
  return S_OK;
}

HRESULT CTimeBlock::get_StartTime(LONG* plStartTime)
{
  if (!plStartTime)
    return E_POINTER;
  ObjectLock lock(this);
  *plStartTime = m_lStartTime;
  return S_OK;
}

HRESULT CTimeBlock::put_StartTime(LONG lStartTime)
{
  return PutTime(lStartTime, m_lStartTime);
}

HRESULT CTimeBlock::get_EndTime(LONG* plEndTime)
{
  if (!plEndTime)
    return E_POINTER;
  ObjectLock lock(this);
  *plEndTime = m_lEndTime;
  return S_OK;
}

HRESULT CTimeBlock::put_EndTime(LONG lEndTime)
{
  return PutTime(lEndTime, m_lEndTime);
}

// Shared by both time setters; `field` is the member to change and is written only under the lock.
// -1 needs its own test because as an unsigned number it would fail the range check.
HRESULT CTimeBlock::PutTime(LONG minutes, LONG& field)
{
  if (minutes != -1 && static_cast<ULONG>(minutes) > static_cast<ULONG>(kMinutesPerDay))
    return Report(E_INVALIDARG, kInvalidTime);
  ObjectLock lock(this);
  field = minutes;
  m_fDirty = true;
  return S_OK;
}

// `pfSucceeded` may be null. S_FALSE means there was nothing to save; a failed support check
// returns early and leaves the change pending.
HRESULT CTimeBlock::Save(VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  {
    ObjectLock lock(this);
    if (!m_fDirty)
      return S_FALSE;
  }
  CComPtr<IProximityReader> reader = GetReaderLink();
  HRESULT hr = CheckUserGroupSupport(reader, IID_ITimeBlock, CLSID_TimeBlock);
  if (FAILED(hr))
    return hr;
  // Keeps a reference to this block for as long as the scheme works with it.
  CComPtr<ITimeBlock> self(this);
  CComPtr<ITimeScheme> scheme;
  if (get_TimeScheme(&scheme) == S_OK && scheme) {
    hr = scheme->_OnTimeBlockSaved(self);
    if (SUCCEEDED(hr) && pfSucceeded)
      *pfSucceeded = VARIANT_TRUE;
  }
  // A write the scheme refused or that failed keeps the change pending, so that it can be
  // saved again; everything else has nothing left to write.
  ObjectLock lock(this);
  if (!FAILED(hr) || !scheme)
    m_fDirty = false;
  return hr;
}

HRESULT CTimeBlock::get_IsValid(VARIANT_BOOL* pfValid)
{
  if (!pfValid)
    return E_POINTER;
  ObjectLock lock(this);
  // Only the times count, not day or index; 0 is a real time, so a block from 0 to 0 is valid.
  const bool valid = m_lStartTime != -1 && m_lEndTime != -1;
  *pfValid = valid ? VARIANT_TRUE : VARIANT_FALSE;
  return valid ? S_OK : S_FALSE;
}

HRESULT CTimeBlock::GenerateXML(bool /*fSimpleFormat*/)
{
  // Copied in one locked step so that the four written values belong together.
  LONG day, index, start, end;
  {
    ObjectLock lock(this);
    day = m_eDay;
    index = m_lIndex;
    start = m_lStartTime;
    end = m_lEndTime;
  }
  HRESULT hr = AddElementLong(u"Day", day);
  if (SUCCEEDED(hr))
    hr = AddElementLong(u"Index", index);
  if (SUCCEEDED(hr))
    hr = AddElementLong(u"StartTime", start);
  if (SUCCEEDED(hr))
    hr = AddElementLong(u"EndTime", end);
  return hr;
}

HRESULT CTimeBlock::ParseXML()
{
  CComPtr<IXMLDOMNode> element = FindObjectElement(CurrentElement(), u"TimeBlock");
  if (!element)
    return E_UNEXPECTED;
  // Values are read before the lock is taken and then applied together. An element that is absent
  // or unreadable leaves its member unchanged.
  LONG day = 0, index = 0, start = 0, end = 0;
  const bool hasDay = GetElementLong(u"Day", &day, element) == S_OK;
  const bool hasIndex = GetElementLong(u"Index", &index, element) == S_OK;
  const bool hasStart = GetElementLong(u"StartTime", &start, element) == S_OK;
  const bool hasEnd = GetElementLong(u"EndTime", &end, element) == S_OK;
  ObjectLock lock(this);
  if (hasDay)
    m_eDay = static_cast<ETimeSchemeDay>(day);
  if (hasIndex)
    m_lIndex = index;
  if (hasStart)
    m_lStartTime = start;
  if (hasEnd)
    m_lEndTime = end;
  m_fDirty = true;
  return S_OK;
}
