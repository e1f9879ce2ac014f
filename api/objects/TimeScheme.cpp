/*
 * Keeps one time scheme in step with the reader's own records: a description record with text and
 * change code, and one record per day with three periods. Reads run through get_TimeBlocks or
 * FindTimeBlock, which fetch a day, check its length and let AddDayBlocks fill the cached
 * collection. Writes run through WriteDay for a day and WriteDescription for the text. The fields
 * and the cache are used under the object's lock, which is released before a command goes out. A
 * scheme must be saved and its blocks collected before a single block can be saved.
 */
#include "TimeScheme.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "CheckUserGroupSupport.h"
#include "Collection.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "TimeBlock.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"

#include <string>

namespace {

using quarn::api::kDefaultTries;

constexpr BYTE kNewID = 0xFF;
// Answers: [address][0xFB][n][command][result][data...][checksum], the data from kData.
constexpr std::size_t kData = CQR9Reply::kDataIndex;
// A day record's data: [ID][day][six u16 minutes].
constexpr std::size_t kDayMinutes = kData + 2;
// Two leading bytes, twelve bytes of minutes and the checksum. Answers are compared with this
// length before AddDayBlocks runs, because it takes only a pointer and cannot check for itself.
constexpr LONG kDayRecordLength = static_cast<LONG>(kDayMinutes + 12 + 1);
// A description record's data: [ID][0xFF][code: u32][description: 21 bytes].
constexpr std::size_t kCode = kData + 2;
constexpr std::size_t kDescription = kData + 6;
constexpr std::size_t kDescriptionEnd = kDescription + QR9_DESCRIPTION_FIELD;

const char16_t kNoFileSystemSupport[] = u"Error, the current filesystem does not support time schemes!";

// Low byte first: the bytes 0x68 0x01 give 0x0168, which is 360 minutes or 06:00.
WORD ReadU16(const BYTE* p)
{
  return static_cast<WORD>(p[0] | p[1] << 8);
}

}  // namespace

CTimeScheme::CTimeScheme() : m_bstrDescription(u"") {}

CTimeScheme::~CTimeScheme()
{
  m_pTimeBlocks.Release();
  m_bstrDescription.Empty();
}

HRESULT CTimeScheme::FinalConstruct()
{
  if (!m_bstrDescription)
    return E_OUTOFMEMORY;
  NewCollection(m_pTimeBlocks);
  return S_OK;
}

// The general error codes change meaning with the command. After a write E_GENERALERROR is a bad
// scheme ID, while get_TimeBlocks takes it as the end of the days and FindTimeBlock as a scheme
// that does not exist.
const char16_t* CTimeScheme::WriteFailureText(HRESULT hr)
{
  switch (hr) {
  case E_GENERALERROR:
    return u"Error, invalid time scheme ID.";
  case E_GENERALERROR2:
    return u"Error, invalid day number.";
  case E_GENERALERROR3:
    return u"Error, already 16 time schemes defined.";
  case E_GENERALERROR4:
    return kNoFileSystemSupport;
  default:
    return u"Error, failed to add the timeblock to the database.";
  }
}

const char16_t* CTimeScheme::ReadFailureText(HRESULT hr)
{
  return hr == E_GENERALERROR4 ? kNoFileSystemSupport : u"Error while retrieving time schemes.";
}

// ---- identity ------------------------------------------------------------------------------

HRESULT CTimeScheme::get_Reader(IProximityReader** ppintfReader)
{
  return GetBoundReader(*this, ppintfReader);
}

HRESULT CTimeScheme::_Initialize(LONG ID, BSTR Description)
{
  CComBSTR description(Description ? Description : u"");
  if (!description)
    return E_OUTOFMEMORY;
  ObjectLock lock(this);
  m_lID = ID;
  m_bstrDescription.Attach(description.Detach());
  // With ID -1 the reader has no such scheme yet, so the object starts dirty and the first Save
  // writes it. With a real ID, Save returns S_FALSE until something changes.
  m_fDirty = ID == -1;
  return S_OK;
}

HRESULT CTimeScheme::_Decode(BYTE* pbBuffer, INT nLength)
{
  // The answer frame with its checksum: ID and marker at least.
  if (!pbBuffer || nLength < static_cast<INT>(kData + 3))
    return S_FALSE;
  // Only the data bytes are read (never the checksum or beyond): a short record carries no
  // code (0) and no text.
  const std::size_t dataEnd = static_cast<std::size_t>(nLength) - 1;
  ObjectLock lock(this);
  m_lID = pbBuffer[kData];
  // The second data byte tells the record kinds apart: 0xFF marks the description record, other
  // values a day. From a day record only the ID is taken.
  if (pbBuffer[kData + 1] == 0xFF) {
    DWORD code = 0;
    if (dataEnd >= kCode + 4)
      code = static_cast<DWORD>(pbBuffer[kCode]) | static_cast<DWORD>(pbBuffer[kCode + 1]) << 8 |
             static_cast<DWORD>(pbBuffer[kCode + 2]) << 16 | static_cast<DWORD>(pbBuffer[kCode + 3]) << 24;
    m_code.Load(code);
    std::string text;
    // A text that fills its 21 bytes has no terminating zero, so the field's end and the data's
    // end also stop the loop.
    for (std::size_t i = kDescription; i < std::min(dataEnd, kDescriptionEnd) && pbBuffer[i] != 0; ++i)
      text.push_back(static_cast<char>(pbBuffer[i]));
    m_bstrDescription = quarn::platform::AnsiToUtf16(text).c_str();
    m_fDirty = false;
  }
  return S_OK;
}

HRESULT CTimeScheme::get_ID(LONG* plID)
{
  if (!plID)
    return E_POINTER;
  ObjectLock lock(this);
  *plID = m_lID;
  return S_OK;
}

HRESULT CTimeScheme::get_Description(BSTR* pbstrDescription)
{
  if (!pbstrDescription)
    return E_POINTER;
  ObjectLock lock(this);
  return m_bstrDescription.CopyTo(pbstrDescription);
}

HRESULT CTimeScheme::put_Description(BSTR bstrDescription)
{
  if (SysStringLen(bstrDescription) > kMaxDescription)
    return Report(E_INVALIDARG, u"Error, description is too long (maximum 25 characters)!");
  CComBSTR description(bstrDescription ? bstrDescription : u"");
  if (!description)
    return E_OUTOFMEMORY;
  ObjectLock lock(this);
  m_bstrDescription.Attach(description.Detach());
  m_fDirty = true;
  return S_OK;
}

// ---- time blocks ---------------------------------------------------------------------------

HRESULT CTimeScheme::CreateBlock(CComPtr<ITimeBlock>& block)
{
  return CreateBoundObject<CTimeBlock>(GetNetworkLink(), GetReaderLink(), block);
}

// Inserts without removing earlier entries, which is why get_TimeBlocks empties the collection
// before its loop.
HRESULT CTimeScheme::AddDayBlocks(LONG day, const BYTE* reply, bool announce)
{
  LONG id;
  {
    ObjectLock lock(this);
    id = m_lID;
  }
  for (LONG index = 0; index < 3; ++index) {
    CComPtr<ITimeBlock> block;
    if (FAILED(CreateBlock(block)))
      continue;  // an object that cannot be made is left out
    // Each block takes four bytes, start then end, so index 2 begins 8 bytes into the minutes. A
    // record of 480 and 1079 becomes the block 480 to 1080, 08:00 to 18:00. The sum is made in a
    // LONG, so 0xFFFF turns into 65536 and not into 0.
    const BYTE* minutes = reply + kDayMinutes + 4 * index;
    // The reader keeps a period's last minute: the end is the minute after it. A block not in
    // use (0xFFFF, or 0xFFFE for an end of -1) lands above the day and reads as -1.
    const LONG end = static_cast<LONG>(ReadU16(minutes + 2)) + 1;
    if (FAILED(block->_Initialize(day, index, id, ReadU16(minutes), end)))
      continue;
    {
      ObjectLock lock(this);
      if (!m_pTimeBlocks)
        return E_OUTOFMEMORY;
      CComVariant item(static_cast<IDispatch*>(block.p));
      // Day and index share one integer key: day 2, index 1 gives (2 << 8) + 1 = 513.
      // FindTimeBlock and WriteDay build their keys in the same way.
      m_pTimeBlocks->Insert(CComVariant(static_cast<int>(CTimeBlock::Key(day, index))), item);
    }
    if (announce)
      FireItemInfo(ptCollectingTimeBlocks, sptItemFound, block);
  }
  return S_OK;
}

// The first successful call reads the week from the reader; later calls answer from the cache.
// Once the started event has fired, each way out also fires the finished event with its result.
HRESULT CTimeScheme::get_TimeBlocks(ICollection** ppintfTimeBlocks)
{
  if (!ppintfTimeBlocks)
    return E_POINTER;
  *ppintfTimeBlocks = nullptr;
  HRESULT hr = CheckUserGroupSupport(GetReaderLink(), IID_ITimeScheme, CLSID_TimeScheme);
  if (FAILED(hr))
    return hr;
  Fire_OnProcessStarted(ptCollectingTimeBlocks);
  CComPtr<ICollection> result;
  hr = NewCollection(result);
  if (FAILED(hr)) {
    Fire_OnProcessFinished(ptCollectingTimeBlocks, hr);
    return Report(hr, u"Error, failed to create an empty collection (not enough memory?).");
  }
  bool collected;
  LONG id;
  {
    ObjectLock lock(this);
    collected = m_fBlocksCollected;
    id = m_lID;
    // FindTimeBlock may have cached single days, and an earlier call may have failed halfway.
    // Without this the loop would insert the same keys again.
    if (!collected && m_pTimeBlocks)
      m_pTimeBlocks->Clear();
  }
  if (!collected) {
    for (LONG day = 0; day < 7; ++day) {
      CQR9MessageGetTimeScheme message(static_cast<BYTE>(id), static_cast<BYTE>(day));
      BYTE reply[QR9_FRAME_BUFFER_SIZE];
      LONG length = 0;
      hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
      if (hr == E_GENERALERROR)
        break;  // the scheme has no further days
      if (hr == S_OK && length < kDayRecordLength)
        hr = E_UNEXPECTED;  // a record too short to hold the day is no data
      if (FAILED(hr)) {
        Fire_OnProcessFinished(ptCollectingTimeBlocks, hr);
        return Report(hr, ReadFailureText(hr));
      }
      if (hr != S_OK)
        continue;  // busy: this day is skipped
      AddDayBlocks(day, reply, true);
    }
    ObjectLock lock(this);
    m_fBlocksCollected = true;
  }
  {
    ObjectLock lock(this);
    if (m_pTimeBlocks)
      result->Merge(m_pTimeBlocks);
  }
  Fire_OnProcessFinished(ptCollectingTimeBlocks, S_OK);
  *ppintfTimeBlocks = result.Detach();
  return S_OK;
}

// Looks in the cache first and reads only the wanted day when the block is missing, so one block
// does not cost seven commands. A day read this way is cached without events and without marking
// the week as collected.
HRESULT CTimeScheme::FindTimeBlock(ETimeSchemeDay Day, LONG Index, ITimeBlock** ppintfTimeBlock)
{
  if (!ppintfTimeBlock)
    return E_POINTER;
  *ppintfTimeBlock = nullptr;
  HRESULT hr = CheckUserGroupSupport(GetReaderLink(), IID_ITimeScheme, CLSID_TimeScheme);
  if (FAILED(hr))
    return hr;
  // The cast turns negative values into very large ones, so one comparison rejects both ends: -1
  // becomes 4294967295.
  if (static_cast<ULONG>(Day) > 6)
    return Report(E_INVALIDARG, u"The supplied day is unknown!");
  if (static_cast<ULONG>(Index) >= 3)
    return Report(E_INVALIDARG, u"Error, invalid index (should be 0 - 2)!");
  const CComVariant key(static_cast<int>(CTimeBlock::Key(Day, Index)));
  // Runs before and after the read. S_FALSE means not cached and sends the method on to the
  // reader. The lock lasts only as long as the lambda, so it is free again when Transact runs.
  auto lookup = [&]() -> HRESULT {
    ObjectLock lock(this);
    if (!m_pTimeBlocks)
      return E_OUTOFMEMORY;
    CComVariant item;
    if (m_pTimeBlocks->Item(key, &item) != S_OK || item.vt != VT_DISPATCH || !item.pdispVal)
      return S_FALSE;
    return item.pdispVal->QueryInterface(IID_ITimeBlock, reinterpret_cast<void**>(ppintfTimeBlock));
  };
  hr = lookup();
  if (hr != S_FALSE)
    return hr;

  LONG id;
  {
    ObjectLock lock(this);
    id = m_lID;
  }
  CQR9MessageGetTimeScheme message(static_cast<BYTE>(id), static_cast<BYTE>(Day));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  if (hr == S_OK && length < kDayRecordLength)
    hr = E_UNEXPECTED;
  if (FAILED(hr))
    return Report(hr, hr == E_GENERALERROR ? u"The specified time scheme does not exists!" : ReadFailureText(hr));
  if (hr != S_OK)
    return hr;  // busy
  AddDayBlocks(Day, reply, false);
  return lookup();
}

HRESULT CTimeScheme::RemoveTimeBlocks(ETimeSchemeDay Day)
{
  if (static_cast<ULONG>(Day) > 6)
    return Report(E_INVALIDARG, u"The supplied day is unknown!");
  HRESULT hr = CheckUserGroupSupport(GetReaderLink(), IID_ITimeScheme, CLSID_TimeScheme);
  if (FAILED(hr))
    return hr;
  LONG id;
  {
    ObjectLock lock(this);
    id = m_lID;
  }
  CQR9MessageCreateTimeScheme message(static_cast<BYTE>(id), static_cast<BYTE>(Day), 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                      0xFFFF, 0xFFFF);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutLong);
  if (FAILED(hr))
    return Report(hr, hr == E_GENERALERROR4 ? kNoFileSystemSupport : u"Error while removing a time scheme.");
  // The objects stay in the collection with start and end at -1, so a caller that holds one sees
  // the change. This follows the write, so a failed command leaves the cached times alone.
  for (LONG index = 0; index < 3; ++index) {
    CComPtr<ITimeBlock> block;
    if (FindTimeBlock(Day, index, &block) == S_OK && block)
      block->_Initialize(Day, index, id, -1, -1);
  }
  return S_OK;
}

// The reader takes a day only as a whole, so changing one block resends the other two from the
// cache.
HRESULT CTimeScheme::WriteDay(LONG day, ITimeBlock* block, LONG key)
{
  LONG givenStart = 0, givenEnd = 0;
  if (block) {
    block->get_StartTime(&givenStart);
    block->get_EndTime(&givenEnd);
  }
  WORD minutes[6];
  LONG id;
  {
    ObjectLock lock(this);
    id = m_lID;
    for (LONG index = 0; index < 3; ++index) {
      const LONG blockKey = CTimeBlock::Key(day, index);
      LONG start = 0, end = 0;
      if (block && blockKey == key) {
        start = givenStart;
        end = givenEnd;
      } else if (m_pTimeBlocks) {
        CComVariant item;
        CComPtr<ITimeBlock> cached;
        if (m_pTimeBlocks->Item(CComVariant(static_cast<int>(blockKey)), &item) == S_OK && item.vt == VT_DISPATCH &&
            item.pdispVal &&
            SUCCEEDED(item.pdispVal->QueryInterface(IID_ITimeBlock, reinterpret_cast<void**>(&cached)))) {
          cached->get_StartTime(&start);
          cached->get_EndTime(&end);
        }
      }
      // The reader keeps the last minute of a period; a missing block goes out as 0/0xFFFF.
      minutes[2 * index] = static_cast<WORD>(start);
      // Undoes the minute added by AddDayBlocks: 480 to 1080 goes out as 480 and 1079. A block not
      // in use has -1 twice and goes out as 0xFFFF and 0xFFFE.
      minutes[2 * index + 1] = static_cast<WORD>(end - 1);
    }
  }
  CQR9MessageCreateTimeScheme message(static_cast<BYTE>(id), static_cast<BYTE>(day), minutes[0], minutes[1], minutes[2],
                                      minutes[3], minutes[4], minutes[5]);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return Report(hr, WriteFailureText(hr));
  return hr;
}

HRESULT CTimeScheme::SaveWholeDay(ETimeSchemeDay Day)
{
  return WriteDay(Day, nullptr, 0);
}

HRESULT CTimeScheme::_OnTimeBlockSaved(ITimeBlock* pintfTimeBlock)
{
  if (!pintfTimeBlock)
    return E_INVALIDARG;
  ETimeSchemeDay day = tsdUnknown;
  if (FAILED(pintfTimeBlock->get_Day(&day)))
    day = tsdUnknown;
  LONG index = -1;
  if (FAILED(pintfTimeBlock->get_Index(&index)))
    index = -1;
  const LONG key = CTimeBlock::Key(day, index);
  {
    ObjectLock lock(this);
    // WriteDay fills the day's other two blocks from the cache. If they were not there, their
    // periods on the reader would be overwritten with empty ones.
    if (!m_fBlocksCollected)
      return Report(E_FAIL,
                    u"Error, the time blocks have not yet been collected, please call "
                    u"get_TimeBlocks before using this method!");
    // As a byte, -1 would go out as 0xFF, the value WriteDescription sends to ask for a new
    // scheme.
    if (m_lID == -1)
      return Report(E_FAIL,
                    u"Error, failed to store the timeblocks since the timezone has not been "
                    u"saved yet, please call ITimeScheme::Save before saving timeblocks!");
  }
  HRESULT hr = WriteDay(day, pintfTimeBlock, key);
  if (FAILED(hr))
    return hr;
  bool codeValid;
  {
    ObjectLock lock(this);
    if (m_pTimeBlocks) {
      const CComVariant keyValue(static_cast<int>(key));
      // The saved object need not be the cached one, so the entry is replaced and later writes of
      // this day use its times. A block whose write failed does not get this far.
      m_pTimeBlocks->Remove(keyValue);
      m_pTimeBlocks->Insert(keyValue, CComVariant(static_cast<IDispatch*>(pintfTimeBlock)));
    }
    codeValid = m_code.IsValid();
  }
  if (codeValid)
    return S_OK;
  // A day changed without a stamp: the reader's code goes back to 0.
  return WriteDescription(nullptr);
}

// ---- saving --------------------------------------------------------------------------------

HRESULT CTimeScheme::Save(VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  {
    ObjectLock lock(this);
    if (!m_fDirty)
      return S_FALSE;
  }
  HRESULT hr = WriteDescription(pfSucceeded);
  // A write that failed keeps the change pending so that Save can be repeated.
  if (SUCCEEDED(hr)) {
    ObjectLock lock(this);
    m_fDirty = false;
  }
  return hr;
}

HRESULT CTimeScheme::WriteDescription(VARIANT_BOOL* pfSucceeded)
{
  CComPtr<IProximityReader> reader = GetReaderLink();
  HRESULT hr = CheckUserGroupSupport(reader, IID_ITimeScheme, CLSID_TimeScheme);
  if (FAILED(hr))
    return hr;
  BYTE idByte;
  DWORD code;
  std::string description;
  {
    ObjectLock lock(this);
    idByte = m_lID >= 0 ? static_cast<BYTE>(m_lID) : kNewID;
    code = m_code.ForWrite();
    description = quarn::platform::Utf16ToAnsi(
        std::u16string_view(m_bstrDescription.m_str ? m_bstrDescription.m_str : u"", m_bstrDescription.Length()));
  }
  CQR9MessageCreateTimeScheme message(idByte, CQR9MessageCreateTimeScheme::kDescriptionDay, description.c_str(), code);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  if (FAILED(hr))
    return Report(hr, WriteFailureText(hr));
  // The request for a new scheme carried 0xFF, and the answer's first data byte is the ID the
  // reader chose. It is stored before _OnTimeSchemeSaved runs so that the reader object sees the
  // final ID. The length must cover that byte and the checksum.
  if (idByte == kNewID && length >= static_cast<LONG>(kData + 2)) {
    ObjectLock lock(this);
    m_lID = reply[kData];
  }
  if (!reader)
    return hr;
  CComPtr<ITimeScheme> self(this);
  hr = reader->_OnTimeSchemeSaved(self);
  // Success is reported only when the reader object has accepted the scheme too, not after the
  // command alone.
  if (SUCCEEDED(hr) && pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return hr;
}

// ---- change-detection code -------------------------------------------------------------------

HRESULT CTimeScheme::_ValidateCode(LONG lCode)
{
  ObjectLock lock(this);
  return m_code.Validate(lCode);
}

// The stamp changes only the object; the dirty flag makes the next Save carry it to the reader.
HRESULT CTimeScheme::_SetCode(LONG lEntryCode, LONG lCode)
{
  if (!CScheduleCode::Admits(lEntryCode))
    return E_INVALIDARG;
  ObjectLock lock(this);
  m_code.Set(lCode);
  m_fDirty = true;
  return S_OK;
}

// ---- XML -------------------------------------------------------------------------------------

HRESULT CTimeScheme::GenerateXML(bool /*fSimpleFormat*/)
{
  LONG id;
  CComBSTR description;
  {
    ObjectLock lock(this);
    id = m_lID;
    description = m_bstrDescription;
  }
  HRESULT hr = AddElementLong(u"ID", id);
  if (SUCCEEDED(hr))
    hr = AddElementString(u"Description", description.m_str ? description.m_str : u"");
  return hr;
}

// Absent elements leave the present ID and description in place, and the scheme is dirty in either
// case. The ID decides where the next Save goes: 5 writes scheme 5, -1 asks the reader for a new
// one.
HRESULT CTimeScheme::ParseXML()
{
  CComPtr<IXMLDOMNode> element = FindObjectElement(CurrentElement(), u"TimeScheme");
  if (!element)
    return E_UNEXPECTED;
  LONG id = 0;
  const bool hasID = GetElementLong(u"ID", &id, element) == S_OK;
  CComBSTR description;
  const bool hasDescription = GetElementText(u"Description", &description, element) == S_OK;
  ObjectLock lock(this);
  if (hasID)
    m_lID = id;
  if (hasDescription)
    m_bstrDescription.Attach(description.Detach());
  m_fDirty = true;
  return S_OK;
}
