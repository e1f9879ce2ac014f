/*
 * Holds one user of a reader and converts it between the reader's packed record, the properties a
 * program sets and an XML element. _Decode and ParseXML fill the fields, the setters change them,
 * and three flags note whether the record, the card or the valid period changed. Save works on a
 * copy made by Fields: it checks it, fits it to the database's configuration, sends the record and
 * then the period, tells the database and clears the flags. The fields are guarded by the object's
 * lock, which is released before a command goes to the reader.
 */
#include "User.h"

#include "ApiTiming.h"
#include "CardFields.h"
#include "CardIDCodec.h"
#include "LanguageLibrary.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "UserImport.h"

#include "api/link/ApiTextIds.h"

#include "platform/base/Text.h"
#include "platform/com/OleAuto.h"

#include <cmath>
#include <string>

namespace {

namespace text = quarn::api::text;

using quarn::api::IsTrue;
using quarn::api::kDefaultTries;

constexpr DATE kWireEpoch = 36526.0;  // 2000-01-01 00:00:00 as an automation date
constexpr DWORD kNoDate = 0xFFFFFFFF;
constexpr LONG kMaxLevel = 15;  // the record's level field has 4 bits
constexpr LONG kNoPin = -1;
constexpr LONG kMaxPin = 0x3FFF;  // the record's PIN field has 14 bits

// SetPinCode and CheckCard report an error for a PIN that fails this test, while ParseXML drops
// the PIN and keeps the user.
bool IsStorablePin(LONG pin)
{
  return pin == kNoPin || (pin >= 0 && pin <= kMaxPin);
}

// The view points into the CComBSTR, so it holds only until that string is changed or freed. A
// null string gives an empty view.
std::u16string_view View(const CComBSTR& text)
{
  return text.m_str ? std::u16string_view(text.m_str, text.Length()) : std::u16string_view();
}

// Stores `value` into `field` when it differs; true when it changed.
bool Assign(CComBSTR& field, BSTR value)
{
  const std::u16string_view now = View(field);
  const std::u16string_view next = quarn::com::BstrView(value);
  // Null and empty have equal views but count as different, so going from null to an empty string
  // is a change. CheckCard depends on the difference: it refuses a null card number outright.
  if (now == next && (field.m_str == nullptr) == (value == nullptr))
    return false;
  field = value;
  return true;
}

// A null field comes out as a null BSTR with S_OK, not as an error. The callers hold the object's
// lock around this because it reads the live field; the returned copy belongs to the client.
HRESULT CopyOut(const CComBSTR& field, BSTR* out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (!field.m_str)
    return S_OK;
  *out = SysAllocStringLen(field.m_str, field.Length());
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT TextOut(const std::u16string& text, BSTR* out)
{
  if (!out)
    return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A date element's text: not a date (or none) gives 0.0, any other failure -1.0; both are
// marked invalid.
void ParseDateText(const CComBSTR& text, DATE* date, bool* valid)
{
  *date = 0.0;
  *valid = false;
  if (!text.m_str || text.Length() == 0)
    return;
  CComVariant in(text.m_str);
  CComVariant out;
  const HRESULT hr = VariantChangeTypeEx(&out, &in, LOCALE_USER_DEFAULT, VARIANT_NOUSEROVERRIDE, VT_DATE);
  if (SUCCEEDED(hr)) {
    *date = out.date;
    *valid = true;
  } else if (hr != DISP_E_TYPEMISMATCH) {
    *date = -1.0;
  }
}

HRESULT DateText(DATE date, CComBSTR& text)
{
  CComVariant in;
  in.vt = VT_DATE;
  in.date = date;
  CComVariant out;
  HRESULT hr = VariantChangeTypeEx(&out, &in, LOCALE_USER_DEFAULT, 0, VT_BSTR);
  if (SUCCEEDED(hr))
    text = out.bstrVal;
  return hr;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

DATE CUser::WireToDate(DWORD seconds)
{
  if (seconds == 0 || seconds == kNoDate)
    return 0.0;
  // One day of an automation date has 86400 seconds: 129600 gives 36526 + 1.5 = 36527.5, noon on 2
  // January 2000.
  return kWireEpoch + static_cast<double>(seconds) / 86400.0;
}

bool CUser::DateToWire(DATE date, DWORD* seconds)
{
  if (date == 0.0) {
    *seconds = kNoDate;
    return true;
  }
  // A double holds many times of day inexactly, so truncating could lose a second. 36527.5 gives
  // 129600, while 36526.0 gives 0 and is refused. The range test below is a negated success
  // condition, so a NaN fails it as well.
  const double value = std::round((date - kWireEpoch) * 86400.0);
  // 0 and 0xFFFFFFFF stand for no date on the wire.
  if (!(value >= 1.0 && value < 4294967295.0))
    return false;
  *seconds = static_cast<DWORD>(value);
  return true;
}

// A missing reader, a missing parameter or a value that does not convert to a SHORT gives -1, no
// group. ParseXML uses the result for users whose element names no group.
SHORT CUser::DefaultUserGroup(IProximityReader* reader)
{
  if (!reader)
    return -1;
  CComPtr<IParameterDatabase> parameters;
  if (FAILED(reader->get_ParameterDatabase(&parameters)) || !parameters)
    return -1;
  CComPtr<IParameter> parameter;
  if (FAILED(parameters->FindParameter(nvpDefaultUserGroup, &parameter)) || !parameter)
    return -1;
  CComVariant value;
  CComVariant number;
  if (FAILED(parameter->get_Value(&value)) || FAILED(VariantChangeType(&number, &value, 0, VT_I2)))
    return -1;
  return number.iVal;
}

HRESULT CUser::Transact(BYTE* reply, CQR9Message& message, BOOL noReply, WORD timeoutIndex, LONG* length)
{
  return GetNetworkPtr()->Transact(reply, message, noReply, kDefaultTries, timeoutIndex, length);
}

// ---- properties -----------------------------------------------------------------------------------

HRESULT CUser::get_UserDatabase(IUserDatabase** ppintfUserDatabase)
{
  if (!ppintfUserDatabase)
    return E_POINTER;
  *ppintfUserDatabase = nullptr;
  // A database linked to the user itself comes first; otherwise the reader is asked for its own.
  // Success comes with a non-null database, so callers need to test only the HRESULT.
  if (CComPtr<IUserDatabase> database = m_database.Get()) {
    *ppintfUserDatabase = database.Detach();
    return S_OK;
  }
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return Report(E_FAIL, u"Error, this user is not attached to a reader.");
  CComPtr<IUserDatabase> database;
  HRESULT hr = reader->get_UserDatabase(&database);
  if (FAILED(hr))
    return hr;
  if (!database)
    return Report(E_FAIL, u"Error, the reader of this user has no user database.");
  *ppintfUserDatabase = database.Detach();
  return S_OK;
}

HRESULT CUser::get_Name(BSTR* pbstrName)
{
  ObjectLock lock(this);
  return CopyOut(m_bstrName, pbstrName);
}

HRESULT CUser::put_Name(BSTR bstrName)
{
  ObjectLock lock(this);
  // The name is no part of the card ID, so m_fCardChanged stays as it is, unlike for the number,
  // facility code and card type.
  if (Assign(m_bstrName, bstrName))
    m_fModified = true;
  return S_OK;
}

HRESULT CUser::get_CardNumber(BSTR* pbstrCardNumber)
{
  ObjectLock lock(this);
  return CopyOut(m_bstrCardNumber, pbstrCardNumber);
}

HRESULT CUser::put_CardNumber(BSTR bstrCardNumber)
{
  ObjectLock lock(this);
  // m_fCardChanged has two uses: while it is set, get__ID64 composes the ID afresh, and Save
  // passes it on to the database in _OnUserSaved.
  if (Assign(m_bstrCardNumber, bstrCardNumber))
    m_fModified = m_fCardChanged = true;
  return S_OK;
}

HRESULT CUser::get_FacilityCode(BSTR* pbstrFacilityCode)
{
  ObjectLock lock(this);
  return CopyOut(m_bstrFacilityCode, pbstrFacilityCode);
}

HRESULT CUser::put_FacilityCode(BSTR bstrFacilityCode)
{
  ObjectLock lock(this);
  if (Assign(m_bstrFacilityCode, bstrFacilityCode))
    m_fModified = m_fCardChanged = true;
  return S_OK;
}

HRESULT CUser::get_CardType(ECardType* peCardType)
{
  if (!peCardType)
    return E_POINTER;
  ObjectLock lock(this);
  *peCardType = m_eCardType;
  return S_OK;
}

HRESULT CUser::put_CardType(ECardType eCardType)
{
  ObjectLock lock(this);
  if (eCardType != m_eCardType) {
    m_eCardType = eCardType;
    m_fModified = m_fCardChanged = true;
  }
  return S_OK;
}

HRESULT CUser::get_CardTypeDescription(BSTR* pbstrDescription)
{
  if (!pbstrDescription)
    return E_POINTER;
  *pbstrDescription = nullptr;
  ECardType type;
  {
    ObjectLock lock(this);
    type = m_eCardType;
  }
  return TextOut(LoadLanguageString(text::kCardTypeBase + static_cast<UINT>(type)), pbstrDescription);
}

HRESULT CUser::get_Level(EUserLevel* peLevel)
{
  if (!peLevel)
    return E_POINTER;
  ObjectLock lock(this);
  *peLevel = m_eLevel;
  return S_OK;
}

HRESULT CUser::put_Level(EUserLevel eLevel)
{
  if (eLevel < 0 || eLevel > kMaxLevel)
    return Report(E_INVALIDARG, u"Error, the level should be a value from 0 to 15!");
  ObjectLock lock(this);
  if (eLevel != m_eLevel) {
    m_eLevel = eLevel;
    m_fModified = true;
  }
  return S_OK;
}

HRESULT CUser::get_LevelDescription(BSTR* pbstrDescription)
{
  if (!pbstrDescription)
    return E_POINTER;
  *pbstrDescription = nullptr;
  EUserLevel level;
  {
    ObjectLock lock(this);
    level = m_eLevel;
  }
  return TextOut(LoadLanguageString(text::kUserLevelBase + static_cast<UINT>(level)), pbstrDescription);
}

HRESULT CUser::get__ID(BSTR* pbstrID)
{
  if (!pbstrID)
    return E_POINTER;
  *pbstrID = nullptr;
  ObjectLock lock(this);
  const HRESULT hr = ComposeCardID(m_eCardType, m_bstrFacilityCode, m_bstrCardNumber, pbstrID);
  if (SUCCEEDED(hr))
    return S_OK;
  // A card the codec has no ID for has no text.
  *pbstrID = SysAllocString(u"");
  return *pbstrID ? S_FALSE : E_OUTOFMEMORY;
}

HRESULT CUser::get__ID64(ULONGLONG* pullID)
{
  if (!pullID)
    return E_INVALIDARG;
  ObjectLock lock(this);
  // The stored ID is current only while the card fields are unchanged. A newly composed ID is
  // kept, but the flag stays set because Save still has to report the change. A card that yields
  // no ID gives all ones together with the failure code.
  if (m_fCardChanged) {
    LONGLONG id = 0;
    const HRESULT hr = ComposeCardID64(m_eCardType, m_bstrFacilityCode, m_bstrCardNumber, &id);
    if (FAILED(hr)) {
      *pullID = ~0ull;
      return hr;
    }
    m_ullCardID = static_cast<ULONGLONG>(id);
  }
  *pullID = m_ullCardID;
  return S_OK;
}

HRESULT CUser::get__PinCode(LONG* plPinCode)
{
  if (!plPinCode)
    return E_POINTER;
  ObjectLock lock(this);
  *plPinCode = m_lPinCode;
  return S_OK;
}

HRESULT CUser::ValidatePinCode(LONG PinCode, VARIANT_BOOL* pfValid)
{
  if (!pfValid)
    return E_POINTER;
  ObjectLock lock(this);
  // Without a stored PIN any code counts as valid, yet the result is S_FALSE, the same as for a
  // wrong code. Only pfValid tells the two apart.
  if (m_lPinCode == -1) {
    *pfValid = VARIANT_TRUE;
    return S_FALSE;
  }
  *pfValid = PinCode == m_lPinCode ? VARIANT_TRUE : VARIANT_FALSE;
  return PinCode == m_lPinCode ? S_OK : S_FALSE;
}

HRESULT CUser::SetPinCode(LONG OldPinCode, LONG NewPinCode, VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  if (!IsStorablePin(NewPinCode))
    return Report(E_INVALIDARG, u"Error, the PIN code should be a value from 0 to 16383!");
  ObjectLock lock(this);
  // The old PIN matters only when one is set, so a first PIN can be stored with any old value. A
  // wrong old PIN gives S_FALSE, not an error. A new value of -1 removes the PIN.
  if (m_lPinCode != -1 && m_lPinCode != OldPinCode) {
    if (pfSucceeded)
      *pfSucceeded = VARIANT_FALSE;
    return S_FALSE;
  }
  if (NewPinCode != m_lPinCode) {
    m_lPinCode = NewPinCode;
    m_fModified = true;
  }
  if (pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return S_OK;
}

// Stores its arguments without the setters' range checks, so a level of 20 is accepted here and
// refused by CheckCard in Save. Both flags are set even when nothing differs; user group and valid
// period keep their values.
HRESULT CUser::_Init(ECardType CardType, BSTR CardNumber, BSTR FacilityCode, EUserLevel Level, BSTR Name, LONG PinCode)
{
  ObjectLock lock(this);
  m_eCardType = CardType;
  m_bstrCardNumber = CardNumber;
  m_bstrFacilityCode = FacilityCode;
  m_eLevel = Level;
  m_bstrName = Name;
  m_lPinCode = PinCode;
  m_fModified = m_fCardChanged = true;
  return S_OK;
}

HRESULT CUser::get_HasValidPeriod(VARIANT_BOOL* pfHasValidPeriod)
{
  if (!pfHasValidPeriod)
    return E_POINTER;
  ObjectLock lock(this);
  *pfHasValidPeriod = m_fHasValidPeriod ? VARIANT_TRUE : VARIANT_FALSE;
  return m_fHasValidPeriod ? S_OK : S_FALSE;
}

HRESULT CUser::get_StartDate(DATE* pStartDate)
{
  if (!pStartDate)
    return E_POINTER;
  ObjectLock lock(this);
  *pStartDate = m_fStartValid ? m_dtStart : 0.0;
  return S_OK;
}

HRESULT CUser::get_EndDate(DATE* pEndDate)
{
  if (!pEndDate)
    return E_POINTER;
  ObjectLock lock(this);
  *pEndDate = m_fEndValid ? m_dtEnd : 0.0;
  return S_OK;
}

HRESULT CUser::SetValidPeriod(DATE StartDate, DATE EndDate)
{
  // An open end (0.0) may follow any start; otherwise the end may not come first.
  if (EndDate != 0.0 && EndDate < StartDate)
    return Report(E_INVALIDARG, u"Error, the start date may not be greater then the end date.");
  // The converted values are thrown away. The conversion only tests the range, so a period that
  // CheckLayout would refuse during Save is refused at once. 0.0 passes as no date.
  DWORD seconds = 0;
  if (!DateToWire(StartDate, &seconds) || !DateToWire(EndDate, &seconds))
    return Report(E_INVALIDARG, u"Error, a date of the valid period lies outside the range of the reader's clock.");
  ObjectLock lock(this);
  if (m_fStartValid && m_fEndValid && m_dtStart == StartDate && m_dtEnd == EndDate)
    return S_FALSE;
  m_dtStart = StartDate;
  m_dtEnd = EndDate;
  m_fStartValid = m_fEndValid = true;
  // Two dates of 0.0 mean no period. That is still flagged as a change, so that Save sends
  // 0xFFFFFFFF for both ends.
  m_fHasValidPeriod = StartDate != 0.0 || EndDate != 0.0;
  m_fModified = m_fPeriodChanged = true;
  return S_OK;
}

HRESULT CUser::get_UserGroup(IUserGroup** ppintfUserGroup)
{
  if (!ppintfUserGroup)
    return E_POINTER;
  *ppintfUserGroup = nullptr;
  CComPtr<IUserDatabase> database;
  HRESULT hr = get_UserDatabase(&database);
  if (FAILED(hr))
    return Report(hr, u"Error, cannot determine this user's user database!");
  SHORT group;
  {
    ObjectLock lock(this);
    group = m_sUserGroup;
  }
  return database->FindUserGroup(group, ppintfUserGroup);
}

HRESULT CUser::put_UserGroup(IUserGroup* pintfUserGroup)
{
  if (!pintfUserGroup)
    return Report(E_INVALIDARG, u"Error, the supplied user group is an empty object.");
  LONG id = -1;
  HRESULT hr = pintfUserGroup->get_ID(&id);
  if (FAILED(hr))
    return hr;
  // Only the ID is kept, not the group object, and the range check is left to put_UserGroupID.
  return put_UserGroupID(id);
}

HRESULT CUser::get_UserGroupID(LONG* plUserGroupID)
{
  if (!plUserGroupID)
    return E_POINTER;
  ObjectLock lock(this);
  *plUserGroupID = m_sUserGroup;
  return S_OK;
}

HRESULT CUser::put_UserGroupID(LONG lUserGroupID)
{
  if (lUserGroupID < 0 || lUserGroupID > 15)
    return Report(E_INVALIDARG, u"Error, the ID is invalid (should be a value from 0 to 15)!");
  ObjectLock lock(this);
  if (lUserGroupID != m_sUserGroup) {
    m_sUserGroup = static_cast<SHORT>(lUserGroupID);
    m_fModified = true;
  }
  return S_OK;
}

HRESULT CUser::get_NumberOfPinAttemptsLeft(SHORT* psAttemptsLeft)
{
  if (!psAttemptsLeft)
    return E_POINTER;
  ObjectLock lock(this);
  *psAttemptsLeft = m_sPinAttemptsLeft;
  return S_OK;
}

// ---- the reader's record -----------------------------------------------------------------------------

HRESULT CUser::_Decode(EUserConfiguration eConfiguration, BYTE* pbBuffer, INT nLength, LONG lStart, LONG lEnd)
{
  const DWORD configuration = static_cast<DWORD>(eConfiguration);
  bool validBit = false;
  // With a null buffer the record part is skipped and only the valid period, passed separately in
  // lStart and lEnd, is taken over.
  if (pbBuffer) {
    {
      // These go back to defaults before the length is checked, so a refused buffer leaves them
      // reset while card number, PIN and name keep their values.
      ObjectLock lock(this);
      m_eLevel = ulNormalUser;
      m_eCardType = ctEMMarin;
      m_sUserGroup = -1;
    }
    CQR9Reply answer;
    // With an ID the fixed part is the head byte, five ID bytes and one byte for type and level. A
    // PIN adds two bytes and a name its length byte, so all three need 10. The name's characters
    // are checked once the length byte has been read.
    const std::size_t need = ((configuration & ucID) ? 7u : 1u) + ((configuration & ucPincode) ? 2u : 0u) +
                             ((configuration & ucName) ? 1u : 0u);
    if (nLength <= 0 || FAILED(answer.Assign(pbBuffer, static_cast<std::size_t>(nLength))) ||
        answer.DataLength() < need)
      return Report(E_INVALIDARG, u"Error, not enough bytes in buffer.");
    const BYTE* data = answer.Data();
    const std::size_t size = answer.DataLength();

    std::size_t at = 0;
    const BYTE head = data[0];
    // Bit 7 of the head byte marks a valid period and the low four bits hold the user group: 0x83
    // is group 3 with a period.
    validBit = (head & 0x80) != 0;
    SHORT group = -1;
    if (configuration & ucUserGroups)
      group = head & 0x0F;
    CComBSTR facility;
    CComBSTR number;
    ECardType type = ctEMMarin;
    EUserLevel level = ulNormalUser;
    ULONGLONG id = 0;
    if (configuration & ucID) {
      // The ID is stored low byte first, so the loop starts at the highest byte: 01 02 00 00 00 in
      // data[1] to data[5] gives 0x0201, or 513.
      for (int i = 5; i >= 1; --i)
        id = id << 8 | data[i];
      // The low half is the type and the high half the level: 0x52 is type 2, level 5.
      type = static_cast<ECardType>(data[6] & 0x0F);
      level = static_cast<EUserLevel>(data[6] >> 4);
      std::u16string f, n;
      if (FAILED(quarn::link::SplitCardID(type, static_cast<LONGLONG>(id), f, n))) {
        // A card type without a rule: the ID stands as the number.
        f.clear();
        n = quarn::platform::Utf8ToUtf16(std::to_string(id));
      }
      facility = f.c_str();
      number = n.c_str();
      // This level is recognised by card type, level and number together, as the record stores it
      // as ulProgramMaster. Fields turns it back before a save.
      if (type == ctTarvelo && level == ulProgramMaster && quarn::cardfields::IsProgrammerCardNumber(n))
        level = ulUserProgrammer;
      at = 7;
    }
    LONG pin = -1;
    SHORT tries = -1;
    if (configuration & ucPincode) {
      const BYTE b0 = data[at], b1 = data[at + 1];
      if (!(b0 == 0xFF && b1 == 0xFF)) {
        // The PIN's 14 bits lie above 2 bits of attempts left. For 0x4B 0x13, 0x4B >> 2 is 18 and
        // 0x13 << 6 is 1216, together PIN 1234, and 0x4B & 3 leaves 3 attempts. Two bytes of 0xFF
        // mean no PIN, and both values stay -1.
        pin = (b0 >> 2) | (b1 << 6);
        tries = b0 & 3;
      }
      at += 2;
    }
    bool hasName = false;
    CComBSTR name;
    if (configuration & ucName) {
      const std::size_t n = data[at];
      // The length byte comes from the record, so it is compared with the data present before the
      // name is read. The values parsed so far are still in locals, so returning here does not
      // store half a record.
      if (at + 1 + n > size)
        return Report(E_INVALIDARG, u"Error, not enough bytes in buffer.");
      const std::u16string text = quarn::platform::AnsiToUtf16(
          std::string_view(reinterpret_cast<const char*>(data + at + 1), n));
      name = text.c_str();
      hasName = true;
    }

    ObjectLock lock(this);
    m_sUserGroup = group;
    if (configuration & ucID) {
      m_eCardType = type;
      m_eLevel = level;
      m_bstrFacilityCode.Attach(facility.Detach());
      m_bstrCardNumber.Attach(number.Detach());
      m_ullCardID = id;
    }
    if (configuration & ucPincode) {
      m_lPinCode = pin;
      m_sPinAttemptsLeft = tries;
    }
    if (hasName)
      m_bstrName.Attach(name.Detach());
  }

  ObjectLock lock(this);
  if (configuration & ucValidPeriod) {
    m_dtStart = WireToDate(static_cast<DWORD>(lStart));
    m_dtEnd = WireToDate(static_cast<DWORD>(lEnd));
  } else {
    m_dtStart = m_dtEnd = 0.0;
  }
  m_fStartValid = m_fEndValid = true;
  // The head byte can announce a period even when no dates were passed, so its mark counts as well
  // as the dates.
  m_fHasValidPeriod = m_dtStart != 0.0 || m_dtEnd != 0.0 || validBit;
  // The fields now come from the reader, so Save returns S_FALSE until a setter changes something,
  // and get__ID64 hands out the stored ID without composing it.
  m_fModified = m_fCardChanged = false;
  return S_OK;
}

// Copies what a save needs under a single lock, so the checks and messages work on one consistent
// state even if another thread changes the user meanwhile. Dates not marked valid become 0.0.
CUser::RecordFields CUser::Fields()
{
  ObjectLock lock(this);
  RecordFields fields;
  fields.type = m_eCardType;
  fields.level = m_eLevel == ulUserProgrammer ? ulProgramMaster : m_eLevel;
  fields.pin = m_lPinCode;
  fields.group = m_sUserGroup;
  fields.name = m_bstrName;
  fields.facility = m_bstrFacilityCode;
  fields.number = m_bstrCardNumber;
  fields.start = m_fStartValid ? m_dtStart : 0.0;
  fields.end = m_fEndValid ? m_dtEnd : 0.0;
  fields.periodChanged = m_fPeriodChanged;
  return fields;
}

// Repeats range checks of the setters because _Init bypasses them. On success id holds the
// composed card ID that Save puts into both messages.
HRESULT CUser::CheckCard(const RecordFields& fields, LONGLONG* id)
{
  if (!fields.number.m_str)
    return Report(E_INVALIDARG, u"Error, invalid card argument.");
  if (!IsValidFacilityCode(fields.type, View(fields.facility)) || !IsValidCardNumber(fields.type, View(fields.number)))
    return E_INVALIDARG;
  if (fields.level < 0 || fields.level > kMaxLevel)
    return Report(E_INVALIDARG, u"Error, the level should be a value from 0 to 15!");
  if (!IsStorablePin(fields.pin))
    return Report(E_INVALIDARG, u"Error, the PIN code should be a value from 0 to 16383!");
  if (FAILED(ComposeCardID64(fields.type, fields.facility, fields.number, id)))
    return E_INVALIDARG;
  return S_OK;
}

HRESULT CUser::CheckLayout(const RecordFields& fields, DWORD configuration, DWORD* startSeconds, DWORD* endSeconds)
{
  *startSeconds = *endSeconds = kNoDate;
  // The length is measured after conversion to ANSI, since the record counts bytes and one
  // character may take more than one.
  if ((configuration & ucName) && quarn::platform::Utf16ToAnsi(View(fields.name)).size() > QR9_MAX_NAME_LENGTH)
    return Report(E_INVALIDARG, u"Error, the name of a user holds at most 39 characters.");
  // An unchanged period is neither converted nor sent, so an out-of-range date in it does not
  // block a save of other fields.
  const bool writePeriod = (configuration & ucValidPeriod) && fields.periodChanged;
  if (writePeriod && (!DateToWire(fields.start, startSeconds) || !DateToWire(fields.end, endSeconds)))
    return Report(E_INVALIDARG, u"Error, a date of the valid period lies outside the range of the reader's clock.");
  return S_OK;
}

// Makes the same checks as Save without sending anything or changing the user, so a bad record can
// be found before any write.
HRESULT CUser::CheckRecord(DWORD configuration)
{
  const RecordFields fields = Fields();
  LONGLONG id = 0;
  DWORD start = 0, end = 0;
  HRESULT hr = CheckCard(fields, &id);
  return FAILED(hr) ? hr : CheckLayout(fields, configuration, &start, &end);
}

HRESULT CUser::Save(VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  {
    ObjectLock lock(this);
    if (!m_fModified)
      return S_FALSE;
  }
  RecordFields fields = Fields();
  LONGLONG id = 0;
  HRESULT hr = CheckCard(fields, &id);
  if (FAILED(hr))
    return hr;
  {
    ObjectLock lock(this);
    // Stored now because get__ID64 returns this value as it is once m_fCardChanged is cleared at
    // the end.
    m_ullCardID = static_cast<ULONGLONG>(id);
  }

  CComPtr<IUserDatabase> database;
  hr = get_UserDatabase(&database);
  if (FAILED(hr))
    return Report(hr, u"Error, cannot determine this user's user database!");
  EUserConfiguration configuration{};
  hr = database->get_Configuration(&configuration);
  if (FAILED(hr))
    return hr;
  // A database without PINs has no place for one, so it becomes 0 both in the copy to be sent and
  // in the object. The name is emptied in the same way below.
  if (!(configuration & ucPincode)) {
    fields.pin = 0;
    ObjectLock lock(this);
    m_lPinCode = 0;
  }
  if (!(configuration & ucName)) {
    fields.name.Empty();
    ObjectLock lock(this);
    m_bstrName.Empty();
  }
  DWORD startSeconds = kNoDate, endSeconds = kNoDate;
  hr = CheckLayout(fields, static_cast<DWORD>(configuration), &startSeconds, &endSeconds);
  if (FAILED(hr))
    return hr;
  const ECardType type = fields.type;
  const LONG level = fields.level;
  const LONG pin = fields.pin;
  // As a byte, a group of -1 would become 255, so it goes out as 0. The same is sent when the
  // database keeps no user groups.
  const BYTE sentGroup = (!(configuration & ucUserGroups) || fields.group < 0) ? 0 : static_cast<BYTE>(fields.group);
  const std::string ansiName = quarn::platform::Utf16ToAnsi(View(fields.name));
  const bool writePeriod = (configuration & ucValidPeriod) && fields.periodChanged;

  CComPtr<IProximityReader> reader = GetReaderLink();
  const bool switchRFID = IsTrue(fDisableRFID) && reader;
  if (switchRFID)
    reader->put_EnableRFID(VARIANT_FALSE);
  // Switches RFID back on. Each return between here and the call with S_OK has to pass through it,
  // or the reader would be left with RFID off.
  auto finish = [&](HRESULT result) {
    if (switchRFID)
      reader->put_EnableRFID(VARIANT_TRUE);
    return result;
  };

  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  CQR9MessageAddUser add(id, static_cast<BYTE>(type), static_cast<BYTE>(level), pin, ansiName.c_str(),
                         static_cast<DWORD>(configuration), sentGroup);
  hr = Transact(reply, add, TRUE, atTimeoutNormal);
  // S_INPROGRESS is a success code although the reader is still busy with the record. The final
  // result comes from WaitWhileBusy, which is given the long timeout.
  if (hr == S_INPROGRESS)
    hr = GetNetworkPtr()->WaitWhileBusy(reply, atTimeoutLong);
  if (FAILED(hr))
    return finish(Report(hr, u"Error, failed to add a user to the database."));

  if (writePeriod) {
    // The period travels in its own message, which names the user by card ID, level and type, so
    // it follows the record it belongs to.
    CQR9MessageSetValidPeriod period(id, static_cast<BYTE>(level), static_cast<BYTE>(type), startSeconds, endSeconds);
    hr = Transact(reply, period, FALSE, atTimeoutNormal);
    // S_INPROGRESS passes a FAILED test, so it is checked by name and reported as E_FAIL;
    // otherwise a period still pending would count as written.
    if ((FAILED(hr) && hr != E_GENERALERROR) || hr == S_INPROGRESS)
      return finish(Report(FAILED(hr) ? hr : E_FAIL, u"Error, failed to set the valid period of a new user."));
  }
  finish(S_OK);

  bool added;
  {
    ObjectLock lock(this);
    // Has to be read before the flags are cleared below, since it tells the database whether the
    // card itself changed.
    added = m_fCardChanged;
  }
  CComPtr<IUser> self(this);
  database->_OnUserSaved(self, added ? VARIANT_TRUE : VARIANT_FALSE);
  {
    ObjectLock lock(this);
    m_fModified = m_fCardChanged = m_fPeriodChanged = false;
  }
  if (pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return hr;
}

// ---- XML -------------------------------------------------------------------------------------------

HRESULT CUser::GenerateXML(bool fSimpleFormat)
{
  CComBSTR number, facility, name;
  LONG level, type, group;
  DATE start, end;
  {
    // The values are copied first so that the lock is free while the group and the reader are
    // looked up below.
    ObjectLock lock(this);
    number = m_bstrCardNumber;
    facility = m_bstrFacilityCode;
    name = m_bstrName;
    level = m_eLevel;
    type = m_eCardType;
    group = m_sUserGroup;
    start = m_fStartValid ? m_dtStart : 0.0;
    end = m_fEndValid ? m_dtEnd : 0.0;
  }
  HRESULT hr = AddElementString(u"CardNumber", number);
  if (SUCCEEDED(hr))
    hr = AddElementString(u"FacilityCode", facility);
  if (SUCCEEDED(hr))
    hr = AddElementString(u"Name", name);
  if (SUCCEEDED(hr))
    hr = AddElementLong(u"Level", level);
  const std::u16string levelText = LoadLanguageString(text::kUserLevelBase + static_cast<UINT>(level));
  if (SUCCEEDED(hr) && !levelText.empty())
    hr = AddElementString(u"LevelT", levelText.c_str());
  if (SUCCEEDED(hr))
    hr = AddElementLong(u"CardType", type);
  const std::u16string typeText = LoadLanguageString(text::kCardTypeBase + static_cast<UINT>(type));
  // CardTypeT is only for people: ParseXML takes the type from the number in CardType. A type
  // without a text gets no such element.
  if (SUCCEEDED(hr) && !typeText.empty())
    hr = AddElementString(u"CardTypeT", typeText.c_str());
  if (SUCCEEDED(hr))
    hr = AddElementLong(u"UserGroup", group);
  if (SUCCEEDED(hr) && group != -1) {
    CComPtr<IUserGroup> userGroup;
    CComBSTR description;
    if (get_UserGroup(&userGroup) == S_OK && userGroup && SUCCEEDED(userGroup->get_Description(&description)))
      hr = AddElementString(u"UserGroupT", description);
    SetErrorInfo(0, nullptr);  // a group that cannot be told is left out, not an error
  }
  // A date of 0.0 is left out, and ParseXML takes an absent date as none, so a period with one
  // open end survives export and import.
  for (const auto& [element, date] : {std::pair{u"StartDate", start}, std::pair{u"EndDate", end}}) {
    CComBSTR text;
    if (SUCCEEDED(hr) && date != 0.0 && SUCCEEDED(DateText(date, text)))
      hr = AddElementString(element, text);
  }
  CComPtr<IProximityReader> reader = GetReaderLink();
  // The simple format leaves out the reader the user belongs to.
  if (SUCCEEDED(hr) && !fSimpleFormat && reader) {
    LONG serial = 0;
    reader->get_SerialNumber(&serial);
    hr = AddElementLong(u"Reader", serial);
    CComBSTR readerName;
    if (SUCCEEDED(hr) && SUCCEEDED(reader->get_Name(&readerName)) && readerName.Length() != 0)
      hr = AddElementString(u"ReaderT", readerName);
  }
  return hr;
}

HRESULT CUser::ParseXML()
{
  CComPtr<IXMLDOMElement> current = CurrentElement();
  if (!current)
    return E_UNEXPECTED;
  // The user's own element, or the document's main element holding it.
  CComPtr<IXMLDOMNode> element;
  CComBSTR tag;
  current->get_nodeName(&tag);
  if (View(tag) == u"User" || View(tag) == u"user") {
    element = current;
  } else if (current->selectSingleNode(CComBSTR(u"User"), &element) != S_OK &&
             current->selectSingleNode(CComBSTR(u"user"), &element) != S_OK) {
    return Report(E_FAIL, u"Error, the element holds no user.");
  }

  // These start values are the fallbacks for absent elements. A card number that stays null is
  // refused by CheckCard when the user is saved.
  LONG type = ctUnknown, level = ulNormalUser;
  CComBSTR number, facility, name, startText, endText;
  GetElementLong(u"CardType", &type, element);
  GetElementText(u"CardNumber", &number, element);
  GetElementText(u"FacilityCode", &facility, element);
  GetElementText(u"Name", &name, element);
  quarn::api::ReadImportedLevel(element, &level);  // none or no number: a normal user
  SHORT group = -1;
  // DefaultUserGroup queries the reader's parameters, so it is called here, before the lock is
  // taken.
  if (GetElementShort(u"UserGroup", &group, element) != S_OK)
    group = DefaultUserGroup(GetReaderLink());
  GetElementText(u"StartDate", &startText, element);
  GetElementText(u"EndDate", &endText, element);
  // The export never writes a PIN; a document the program opened for a restore may hold one.
  LONG pin = kNoPin;
  if (GetElementLong(u"PinCode", &pin, element) != S_OK || !IsStorablePin(pin))
    pin = kNoPin;
  DATE start = 0.0, end = 0.0;
  bool startValid = false, endValid = false;
  ParseDateText(startText, &start, &startValid);
  ParseDateText(endText, &end, &endValid);

  // With everything parsed into locals, the user is replaced in one step. Absent elements reset
  // their fields, unlike in a time scheme's ParseXML, which keeps the old values.
  ObjectLock lock(this);
  m_eCardType = static_cast<ECardType>(type);
  m_bstrCardNumber.Attach(number.Detach());
  m_bstrFacilityCode.Attach(facility.Detach());
  m_bstrName.Attach(name.Detach());
  m_eLevel = static_cast<EUserLevel>(level);
  m_lPinCode = pin;
  // All ones is also what get__ID64 gives for a card without an ID. With m_fCardChanged set below,
  // that method composes the ID from the new fields instead of returning this.
  m_ullCardID = ~0ull;
  m_sUserGroup = group;
  m_dtStart = start;
  m_fStartValid = startValid;
  m_dtEnd = end;
  m_fEndValid = endValid;
  // The valid flags are needed besides the dates: ParseDateText can leave -1.0 after a failed
  // conversion, which is not zero but is no period either.
  m_fHasValidPeriod = (startValid && start != 0.0) || (endValid && end != 0.0);
  m_fModified = m_fCardChanged = true;
  // A period read from the element is written by the next Save, so an exported database
  // comes back with its valid periods.
  m_fPeriodChanged = m_fHasValidPeriod;
  return S_OK;
}
