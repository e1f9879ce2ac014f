/*
 * Holds one reader parameter and offers its number, type, size, range, attribute flags and value
 * as automation properties. Its fields are filled either by _Decode from a reader's reply, which
 * Refresh requests, or by _Init from values the caller supplies. put_Value changes the local copy
 * and marks it modified; Save then sends it to the reader and announces it to the parameter
 * database. The fields are guarded by ObjectLock, and network transactions run on copies taken
 * under that lock. While the number is nvpUnknown, the property getters for number, type, size,
 * range, flags and value answer E_UNEXPECTED.
 */
#include "Parameter.h"

#include "ApiTiming.h"
#include "LanguageLibrary.h"
#include "ObjectHelpers.h"
#include "ParamInfo.h"
#include "QR9Message.h"
#include "QR9Reply.h"

#include "api/link/ApiTextIds.h"

#include "platform/base/Format.h"
#include "platform/com/OleAuto.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

namespace text = quarn::api::text;

using quarn::api::IsTrue;
using quarn::api::kDefaultTries;
using quarn::api::kMinutesPerDay;
using quarn::api::ToVariantBool;

// Times of day are returned as this whole day plus a fraction, so noon is 36892.5. MinutesOfDate
// drops the whole days, so the base has no effect when such a value is handed back.
constexpr DATE kTimeOfDayBase = 36892.0;  // 2001-01-01 00:00 as an automation date
// The masks have a fixed length, so they do not show how long the hidden value is. The nine stars
// serve get_ValueDescription, the eleven GenerateXML.
const char16_t kNineStars[] = u"*********";
const char16_t kElevenStars[] = u"***********";
// The list separator of bit-flag descriptions (the platform has no per-user list separator;
// this is the separator of the default locale).
const char16_t kListSeparator[] = u",";

// The largest value that size bytes hold; sizes above 4 hold every 32-bit value.
DWORD MaxOfSize(LONG size)
{
  switch (size) {
  case 1:
    return 0xFF;
  case 2:
    return 0xFFFF;
  case 3:
    return 0xFFFFFF;
  default:
    // A size of 0 or below holds nothing, so its maximum is 0. That agrees with LittleEndian,
    // which reads 0 when asked for no bytes.
    return size >= 4 ? 0xFFFFFFFFu : 0;
  }
}

// The time of day of an automation date, as minutes since midnight (to the nearest second).
LONG MinutesOfDate(double date)
{
  // An automation date before day 0 is negative, but its fraction still counts forward from
  // midnight: -1.25 is 06:00. Hence the absolute value of the fraction.
  const double fraction = std::fabs(date - std::trunc(date));
  // Rounding to seconds first absorbs floating-point error. 07:35 is stored as 455/1440 of a day,
  // and a fraction a hair below that would otherwise be cut to 454 minutes.
  long long seconds = std::llround(fraction * 86400.0);
  // A time less than half a second before midnight rounds up to 86400 seconds. It wraps to 0,
  // which keeps the result within 0 to 1439 minutes.
  if (seconds >= 86400)
    seconds = 0;
  return static_cast<LONG>(seconds / 60);
}

// A plain double counts as a date too, so only its fraction matters: 0.5 becomes 720 minutes,
// whichever parameter it is given to.
bool IsTimeVariant(const VARIANT& value)
{
  const VARTYPE type = value.vt & ~VT_BYREF;
  return type == VT_DATE || type == VT_R8;
}

double DateOfVariant(const VARIANT& value)
{
  // DATE is itself a double and shares the variant's storage, so one pointer serves VT_DATE and
  // VT_R8. A null reference reads as 0.0, which is midnight.
  if (value.vt & VT_BYREF)
    return value.pdblVal ? *value.pdblVal : 0.0;
  return value.dblVal;
}

// A byte of the reply buffer; a byte at or beyond its end reads as zero.
BYTE At(const BYTE* buffer, std::size_t length, std::size_t index)
{
  return index < length ? buffer[index] : 0;
}

// Builds a number from bytes sent lowest first: 0x2C 0x01 gives 0x012C, or 300. Bytes after the
// fourth are ignored, which keeps the shift below the 32 bits of the result.
DWORD LittleEndian(const BYTE* buffer, std::size_t length, std::size_t index, std::size_t count)
{
  DWORD value = 0;
  for (std::size_t i = 0; i < count && i < 4; ++i)
    value |= static_cast<DWORD>(At(buffer, length, index + i)) << (8 * i);
  return value;
}

}  // namespace

// The values of these parameters are minutes since midnight. GetValueLocked returns them as
// VT_DATE instead of a number.
bool CParameter::IsTimeOfDay(LONG number)
{
  return number == nvpUnlockzoneUnlockToLockMarker || number == nvpUnlockzoneLockToUnlockMarker ||
         number == nvpTimezoneNightToDayMarker || number == nvpTimezoneDayToNightMarker;
}

// Call with the lock held. The getters treat the two failures differently: on E_POINTER they
// return at once, on E_UNEXPECTED they first put a neutral value into the output.
HRESULT CParameter::CheckFilled(const void* out)
{
  if (!out)
    return E_POINTER;
  return m_lNumber == nvpUnknown ? E_UNEXPECTED : S_OK;
}

// The variant type follows the parameter's size, not the value. Every size but 1 and 2 becomes
// VT_I4, so a value above 0x7FFFFFFF shows as negative; casting it back to DWORD, as put_Value
// does, restores the same bits. The caller holds the lock.
void CParameter::SizedVariant(DWORD value, VARIANT* out) const
{
  VariantInit(out);
  if (m_sSize == 1) {
    out->vt = VT_UI1;
    out->bVal = static_cast<BYTE>(value);
  } else if (m_sSize == 2) {
    out->vt = VT_UI2;
    out->uiVal = static_cast<WORD>(value);
  } else {
    out->vt = VT_I4;
    out->lVal = static_cast<LONG>(value);
  }
}

// ---- simple getters -----------------------------------------------------------------------------

HRESULT CParameter::get_ParameterDatabase(IParameterDatabase** ppintfParameterDatabase)
{
  if (!ppintfParameterDatabase)
    return E_POINTER;
  *ppintfParameterDatabase = nullptr;
  // The reader link is its own guard; the reader is asked without this object's lock.
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return E_FAIL;
  return reader->get_ParameterDatabase(ppintfParameterDatabase);
}

HRESULT CParameter::get_Number(ENVP* peNumber)
{
  if (!peNumber)
    return E_POINTER;
  ObjectLock lock(this);
  *peNumber = nvpUnknown;
  if (m_lNumber == nvpUnknown)
    return E_UNEXPECTED;
  *peNumber = static_cast<ENVP>(m_lNumber);
  return S_OK;
}

HRESULT CParameter::get_Description(BSTR* pbstrDescription)
{
  return GetDescription(VARIANT_TRUE, pbstrDescription);
}

// A missing reader, database or description is not reported as a failure: the caller still gets
// S_OK, with no text in the string.
HRESULT CParameter::GetDescription(VARIANT_BOOL LongDescription, BSTR* pbstrDescription)
{
  if (!pbstrDescription)
    return E_POINTER;
  *pbstrDescription = nullptr;
  CComBSTR text;
  CComPtr<IParameterDatabase> database;
  CComPtr<_IParameterInfo> info;
  if (SUCCEEDED(get_ParameterDatabase(&database)) && database &&
      SUCCEEDED(database->QueryInterface(IID__IParameterInfo, reinterpret_cast<void**>(&info))) && info) {
    // Taken only after the database has been found, since the reader is to be asked without this
    // object's lock.
    ObjectLock lock(this);
    if (FAILED(info->GetParamInfo(m_lNumber, LongDescription, &text)))
      text.Empty();
  }
  if (!text)
    text = u"";
  *pbstrDescription = text.Detach();
  return S_OK;
}

HRESULT CParameter::get_Value(VARIANT* pvtValue)
{
  if (!pvtValue)
    return E_POINTER;
  VariantInit(pvtValue);
  ObjectLock lock(this);
  if (m_lNumber == nvpUnknown)
    return E_UNEXPECTED;
  return GetValueLocked(pvtValue);
}

// Needs the lock held by the caller, who has also checked that the parameter is filled. The type
// alone decides which of m_dwValue and m_bstrText is the value.
HRESULT CParameter::GetValueLocked(VARIANT* out)
{
  VariantInit(out);
  if (m_lType == ntUnsignedNumber || m_lType == ntBitflags) {
    if (IsTimeOfDay(m_lNumber)) {
      // A stored 455 splits into 7 hours and 35 minutes and leaves as 36892 + 455/1440.
      const DWORD hour = m_dwValue / 60;
      const DWORD minute = m_dwValue % 60;
      out->vt = VT_DATE;
      out->date = kTimeOfDayBase + static_cast<double>(hour * 60 + minute) / kMinutesPerDay;
      return S_OK;
    }
    SizedVariant(m_dwValue, out);
    return S_OK;
  }
  if (m_lType == ntString) {
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(m_bstrText.m_str, m_bstrText.Length());
    // The variant goes back to VT_EMPTY, so that a caller does not take the failed allocation for
    // a string.
    if (!out->bstrVal) {
      out->vt = VT_EMPTY;
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  return E_UNEXPECTED;
}

HRESULT CParameter::get_Type(ENVPType* peType)
{
  ObjectLock lock(this);
  HRESULT hr = CheckFilled(peType);
  if (hr == E_POINTER)
    return hr;
  *peType = ntUnknown;
  if (FAILED(hr))
    return hr;
  *peType = static_cast<ENVPType>(m_lType);
  return S_OK;
}

HRESULT CParameter::get_Size(SHORT* psSize)
{
  ObjectLock lock(this);
  HRESULT hr = CheckFilled(psSize);
  if (hr == E_POINTER)
    return hr;
  *psSize = 0;
  if (FAILED(hr))
    return hr;
  *psSize = m_sSize;
  return S_OK;
}

HRESULT CParameter::get_Min(VARIANT* pvtMin)
{
  ObjectLock lock(this);
  HRESULT hr = CheckFilled(pvtMin);
  if (hr == E_POINTER)
    return hr;
  VariantInit(pvtMin);
  if (FAILED(hr))
    return hr;
  // The minimum is VT_I4 at every size, whereas the maximum and the default take the type that
  // SizedVariant chooses. Callers that compare them must expect different variant types.
  pvtMin->vt = VT_I4;
  pvtMin->lVal = static_cast<LONG>(m_dwMin);
  return S_OK;
}

HRESULT CParameter::get_Max(VARIANT* pvtMax)
{
  ObjectLock lock(this);
  HRESULT hr = CheckFilled(pvtMax);
  if (hr == E_POINTER)
    return hr;
  VariantInit(pvtMax);
  if (FAILED(hr))
    return hr;
  SizedVariant(m_dwMax, pvtMax);
  return S_OK;
}

HRESULT CParameter::get_Default(VARIANT* pvtDefault)
{
  ObjectLock lock(this);
  HRESULT hr = CheckFilled(pvtDefault);
  if (hr == E_POINTER)
    return hr;
  VariantInit(pvtDefault);
  if (FAILED(hr))
    return hr;
  SizedVariant(m_dwDefault, pvtDefault);
  return S_OK;
}

// Generates the flag getters with the same steps as get_Type: lock, check, neutral value, then the
// field. The null test inside CheckFilled has to come before the first write through out.
#define PARAMETER_FLAG_GETTER(Name, field)    \
  HRESULT CParameter::Name(VARIANT_BOOL* out) \
  {                                           \
    ObjectLock lock(this);                    \
    HRESULT hr = CheckFilled(out);            \
    if (hr == E_POINTER)                      \
      return hr;                              \
    *out = VARIANT_FALSE;                     \
    if (FAILED(hr))                           \
      return hr;                              \
    *out = ToVariantBool(field);              \
    return S_OK;                              \
  }

PARAMETER_FLAG_GETTER(get_IsReadOnly, m_fReadOnly)
PARAMETER_FLAG_GETTER(get_IsPassword, m_fPassword)
PARAMETER_FLAG_GETTER(get_IsModified, m_fModified)
PARAMETER_FLAG_GETTER(get_CanBeChangedByUser, m_fChangeableByUser)
PARAMETER_FLAG_GETTER(get_CanBeChangedByInstaller, m_fChangeableByInstaller)
PARAMETER_FLAG_GETTER(get_IsResetRequired, m_fResetRequired)
PARAMETER_FLAG_GETTER(get_AdditionalInfoPresent, m_fAdditionalInfo)

#undef PARAMETER_FLAG_GETTER

// ---- value --------------------------------------------------------------------------------------

HRESULT CParameter::put_Value(VARIANT vtValue)
{
  LONG type;
  {
    // The lock is released before the conversion, because VariantChangeType may call into a
    // foreign object to fetch its default property. The type read here is compared again once the
    // lock is retaken.
    ObjectLock lock(this);
    type = m_lType;
  }
  if (type == ntUnsignedNumber || type == ntBitflags) {
    CComVariant number;
    HRESULT hr;
    if (IsTimeVariant(vtValue)) {
      number = static_cast<int>(MinutesOfDate(DateOfVariant(vtValue)));
      hr = S_OK;
    } else {
      hr = VariantChangeType(&number, &vtValue, 0, VT_I4);
    }
    if (FAILED(hr))
      return hr;
    // A negative number turns into a large unsigned one: -1 becomes 0xFFFFFFFF and is refused as
    // too wide for sizes 1 to 3.
    const DWORD value = static_cast<DWORD>(number.lVal);
    ObjectLock lock(this);
    if (m_lType != type)
      return E_UNEXPECTED;  // refilled meanwhile
    // A value must fit the bytes it is sent in; with the reader's range it must lie within
    // it too (bit flags have no range).
    const bool outsideRange = m_lType == ntUnsignedNumber && m_fAdditionalInfo && (value < m_dwMin || value > m_dwMax);
    // With size 1, for example, 300 exceeds 0xFF and is refused. Four bytes hold every DWORD, so
    // that size needs no test.
    const bool tooWide = m_sSize >= 1 && m_sSize <= 3 && value > MaxOfSize(m_sSize);
    if (outsideRange || tooWide)
      return Report(E_INVALIDARG, u"The new value is not within the required minimum/maximum range!");
    // Setting the value already held does not mark the parameter modified, so Save has nothing to
    // send. A mark left by an earlier change stays.
    if (value != m_dwValue) {
      m_dwValue = value;
      m_fModified = true;
    }
    return S_OK;
  }
  if (type == ntString) {
    CComVariant text;
    HRESULT hr = VariantChangeType(&text, &vtValue, 0, VT_BSTR);
    if (FAILED(hr))
      return hr;
    ObjectLock lock(this);
    if (m_lType != type)
      return E_UNEXPECTED;
    const std::u16string_view now = m_bstrText.view();
    const std::u16string_view next = quarn::com::BstrView(text.bstrVal);
    if (now != next) {
      m_bstrText = next;
      m_fModified = true;
    }
    return S_OK;
  }
  return E_UNEXPECTED;
}

// ---- filling ------------------------------------------------------------------------------------

HRESULT CParameter::_Decode(BYTE* pbBuffer, INT nLen, LONG lFlags)
{
  if (!pbBuffer)
    return E_POINTER;
  // Bytes at or beyond the end of the answer (or of the link's reply buffer) read as zero.
  const std::size_t length = nLen <= 0 ? 0
                                       : std::min<std::size_t>(static_cast<std::size_t>(nLen), QR9_FRAME_BUFFER_SIZE);
  ObjectLock lock(this);
  m_lNumber = At(pbBuffer, length, kNumberIndex);
  m_sSize = At(pbBuffer, length, kSizeIndex);
  const BYTE attributes = At(pbBuffer, length, kAttributesIndex);
  // The low two bits carry the type. Of their four values, 3 is rejected further down.
  m_lType = attributes & 0x03;
  m_fReadOnly = (attributes & kAttrReadOnly) != 0;
  m_fChangeableByUser = (attributes & kAttrUser) != 0;
  m_fChangeableByInstaller = (attributes & kAttrInstaller) != 0;
  m_fResetRequired = (attributes & kAttrReset) != 0;
  m_fAdditionalInfo = (attributes & kAttrAdditionalInfo) != 0;

  const std::size_t size = static_cast<std::size_t>(m_sSize);
  // Without a range the value follows the head directly. With one, minimum, maximum, default and
  // value follow each other, each size bytes long: for size 2 they start 0, 2, 4 and 6 bytes after
  // kFieldsIndex.
  std::size_t valueIndex = kFieldsIndex;
  if (m_fAdditionalInfo) {
    if (size != 1 && size != 2 && size != 4)
      return E_FAIL;
    m_dwMin = LittleEndian(pbBuffer, length, kFieldsIndex, size);
    m_dwMax = LittleEndian(pbBuffer, length, kFieldsIndex + size, size);
    m_dwDefault = LittleEndian(pbBuffer, length, kFieldsIndex + 2 * size, size);
    valueIndex = kFieldsIndex + 3 * size;
  } else {
    m_dwMin = m_dwMax = m_dwDefault = 0;
  }

  if (m_lType == 3)
    return E_FAIL;
  if (m_lType == ntString) {
    std::u16string text;
    for (std::size_t i = 0; i < size; ++i) {
      // The text ends at the first 0 or 0xFF byte, or after size bytes. Each byte becomes one
      // UTF-16 unit with the same value.
      const BYTE c = At(pbBuffer, length, valueIndex + i);
      if (c == 0 || c == 0xFF)
        break;
      text.push_back(static_cast<char16_t>(c));
    }
    m_bstrText = std::u16string_view(text);
    m_dwValue = 0;
  } else {
    m_dwValue = LittleEndian(pbBuffer, length, valueIndex, size);
    if (!m_fAdditionalInfo) {
      // With no range from the reader, the limits come from the size, such as 0 to 65535 for two
      // bytes. The default is a copy of the value, which is why GenerateXML masks both for a
      // password.
      m_dwMin = 0;
      m_dwMax = MaxOfSize(m_sSize);
      m_dwDefault = m_dwValue;
    }
  }

  // -1 means that no flags are given; it needs its own test because it has every bit set. The
  // password mark is only set here, never cleared, so a parameter stays masked after Refresh.
  if (lFlags != -1 && (lFlags & static_cast<LONG>(kParamFlagPassword)))
    m_fPassword = true;

  // A number outside the reader's range is pulled to the nearer limit: 25 with a range of 10 to 20
  // becomes 20. Limits derived from the size leave a number as it is.
  if (m_dwValue < m_dwMin)
    m_dwValue = m_dwMin;
  else if (m_dwValue > m_dwMax)
    m_dwValue = m_dwMax;
  return S_OK;
}

// Everything is converted into locals first, so a value that cannot be converted leaves the object
// as it was.
HRESULT CParameter::_Init(ENVP nvp, ENVPType Type, VARIANT Value, VARIANT_BOOL fReadOnly, LONG lFlags)
{
  SHORT size = 0;
  DWORD value = 0;
  CComBSTR text;
  if (Type == ntUnsignedNumber || Type == ntBitflags) {
    // The size follows from the type of the variant. Dates and doubles get two bytes because they
    // are stored as minutes, and 1439 does not fit one.
    const VARTYPE vt = Value.vt & ~VT_BYREF;
    if (vt == VT_I1 || vt == VT_UI1)
      size = 1;
    else if (vt == VT_I2 || vt == VT_UI2 || vt == VT_DATE || vt == VT_R8)
      size = 2;
    else
      size = 4;
    if (IsTimeVariant(Value)) {
      value = static_cast<DWORD>(MinutesOfDate(DateOfVariant(Value)));
    } else {
      CComVariant number;
      HRESULT hr = VariantChangeType(&number, &Value, 0, VT_I4);
      if (FAILED(hr))
        return hr;
      value = static_cast<DWORD>(number.lVal);
    }
  } else if (Type == ntString) {
    CComVariant converted;
    HRESULT hr = VariantChangeType(&converted, &Value, 0, VT_BSTR);
    if (FAILED(hr))
      return hr;
    text = quarn::com::BstrView(converted.bstrVal);
    // Capped at 0x7FFF, the largest length that the signed 16-bit size can hold.
    size = static_cast<SHORT>(std::min<UINT>(text.Length(), 0x7FFF));
  } else {
    return E_FAIL;
  }

  ObjectLock lock(this);
  m_lNumber = nvp;
  m_lType = Type;
  m_sSize = size;
  m_dwValue = value;
  m_bstrText = text.view();
  // The argument has three outcomes. 0xFFFF (VARIANT_TRUE) makes the parameter read-only, 0 makes
  // it writable and already modified so that Save will send it, and another value such as 1 does
  // neither.
  const WORD readOnly = static_cast<WORD>(fReadOnly);
  m_fReadOnly = readOnly == 0xFFFF;
  m_fModified = readOnly == 0;
  m_fChangeableByUser = true;
  m_fChangeableByInstaller = true;
  m_fResetRequired = false;
  // With this flag off, put_Value ignores the zero limits set below and checks only that a number
  // fits its size.
  m_fAdditionalInfo = false;
  m_dwMin = m_dwMax = m_dwDefault = 0;
  m_fPassword = (lFlags & static_cast<LONG>(kParamFlagPassword)) != 0;
  return S_OK;
}

// ---- reader commands ------------------------------------------------------------------------------

HRESULT CParameter::Save(VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded)
{
  // The result pointer is optional. It is set to false first, so every early return leaves it that
  // way.
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  LONG number;
  LONG type;
  SHORT size;
  DWORD value;
  std::u16string text;
  {
    // Copies everything the command needs, so that the lock is not held during the transaction
    // with the reader.
    ObjectLock lock(this);
    if (m_lNumber == nvpUnknown)
      return E_UNEXPECTED;
    // put_Value accepts a change to a read-only parameter; it is here that such a change is kept
    // from the reader. S_FALSE tells the caller that nothing was sent.
    if (!m_fModified || m_fReadOnly)
      return S_FALSE;
    number = m_lNumber;
    type = m_lType;
    size = m_sSize;
    value = m_dwValue;
    text = m_bstrText.view();
  }
  CQR9MessageSetNVP message(static_cast<BYTE>(number), type, static_cast<DWORD>(size < 0 ? 0 : size), value,
                            text.c_str());

  // The database is looked up before anything is sent, because a successful save has to be
  // announced to it. Without a database the reader is left untouched.
  CComPtr<IParameterDatabase> database;
  HRESULT hr = get_ParameterDatabase(&database);
  if (SUCCEEDED(hr) && !database)
    hr = E_FAIL;
  if (FAILED(hr))
    return Report(hr, u"Error, cannot determine this parameter's parameterdatabase!");

  CComPtr<IProximityReader> reader = GetReaderLink();
  bool rfidOff = false;
  // Remembers whether switching off worked, since only then is RFID switched on again after the
  // transaction.
  if (IsTrue(fDisableRFID) && reader)
    rfidOff = SUCCEEDED(reader->put_EnableRFID(VARIANT_FALSE));

  BYTE reply[QR9_FRAME_BUFFER_SIZE] = {};
  hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  // Comes before the result is examined, so that RFID is switched on again after a failed
  // transaction too.
  if (rfidOff)
    reader->put_EnableRFID(VARIANT_TRUE);
  // S_INPROGRESS is a success code that FAILED does not catch. Without the second test, a busy
  // reader would count as a completed save.
  if (FAILED(hr) || hr == S_INPROGRESS)
    return Report(hr, u"Error while saving the parameter.");

  if (number == nvpDeviceName && reader) {
    // The reader keeps what was sent: the text cut at the parameter's size.
    CComBSTR name(std::u16string_view(text).substr(0, static_cast<std::size_t>(size < 0 ? 0 : size)));
    reader->_SetName(name);
  }
  {
    CComPtr<IParameter> self(static_cast<IParameter*>(this));  // alive across the announcement
    database->_OnParameterSaved(self);
  }
  if (pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return S_OK;
}

HRESULT CParameter::Refresh()
{
  LONG number;
  {
    ObjectLock lock(this);
    number = m_lNumber;
  }
  CQR9MessageGetNVP message(static_cast<BYTE>(number));
  BYTE reply[QR9_FRAME_BUFFER_SIZE] = {};
  LONG length = 0;
  HRESULT hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  // Has to precede the SUCCEEDED test, which S_INPROGRESS would pass; the reply would then be
  // decoded although the transaction had not completed. The fields keep their old values.
  if (hr == S_INPROGRESS)
    return hr;
  if (SUCCEEDED(hr))
    return _Decode(reply, static_cast<INT>(length), -1);
  // A reader that does not know the parameter is not an error: the caller gets S_FALSE and the
  // fields stay as they were.
  if (hr == kNoSuchParameter)
    return S_FALSE;
  return Report(hr, u"Error while refreshing parameter number %ld.", number);
}

// ---- value as text ------------------------------------------------------------------------------

HRESULT CParameter::get_ValueDescription(BSTR* pbstrDescription)
{
  if (!pbstrDescription)
    return E_POINTER;
  *pbstrDescription = nullptr;
  LONG number;
  LONG type;
  bool password;
  CComVariant value;
  {
    // Takes number, type, mark and value under one lock so that they belong together. The text is
    // then sought in the database, in the language strings, and last from the value itself.
    ObjectLock lock(this);
    if (m_lNumber == nvpUnknown)
      return E_UNEXPECTED;
    number = m_lNumber;
    type = m_lType;
    password = m_fPassword;
    HRESULT hr = GetValueLocked(&value);
    if (FAILED(hr))
      return hr;
  }
  DWORD numeric = 0;
  {
    CComVariant n;
    // Brings the value back to a plain number for comparison with the database entries; a time
    // becomes minutes again. Text that is not a number leaves 0.
    if (!IsTimeVariant(value) && SUCCEEDED(VariantChangeType(&n, &value, 0, VT_I4)))
      numeric = static_cast<DWORD>(n.lVal);
    else if (IsTimeVariant(value))
      numeric = static_cast<DWORD>(MinutesOfDate(value.date));
  }

  std::u16string result;
  CComPtr<IParameterDatabase> database;
  CComPtr<_IParameterInfo> info;
  if (SUCCEEDED(get_ParameterDatabase(&database)) && database &&
      SUCCEEDED(database->QueryInterface(IID__IParameterInfo, reinterpret_cast<void**>(&info))) && info) {
    std::u16string join = std::u16string(kListSeparator) + u" ";
    LONG count = 0;
    if (FAILED(info->GetParamValueCount(number, &count)))
      count = 0;
    for (LONG index = 0; index < count; ++index) {
      CComBSTR text;
      LONG named = 0;
      LONG id = 0;
      if (info->GetParamValueInfo(number, index, VARIANT_FALSE, &named, &id, &text) != S_OK)
        continue;
      // Tested before the value is compared, so a password shows the mask whichever entry would
      // match.
      if (password) {
        result = kNineStars;
        break;
      }
      if (type == ntUnsignedNumber) {
        if (numeric == static_cast<DWORD>(named)) {
          result = text.view();
          break;
        }
      } else if (type == ntBitflags) {
        // Zero has no bits to test, so it matches only an entry for 0. Otherwise the texts of all
        // entries that share a bit with the value are joined: with entries for 1 and 4, the value
        // 5 shows both.
        if (numeric == 0 && named == 0) {
          result = text.view();
          break;
        }
        if ((numeric & static_cast<DWORD>(named)) != 0) {
          if (!result.empty())
            result += join;
          result += text.view();
        }
      } else {
        break;
      }
    }
    // No entry names this number, so its text is found by offset, on the basis that text ids run
    // in step with the values. If the entry for 2 has id 102, the value 5 loads id 105.
    if (result.empty() && type == ntUnsignedNumber && count > 0) {
      // The operational mode counts from its second entry where there is one; other parameters
      // count from the first.
      const LONG index = number == nvpOperationalMode && count > 1 ? 1 : 0;
      CComBSTR text;
      LONG named = 0;
      LONG id = 0;
      if (info->GetParamValueInfo(number, index, VARIANT_FALSE, &named, &id, &text) == S_OK)
        result = LoadLanguageString(static_cast<UINT>(id - named + static_cast<LONG>(numeric)), 255);
    }
  }
  if (result.empty() && IsTimeVariant(value)) {
    // Two digits each, so 455 minutes show as 07:35.
    const LONG minutes = MinutesOfDate(value.date);
    FormatW(result, u"%02ld:%02ld", static_cast<LONG>(minutes / 60), static_cast<LONG>(minutes % 60));
  }
  if (result.empty()) {
    // Masks a password for which the database gave no entry, before the raw value could be shown
    // below.
    if (password) {
      result = kNineStars;
    } else if (number == nvpBaudrate) {
      switch (numeric) {
      case 0x12:
        result = u"57600";
        break;
      case 0x1A:
        result = u"38400";
        break;
      case 0x2A:
        result = u"19200";
        break;
      case 0x3A:
        result = u"9600";
        break;
      default:
        result = u"?";
        break;
      }
    } else if (number == nvpLevel) {
      // Every level other than 0 is shown as installer.
      result = LoadLanguageString(numeric == 0 ? text::kReaderLevelUser : text::kReaderLevelInstaller);
    } else {
      CComVariant text;
      // A value that cannot be converted leaves the description without text, and the call still
      // succeeds.
      if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        result = quarn::com::BstrView(text.bstrVal);
    }
  }
  *pbstrDescription = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
  return *pbstrDescription ? S_OK : E_OUTOFMEMORY;
}

// ---- XML ----------------------------------------------------------------------------------------

HRESULT CParameter::GenerateXML(bool)
{
  // Fetched before the lock is taken, because GetDescription asks the reader for its database and
  // that must happen without this object's lock.
  CComBSTR description;
  GetDescription(VARIANT_TRUE, &description);
  ObjectLock lock(this);
  AddElementLong(u"Number", m_lNumber);
  AddElementLong(u"Type", m_lType);
  AddElementString(u"Description", description.m_str ? description.m_str : u"");
  // The limits are written as signed numbers, so a maximum of 0xFFFFFFFF appears as -1.
  AddElementLong(u"Min", static_cast<LONG>(m_dwMin));
  AddElementLong(u"Max", static_cast<LONG>(m_dwMax));
  // Without the reader's range the default is a copy of the value: a code stays masked there too.
  if (m_fPassword && !m_fAdditionalInfo)
    AddElementString(u"Default", kElevenStars);
  else
    AddElementLong(u"Default", static_cast<LONG>(m_dwDefault));
  if (m_fPassword)
    AddElementString(u"Value", kElevenStars);
  else if (m_lType == ntUnsignedNumber || m_lType == ntBitflags)
    AddElementLong(u"Value", static_cast<LONG>(m_dwValue));
  else
    AddElementString(u"Value", m_bstrText.m_str ? m_bstrText.m_str : u"");
  AddElementLong(u"IsReadOnly", m_fReadOnly ? 1 : 0);
  AddElementLong(u"IsPassword", m_fPassword ? 1 : 0);
  AddElementLong(u"CanBeChangedByUser", m_fChangeableByUser ? 1 : 0);
  AddElementLong(u"CanBeChangedByInstaller", m_fChangeableByInstaller ? 1 : 0);
  AddElementLong(u"IsResetRequired", m_fResetRequired ? 1 : 0);
  AddElementLong(u"AdditionalInfoPresent", m_fAdditionalInfo ? 1 : 0);
  return S_OK;
}

HRESULT CParameter::ParseXML()
{
  // The element handed in is the parameter's own, or a document's main element above it.
  CComPtr<IXMLDOMElement> current = CurrentElement();
  CComPtr<IXMLDOMNode> context;
  if (current) {
    CComBSTR name;
    current->get_nodeName(&name);
    if (name.view() != u"Parameter" && name.view() != u"parameter" &&
        current->selectSingleNode(CComBSTR(u"Parameter"), &context) != S_OK)
      current->selectSingleNode(CComBSTR(u"parameter"), &context);
  }
  LONG number = nvpUnknown;
  LONG type;
  {
    ObjectLock lock(this);
    type = m_lType;
    // An element without a number, or with that of another parameter, is passed over with S_OK and
    // changes nothing.
    if (GetElementLong(u"Number", &number, context) != S_OK || number != m_lNumber || number == nvpUnknown)
      return S_OK;
  }
  if (type == ntUnsignedNumber || type == ntBitflags) {
    LONG value = 0;
    // Of the element's fields only the value is taken over. It goes through put_Value, so the
    // range check and the modified mark apply as for any caller, and a refused value does not
    // alter the S_OK returned.
    if (GetElementLong(u"Value", &value, context) == S_OK)
      put_Value(CComVariant(static_cast<int>(value)));
  } else {
    CComBSTR text;
    if (GetElementText(u"Value", &text, context) == S_OK) {
      CComVariant v(text.m_str ? text.m_str : u"");
      put_Value(v);
    }
  }
  return S_OK;
}
