/*
 * Turns the raw bytes of one reader event into values, text and XML. A decode call cuts the record
 * out of the reader's answer and stores it under the object's lock. The readers of the event then
 * work on a copy of the record and interpret it through GetRecordField, where the data type byte
 * decides which fields apply. Descriptions, users and parameters also draw on the language texts
 * and on the bound reader's databases, and a description is cached once built. The record
 * therefore has to be set before the first description is asked for.
 */
#include "Event.h"

#include "BoundObject.h"
#include "CardIDCodec.h"
#include "EscapeMarkup.h"
#include "LanguageLibrary.h"
#include "Parameter.h"
#include "QR9Reply.h"

#include "api/link/ApiTextIds.h"

#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/com/OleAuto.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

namespace text = quarn::api::text;

// The fallback when no language module gives one.
constexpr const char16_t* kUnknownEventFallback = u"Unknown event %ld.";

// A user's name is present for lengths 1 to 29.
constexpr BYTE kMaxUserNameLength = 29;
// The name follows its length byte at 12. With the longest length, 29, it ends before offset 42,
// inside the 50-byte record.
constexpr std::size_t kNameOffset = 13;

// Reads four bytes, least significant first: 80 51 01 00 gives 0x00015180, which is 86400. The
// caller keeps offset + 3 inside the record; the offsets used here are 0 and 5.
DWORD U32(const CEvent::Record& r, std::size_t offset)
{
  // Each byte is widened to DWORD before the shift, because a plain BYTE would be promoted to int
  // and a top byte of 0x80 or more would reach the sign bit.
  return static_cast<DWORD>(r[offset]) | static_cast<DWORD>(r[offset + 1]) << 8 |
         static_cast<DWORD>(r[offset + 2]) << 16 | static_cast<DWORD>(r[offset + 3]) << 24;
}

// A language template filled the way the templates expect: arguments that the template does
// not use are left out (from the last one on) rather than failing the text. Empty when the
// template cannot take even the first arguments.
template <class... Args>
std::u16string FormatTemplate(const std::u16string& text, const Args&... args)
{
  const quarn::platform::FormatArg list[] = {quarn::platform::FormatArg(args)...};
  std::u16string out;
  // Each round offers one argument fewer, taken from the end. If two arguments are refused, the
  // first alone is tried, then none. The test for n == 0 has to come before the decrement, since n
  // is unsigned and would wrap.
  for (std::size_t n = sizeof...(Args);; --n) {
    if (SUCCEEDED(quarn::platform::FormatWv(out, text, std::span<const quarn::platform::FormatArg>(list, n))))
      return out;
    if (n == 0)
      return {};
  }
}

// The long text of a parameter: the language text before its first line feed.
std::u16string ParameterText(LONG number)
{
  std::u16string text = LoadLanguageString(text::kParameterTextBase + static_cast<UINT>(number));
  std::size_t lf = text.find(u'\n');
  return lf == std::u16string::npos ? text : text.substr(0, lf);
}

// Converts by the rules of the user's locale, so the same value can read differently on another
// computer. A failed conversion gives an empty text, not an error.
std::u16string VariantText(const VARIANT& value)
{
  CComVariant text;
  if (FAILED(VariantChangeTypeEx(&text, &value, LOCALE_USER_DEFAULT, 0, VT_BSTR)))
    return {};
  return std::u16string(quarn::com::BstrView(text.bstrVal));
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

DATE CEvent::SecondsToDate(DWORD seconds)
{
  constexpr double kDate2000 = 36526.0;  // 2000-01-01 00:00 as an automation date
  // The whole part counts days and the fraction is the time of day: 129600 seconds are 1.5 days,
  // giving 36527.5, noon on 2 January 2000.
  return kDate2000 + static_cast<double>(seconds) / 86400.0;
}

std::u16string CEvent::DateText(DATE date)
{
  CComVariant value;
  value.vt = VT_DATE;
  value.date = date;
  return VariantText(value);
}

// Converts the date as VariantText does, but passes the converted BSTR straight on. A date that
// cannot be converted becomes an empty element, so it does not fail the document.
HRESULT CEvent::AddDateElement(LPCOLESTR name, DATE date)
{
  CComVariant value;
  value.vt = VT_DATE;
  value.date = date;
  CComVariant text;
  if (FAILED(VariantChangeTypeEx(&text, &value, LOCALE_USER_DEFAULT, 0, VT_BSTR)) || !text.bstrVal)
    return AddElementString(name, u"");
  return AddElementString(name, text.bstrVal);
}

HRESULT CEvent::AddDescriptionElement()
{
  {
    // The description made once is written as it is held, without a copy.
    ObjectLock lock(this);
    if (m_bstrDescription.Length() != 0)
      return AddElementString(u"Description", m_bstrDescription);
  }
  // The lock's block has ended by now, so GetDescription can build the text, which may call the
  // reader, without the lock being held here. It also fills the cache for the next call.
  CComBSTR description;
  HRESULT hr = GetDescription(VARIANT_FALSE, &description);
  if (FAILED(hr))
    return hr;
  return AddElementString(u"Description", description ? description.m_str : u"");
}

// Returns the bytes by value, so a caller that takes one copy and reads several fields from it
// sees them all from the same record, even if SetRecord runs meanwhile.
CEvent::Record CEvent::CopyRecord()
{
  ObjectLock lock(this);
  return m_record;
}

void CEvent::SetRecord(const BYTE* bytes, std::size_t count)
{
  // The new record is put together before the lock is taken and then assigned whole, so a
  // concurrent reader gets the old or the new record, never a mixture. Starting from zeros also
  // means that a short input leaves no bytes of the previous record behind.
  Record record{};
  if (bytes)
    std::memcpy(record.data(), bytes, std::min(count, kRecordSize));
  ObjectLock lock(this);
  m_record = record;
}

// Clears value first, so it must already be an initialised VARIANT; a field that does not apply
// leaves it VT_EMPTY with S_FALSE. As S_FALSE is a success code, callers that need the value
// compare with S_OK. Callers also have to read the member that matches the type: efNumber gives
// bVal, the other numbers lVal, dates date, and the card ID, user name and parameter value
// bstrVal.
HRESULT CEvent::GetRecordField(const Record& r, int field, VARIANT* value)
{
  VariantClear(value);
  const BYTE dataType = r[11];
  switch (field) {
  case efDate:
    value->vt = VT_DATE;
    value->date = SecondsToDate(U32(r, 0));
    return S_OK;
  case efDataType:
    value->vt = VT_I4;
    value->lVal = dataType;
    return S_OK;
  case efID:
    value->vt = VT_I4;
    value->lVal = r[4];
    return S_OK;
  case efClass:
    value->vt = VT_I4;
    // The top two bits give a class from 0 to 3; event ID 130 (binary 10000010) has class 2.
    value->lVal = r[4] >> 6;
    return S_OK;
  // Stands for the main value of the data type and is answered by the field that holds it, so its
  // VARIANT type changes with the event.
  case efData:
    switch (dataType) {
    case edUser:
      return GetRecordField(r, efCardID, value);
    case edSystemParameter:
    case edParameter:
      return GetRecordField(r, efParameterNumber, value);
    case edUserLevel:
    case edTestNumber:
    case edErrorNumber:
      return GetRecordField(r, efNumber, value);
    case edClock:
      return GetRecordField(r, efClock, value);
    default:
      return S_FALSE;
    }
  case efCardID: {
    if (dataType != edUser)
      return S_FALSE;
    ULONGLONG id = 0;
    // Bytes 5 to 9 form a 40-bit number, least significant first, so the loop starts at byte 9.
    // The bytes 39 30 00 00 00 give 0x3039, the text "12345". It is handed out as text because 40
    // bits do not fit a VT_I4.
    for (int i = 4; i >= 0; --i)
      id = id << 8 | r[5 + static_cast<std::size_t>(i)];
    std::u16string text;
    FormatW(text, u"%I64u", static_cast<unsigned long long>(id));
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(text.c_str());
    return value->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  case efCardType:
  case efUserLevel:
    if (dataType != edUser)
      return S_FALSE;
    value->vt = VT_I4;
    // One byte holds both values: 0x21 means card type 1 in the low half and user level 2 in the
    // high half.
    value->lVal = field == efCardType ? (r[10] & 0x0F) : (r[10] >> 4);
    return S_OK;
  case efUserName: {
    if (dataType != edUser)
      return S_FALSE;
    const BYTE length = r[12];
    std::u16string name;
    // A length outside 1 to 29 counts as no name. The field still succeeds, with an empty string,
    // so callers test for emptiness and not for S_FALSE.
    if (length >= 1 && length <= kMaxUserNameLength)
      name = quarn::platform::AnsiToUtf16(
          std::string_view(reinterpret_cast<const char*>(r.data() + kNameOffset), length));
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(name.c_str());
    return value->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  case efParameterNumber:
    if (dataType != edSystemParameter && dataType != edParameter)
      return S_FALSE;
    value->vt = VT_I4;
    value->lVal = r[5];
    return S_OK;
  case efParameterValue: {
    // Byte 6 is the number of value bytes. Zero means that the record names the parameter without
    // its value, which BuildDescription words differently.
    if ((dataType != edSystemParameter && dataType != edParameter) || r[6] == 0)
      return S_FALSE;
    // At most four value bytes fit the number (and the record).
    const std::size_t count = std::min<std::size_t>(r[6], 4);
    DWORD bits = 0;
    // Bytes are added from the least significant up: 10 27 gives 0x2710, "10000". Shorter values
    // are not sign-extended, so two bytes FF FF read as 65535, while four bytes FF read as -1.
    for (std::size_t i = 0; i < count; ++i)
      bits |= static_cast<DWORD>(r[7 + i]) << (8 * i);
    std::u16string text;
    FormatW(text, u"%ld", static_cast<LONG>(bits));
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(text.c_str());
    return value->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  case efNumber:
    if (dataType != edUserLevel && dataType != edTestNumber && dataType != edErrorNumber && dataType != edUserGroupID &&
        dataType != edTimeSchemeID)
      return S_FALSE;
    value->vt = VT_UI1;
    value->bVal = r[5];
    return S_OK;
  case efClock:
    if (dataType != edClock)
      return S_FALSE;
    value->vt = VT_DATE;
    value->date = SecondsToDate(U32(r, 5));
    return S_OK;
  default:
    return S_FALSE;
  }
}

HRESULT CEvent::GetField(int field, VARIANT* value)
{
  if (!value)
    return E_POINTER;
  return GetRecordField(CopyRecord(), field, value);
}

// Text fields are converted as well, so a card ID comes back as a number if it fits a LONG and as
// 0 if it is larger. A result of 0 does not tell a missing field from a real zero.
LONG CEvent::GetFieldLong(int field)
{
  CComVariant value;
  if (GetField(field, &value) != S_OK || FAILED(value.ChangeType(VT_I4)))
    return 0;
  return value.lVal;
}

std::u16string CEvent::FormatRecordHex()
{
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  const Record r = CopyRecord();
  std::u16string hex;
  hex.reserve(kRecordSize * 2);
  for (BYTE b : r) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

// ---- _IDecode -----------------------------------------------------------------------------------

HRESULT CEvent::_DecodeBytes(BYTE* Buffer, LONG Len)
{
  // A null buffer is accepted only with a length of zero or less, and then clears the record.
  if (!Buffer && Len > 0)
    return E_POINTER;
  // The frame's bytes before the data index are not part of the record. A frame of 14 bytes with
  // the data at index 4 supplies 10 record bytes; a frame that ends before its data gives an
  // all-zero record and still succeeds.
  const LONG count = Len - static_cast<LONG>(CQR9Reply::kDataIndex);
  SetRecord(Buffer ? Buffer + CQR9Reply::kDataIndex : nullptr, count > 0 ? static_cast<std::size_t>(count) : 0u);
  return S_OK;
}

HRESULT CEvent::_Decode(VARIANT Data)
{
  if (Data.vt != (VT_ARRAY | VT_UI1))
    return S_OK;  // nothing this object can read
  SAFEARRAY* array = Data.parray;
  LONG lower = 0;
  // With these starting bounds the count would be zero. The real bounds are needed because an
  // automation array may start at an index other than 0.
  LONG upper = -1;
  if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return E_INVALIDARG;
  const LONG count = upper - lower + 1;
  if (count <= static_cast<LONG>(CQR9Reply::kDataIndex))
    return E_INVALIDARG;  // no record in it
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(array, &data);
  if (FAILED(hr))
    return hr;
  // The accessed pointer refers to the first element whatever the lower bound is, so only the data
  // index is added. SetRecord copies the bytes, so the array can be released straight after.
  SetRecord(static_cast<const BYTE*>(data) + CQR9Reply::kDataIndex,
            static_cast<std::size_t>(count) - CQR9Reply::kDataIndex);
  SafeArrayUnaccessData(array);
  return S_OK;
}

// ---- IEvent -------------------------------------------------------------------------------------

HRESULT CEvent::get_EventDatabase(IEventDatabase** ppintfEventDatabase)
{
  if (!ppintfEventDatabase)
    return E_POINTER;
  *ppintfEventDatabase = nullptr;
  CComPtr<IProximityReader> reader = Reader();
  if (!reader)
    return S_FALSE;  // an event that was never bound has no database
  return reader->get_EventDatabase(ppintfEventDatabase);
}

HRESULT CEvent::get_ID(LONG* plID)
{
  if (!plID)
    return E_POINTER;
  *plID = GetFieldLong(efID);
  return S_OK;
}

// An event date of 0.0 is returned if the field cannot be read; the call itself still succeeds.
HRESULT CEvent::get_Date(DATE* pDate)
{
  if (!pDate)
    return E_POINTER;
  CComVariant value;
  *pDate = GetField(efDate, &value) == S_OK ? value.date : 0.0;
  return S_OK;
}

HRESULT CEvent::get_Class(EEventClass* peClass)
{
  if (!peClass)
    return E_POINTER;
  CComVariant value;
  *peClass = GetField(efClass, &value) == S_OK ? static_cast<EEventClass>(value.lVal) : ecUnknown;
  return S_OK;
}

HRESULT CEvent::get_DataType(EEventDataType* peDataType)
{
  if (!peDataType)
    return E_POINTER;
  *peDataType = static_cast<EEventDataType>(GetFieldLong(efDataType));
  return S_OK;
}

HRESULT CEvent::get_Data(VARIANT* pvtData)
{
  if (!pvtData)
    return E_POINTER;
  // The caller's out parameter may hold anything, and GetRecordField begins with VariantClear,
  // which would try to free that content. It therefore has to be initialised first.
  VariantInit(pvtData);
  return GetField(efData, pvtData);
}

HRESULT CEvent::get_ExtraData(VARIANT* pvtExtraData)
{
  if (!pvtExtraData)
    return E_POINTER;
  VariantInit(pvtExtraData);
  // Only user events (card type) and parameter events (value text) have extra data here. For a
  // parameter event without value bytes the result is S_FALSE as well.
  switch (GetFieldLong(efDataType)) {
  case edUser:
    return GetField(efCardType, pvtExtraData);
  case edParameter:
    return GetField(efParameterValue, pvtExtraData);
  default:
    return S_FALSE;
  }
}

HRESULT CEvent::get_Description(BSTR* pbstrDescription)
{
  return GetDescription(VARIANT_FALSE, pbstrDescription);
}

// Serves the plain or the HTML text from its own cache, building it on first use. An empty cache
// means not built yet.
HRESULT CEvent::GetDescription(VARIANT_BOOL WithHTML, BSTR* pbstrDescription)
{
  if (!pbstrDescription)
    return E_POINTER;
  *pbstrDescription = nullptr;
  // Only VARIANT_TRUE itself selects the HTML form; any other non-zero value gives the plain text.
  const bool html = WithHTML == VARIANT_TRUE;
  {
    ObjectLock lock(this);
    CComBSTR& cache = html ? m_bstrDescriptionHTML : m_bstrDescription;
    if (cache.Length() != 0)
      return cache.CopyTo(pbstrDescription);
  }
  // The text is built without this method holding the lock, as that can call the reader and its
  // databases. Two threads may therefore build it at the same time; the later one replaces the
  // cached text, and each returns its own copy.
  std::u16string text;
  HRESULT hr = BuildDescription(html, text);
  if (FAILED(hr))
    return hr;
  CComBSTR result(text);
  if (!result)
    return E_OUTOFMEMORY;
  ObjectLock lock(this);
  (html ? m_bstrDescriptionHTML : m_bstrDescription) = result;
  return result.CopyTo(pbstrDescription);
}

// Picks the language template by event ID and fills it with the values of the record's data type.
// Whatever leaves the result empty falls through to the unknown-event text at the end, so a
// language text that is missing does not by itself cause a failure.
HRESULT CEvent::BuildDescription(bool html, std::u16string& result)
{
  result.clear();
  const Record r = CopyRecord();
  CComVariant field;
  GetRecordField(r, efID, &field);
  const LONG id = field.lVal;
  std::u16string text = LoadLanguageString(text::kEventTextBase + static_cast<UINT>(id));

  if (GetLanguageModule()) {
    switch (r[11]) {
    case edUser: {
      GetRecordField(r, efUserName, &field);
      std::u16string name(field.bstrVal ? field.bstrVal : u"");
      // Event ID 1 without a user name uses a text of its own; with a name it keeps the template
      // of the event ID.
      if (name.empty() && id == 1)
        text = LoadLanguageString(text::kCardDenied);
      GetRecordField(r, efCardID, &field);
      const std::u16string cardID(field.bstrVal ? field.bstrVal : u"");
      GetRecordField(r, efCardType, &field);
      std::u16string facility;
      std::u16string number;
      // A card type without a rule for its fields shows the whole card ID.
      if (FAILED(quarn::link::SplitCardID(field.lVal, static_cast<LONGLONG>(quarn::link::ReadCardText(cardID.c_str())),
                                          facility, number))) {
        facility.clear();
        number = cardID;
      }
      // With facility 12 and number 345 the label is "12 - 345"; without a facility it is the
      // number alone.
      std::u16string label = number;
      if (!facility.empty())
        label = FormatTemplate(u"%s - %s", facility, number);
      // In the HTML form, event ID 1 becomes a link that carries the reader's serial number and
      // the entire record in hexadecimal. Its visible text is the card label alone, even when the
      // record holds a name.
      if (html && id == 1) {
        LONG serial = -1;
        // The serial number is set back to -1 after a failed call, so the link shows -1 whenever
        // the reader is missing or cannot answer.
        if (CComPtr<IProximityReader> reader = Reader(); !reader || FAILED(reader->get_SerialNumber(&serial)))
          serial = -1;
        const std::u16string link = FormatTemplate(u"<A HREF=\"LINK READERID=%ld EVENTDATA=%ls\">%s</A>", serial,
                                                   FormatRecordHex(), label);
        result = FormatTemplate(text, link);
      } else {
        // A user named Ann with the label "12 - 345" is shown as "Ann (12 - 345)".
        std::u16string who = name.empty() ? label : name + u" (" + label + u")";
        // The name comes from the reader: in the HTML form it is text, never markup.
        if (html)
          who = EscapeMarkup(who);
        result = FormatTemplate(text, who);
      }
      break;
    }
    case edSystemParameter:
      GetRecordField(r, efParameterNumber, &field);
      result = EscapeMarkup(FormatTemplate(text, static_cast<LONG>(field.lVal)));
      break;
    case edParameter: {
      CComPtr<IParameter> parameter;
      GetRecordField(r, efParameterNumber, &field);
      const LONG number = field.lVal;
      // get_Parameter answers S_FALSE with null when the reader or its parameter database does not
      // know the parameter, hence the test for S_OK. The name then comes from the language texts,
      // and the value is left out.
      if (get_Parameter(&parameter) == S_OK && parameter) {
        CComBSTR description;
        parameter->GetDescription(VARIANT_FALSE, &description);
        const std::u16string what(description ? description.m_str : u"");
        if (GetRecordField(r, efParameterValue, &field) != S_OK) {
          result = FormatTemplate(LoadLanguageString(text::kParameterChanged), what);
        } else {
          CComBSTR value;
          parameter->get_ValueDescription(&value);
          result = FormatTemplate(text, what, std::u16string(value ? value.m_str : u""));
        }
      } else {
        result = FormatTemplate(LoadLanguageString(text::kParameterChanged), ParameterText(number));
      }
      break;
    }
    case edUserLevel:
      GetRecordField(r, efNumber, &field);
      result = EscapeMarkup(
          FormatTemplate(text, LoadLanguageString(text::kUserLevelBase + static_cast<UINT>(field.bVal))));
      break;
    case edClock:
      GetRecordField(r, efClock, &field);
      result = FormatTemplate(text, DateText(field.date));
      break;
    case edTestNumber:
    case edErrorNumber:
    case edUserGroupID:
    case edTimeSchemeID:
      GetRecordField(r, efNumber, &field);
      result = FormatTemplate(text, static_cast<LONG>(field.bVal));
      break;
    default:
      // Only IDs 2 and 3 have a placeholder filled here, with the quoted programmer level text.
      // Other events of this kind show their text unformatted.
      if (text.find(u"%s") != std::u16string::npos && (id == 2 || id == 3))
        result = FormatTemplate(text, u"'" + LoadLanguageString(text::kKeypadProgrammerLevel, 30) + u"'");
      else
        result = text;
      break;
    }
  }

  // Reached with an empty result when there is no language module or the event has no usable text.
  // If the unknown-event text is missing too, the built-in fallback turns event ID 7 into "Unknown
  // event 7."
  if (result.empty()) {
    text = LoadLanguageString(text::kUnknownEvent);
    if (text.empty())
      text = kUnknownEventFallback;
    result = FormatTemplate(text, id);
  }
  return S_OK;
}

// Creates a new user object from the record on each call; it is not looked up among the users the
// reader holds. S_FALSE and null mean that the event is not about a user or that no user database
// can be reached.
HRESULT CEvent::get_User(IUser** ppintfUser)
{
  if (!ppintfUser)
    return E_POINTER;
  *ppintfUser = nullptr;
  const Record r = CopyRecord();
  if (r[11] != edUser)
    return S_FALSE;
  CComPtr<IProximityReader> reader = Reader();
  CComPtr<IUserDatabase> database;
  if (!reader || reader->get_UserDatabase(&database) != S_OK || !database)
    return S_FALSE;
  CComPtr<IUser> user;
  HRESULT hr = database->CreateUser(&user);
  if (FAILED(hr))
    return hr;
  if (!user)
    return S_FALSE;
  CComVariant cardID;
  CComVariant cardType;
  CComVariant level;
  CComVariant name;
  GetRecordField(r, efCardID, &cardID);
  GetRecordField(r, efCardType, &cardType);
  GetRecordField(r, efUserLevel, &level);
  GetRecordField(r, efUserName, &name);
  CComBSTR facility;
  CComBSTR number;
  // A card ID that cannot be split is kept whole as the number, with an empty facility, the same
  // rule that the description follows.
  if (FAILED(SplitCardID(cardType.lVal, cardID.bstrVal, &facility, &number))) {
    facility = u"";
    number = cardID.bstrVal;
  }
  hr = user->_Init(static_cast<ECardType>(cardType.lVal), number, facility, static_cast<EUserLevel>(level.lVal),
                   name.bstrVal, -1);
  if (FAILED(hr))
    return hr;
  *ppintfUser = user.Detach();
  return S_OK;
}

// Creates a parameter object holding the value recorded in the event. The reader's parameter
// database is asked only for the type and flags; if it does not know the parameter, the result is
// S_FALSE and null.
HRESULT CEvent::get_Parameter(IParameter** ppintfParameter)
{
  if (!ppintfParameter)
    return E_POINTER;
  *ppintfParameter = nullptr;
  const Record r = CopyRecord();
  if (r[11] != edParameter)
    return S_FALSE;
  CComPtr<IProximityReader> reader = Reader();
  CComPtr<IParameterDatabase> database;
  if (!reader || FAILED(reader->get_ParameterDatabase(&database)) || !database)
    return S_FALSE;
  const ENVP number = static_cast<ENVP>(r[5]);
  CComPtr<IParameter> found;
  ENVPType type = ntUnknown;
  if (FAILED(database->FindParameter(number, &found)) || !found || FAILED(found->get_Type(&type)) || type == ntUnknown)
    return S_FALSE;
  // The parameter is bound to the event's reader only: it is a value, not the reader's own.
  CComPtr<IParameter> parameter;
  HRESULT hr = CreateBoundObject<CParameter>(nullptr, reader, parameter);
  if (FAILED(hr))
    return Report(hr, u"Error, failed to create a parameter object.");
  // Flags are optional: a database that cannot supply them leaves 0, and the parameter is still
  // created.
  LONG flags = 0;
  CComPtr<_IParameterInfo> info;
  if (FAILED(database->QueryInterface(IID__IParameterInfo, reinterpret_cast<void**>(&info))) || !info ||
      FAILED(info->GetParamFlags(number, &flags)))
    flags = 0;
  CComVariant value;
  // When the record has no value bytes the variant stays VT_EMPTY, and _Init receives it like
  // that.
  GetRecordField(r, efParameterValue, &value);
  hr = parameter->_Init(number, type, value, VARIANT_TRUE, flags);
  if (FAILED(hr))
    return hr;
  *ppintfParameter = parameter.Detach();
  return S_OK;
}

// ---- XML ----------------------------------------------------------------------------------------

HRESULT CEvent::GenerateXML(bool fSimpleFormat)
{
  const Record r = CopyRecord();
  CComVariant field;
  HRESULT hr = S_OK;
  // Keeps the first failure. The step passed in has already run when this is called, so later
  // elements are still attempted after a failure, up to the check behind the description.
  auto add = [&](HRESULT step) {
    if (SUCCEEDED(hr) && FAILED(step))
      hr = step;
  };
  GetRecordField(r, efID, &field);
  add(AddElementLong(u"ID", field.lVal));
  GetRecordField(r, efDate, &field);
  add(AddDateElement(u"Date", field.date));
  GetRecordField(r, efClass, &field);
  add(AddElementLong(u"Class", field.lVal));
  const BYTE dataType = r[11];
  add(AddElementLong(u"DataType", dataType));
  // Data: the card ID and a clock time as text, every other value as a number (0 when the
  // event carries none).
  switch (dataType) {
  case edUser:
    GetRecordField(r, efCardID, &field);
    add(AddElementString(u"Data", field.bstrVal));
    break;
  case edClock:
    GetRecordField(r, efClock, &field);
    add(AddDateElement(u"Data", field.date));
    break;
  case edSystemParameter:
  case edParameter:
    add(AddElementLong(u"Data", r[5]));
    break;
  case edUserLevel:
  case edTestNumber:
  case edErrorNumber:
  case edUserGroupID:
  case edTimeSchemeID:
    add(AddElementLong(u"Data", r[5]));
    break;
  default:
    add(AddElementLong(u"Data", 0));
    break;
  }
  add(AddDescriptionElement());
  if (FAILED(hr))
    return hr;

  CComPtr<IProximityReader> reader = Reader();
  if (dataType == edUser) {
    CComPtr<IUser> user;
    bool documentFailed = false;
    if (get_User(&user) == S_OK && user) {
      // A user whose element cannot be built is left out; a document that refuses it fails.
      const HRESULT built = AppendContainedElement(user, IsTypedBuild() ? VARIANT_TRUE : VARIANT_FALSE,
                                                   fSimpleFormat ? VARIANT_TRUE : VARIANT_FALSE, &documentFailed);
      // Only a failure flagged as the document's own is recorded; otherwise the event is written
      // without its user.
      if (documentFailed)
        add(built);
    }
  }
  if (!fSimpleFormat) {
    // The Reader element is written even without a reader, with -1 as its serial number, whereas
    // ReaderT appears only when the reader gives a name that is not empty.
    LONG serial = -1;
    if (!reader || FAILED(reader->get_SerialNumber(&serial)))
      serial = -1;
    add(AddElementLong(u"Reader", serial));
    CComBSTR name;
    if (reader && SUCCEEDED(reader->get_Name(&name)) && name.Length() != 0)
      add(AddElementString(u"ReaderT", name));
  }
  return hr;
}
