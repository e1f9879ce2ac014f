/*
 * Holds one user group's fields and moves them between the reader's binary records, the reader
 * itself and XML. _Initialize or _Decode fills an object, the setters change it and raise
 * m_fDirty, and Save sends the whole record in one message, takes over an ID the reader assigned
 * and then informs the user database. Calls to the reader, the database and the XML layer work on
 * copies of the fields, made under the lock. The time scheme and the members are looked up on
 * request and not held here.
 */
#include "UserGroup.h"

#include "ApiTiming.h"
#include "CheckUserGroupSupport.h"
#include "Collection.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "TimeBlock.h"
#include "TimeScheme.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"

#include <algorithm>
#include <string>

namespace {

using quarn::api::kDefaultTries;

constexpr BYTE kNewGroupID = 0xFF;
// Answers: [address][0xFB][n][command][result][data...][checksum]. A group's record:
// [ID][flags][time scheme ID][code: u32][description: 21 bytes].
constexpr std::size_t kGroupData = CQR9Reply::kDataIndex;
// With the layout above, data starts at index 5, so the code takes bytes 8 to 11 and the
// description starts at 12.
constexpr std::size_t kGroupCode = kGroupData + 3;
constexpr std::size_t kGroupDescription = kGroupData + 7;
constexpr std::size_t kGroupDescriptionEnd = kGroupDescription + QR9_DESCRIPTION_FIELD;
const char16_t kInvalidTimeScheme[] = u"Error, invalid time scheme ID (valid values range 0 - 15)!";

}  // namespace

CUserGroup::CUserGroup() : m_bstrDescription(u"") {}

CUserGroup::~CUserGroup()
{
  m_bstrDescription.Empty();
}

HRESULT CUserGroup::get_UserDatabase(IUserDatabase** ppintfUserDatabase)
{
  if (!ppintfUserDatabase)
    return E_POINTER;
  *ppintfUserDatabase = nullptr;
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return E_UNEXPECTED;
  return reader->get_UserDatabase(ppintfUserDatabase);
}

// The text is copied before the lock is taken, so a failed allocation leaves the object as it was.
HRESULT CUserGroup::_Initialize(LONG ID, EUserGroupFlags Flags, LONG TimeSchemeID, BSTR Description)
{
  CComBSTR description(Description ? Description : u"");
  if (!description)
    return E_OUTOFMEMORY;
  ObjectLock lock(this);
  m_lID = ID;
  m_eFlags = Flags;
  m_lTimeSchemeID = TimeSchemeID;
  m_bstrDescription.Attach(description.Detach());
  // Without an ID the group is not yet on the reader, so the first Save must write it; with an ID
  // such as 3 it counts as stored and Save does nothing until a change.
  m_fDirty = ID == -1;
  return S_OK;
}

// Parses the frame into locals and stores them under one lock, so a failure changes nothing and
// other threads see no half-filled record. S_FALSE stands for a null buffer or one below 9 bytes
// (five of header, three of data, the checksum); it is a success code, so a SUCCEEDED test does
// not detect it.
HRESULT CUserGroup::_Decode(BYTE* pbBuffer, INT nLength)
{
  // The answer frame with its checksum: ID, flags and time scheme at least.
  if (!pbBuffer || nLength < static_cast<INT>(kGroupData + 4))
    return S_FALSE;
  // Only the data bytes are read (never the checksum or beyond): a short record carries no
  // code and no text.
  const std::size_t dataEnd = static_cast<std::size_t>(nLength) - 1;
  // Little-endian: the bytes 01 02 00 00 give 0x0201, or 513. With fewer than four code bytes it
  // stays 0.
  DWORD code = 0;
  if (dataEnd >= kGroupCode + 4)
    code = static_cast<DWORD>(pbBuffer[kGroupCode]) | static_cast<DWORD>(pbBuffer[kGroupCode + 1]) << 8 |
           static_cast<DWORD>(pbBuffer[kGroupCode + 2]) << 16 | static_cast<DWORD>(pbBuffer[kGroupCode + 3]) << 24;
  std::string text;
  // The text ends at a zero byte, at the field's end or before the checksum, whichever comes
  // first, so a description that fills its field needs no terminator.
  for (std::size_t i = kGroupDescription; i < std::min(dataEnd, kGroupDescriptionEnd) && pbBuffer[i] != 0; ++i)
    text.push_back(static_cast<char>(pbBuffer[i]));
  CComBSTR description(quarn::platform::AnsiToUtf16(text).c_str());
  if (!description)
    return E_OUTOFMEMORY;
  ObjectLock lock(this);
  m_lID = pbBuffer[kGroupData];
  m_eFlags = static_cast<EUserGroupFlags>(pbBuffer[kGroupData + 1]);
  m_lTimeSchemeID = pbBuffer[kGroupData + 2];
  m_code.Load(code);
  m_bstrDescription.Attach(description.Detach());
  return S_OK;
}

HRESULT CUserGroup::get_ID(LONG* plID)
{
  if (!plID)
    return E_POINTER;
  ObjectLock lock(this);
  *plID = m_lID;
  return S_OK;
}

HRESULT CUserGroup::get_Description(BSTR* pbstrDescription)
{
  if (!pbstrDescription)
    return E_POINTER;
  ObjectLock lock(this);
  return m_bstrDescription.CopyTo(pbstrDescription);
}

HRESULT CUserGroup::put_Description(BSTR bstrDescription)
{
  // SysStringLen gives 0 for null, so null passes here and is stored as an empty string below.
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

HRESULT CUserGroup::get_Flags(EUserGroupFlags* peFlags)
{
  if (!peFlags)
    return E_POINTER;
  ObjectLock lock(this);
  *peFlags = m_eFlags;
  return S_OK;
}

HRESULT CUserGroup::put_Flags(EUserGroupFlags eFlags)
{
  ObjectLock lock(this);
  m_eFlags = eFlags;
  // Raised even when the value is the same as before, so the next Save writes the record anyway.
  m_fDirty = true;
  return S_OK;
}

HRESULT CUserGroup::get_TimeSchemeID(LONG* plTimeSchemeID)
{
  if (!plTimeSchemeID)
    return E_POINTER;
  ObjectLock lock(this);
  *plTimeSchemeID = m_lTimeSchemeID;
  return S_OK;
}

HRESULT CUserGroup::put_TimeSchemeID(LONG lTimeSchemeID)
{
  // The cast turns negative IDs into large numbers, so one comparison covers both ends: -1 becomes
  // 4294967295 and is refused.
  if (static_cast<ULONG>(lTimeSchemeID) > 15)
    return Report(E_INVALIDARG, kInvalidTimeScheme);
  ObjectLock lock(this);
  m_lTimeSchemeID = lTimeSchemeID;
  m_fDirty = true;
  return S_OK;
}

HRESULT CUserGroup::get_TimeScheme(ITimeScheme** ppintfTimeScheme)
{
  if (!ppintfTimeScheme)
    return E_POINTER;
  *ppintfTimeScheme = nullptr;
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return E_UNEXPECTED;
  LONG id;
  {
    ObjectLock lock(this);
    id = m_lTimeSchemeID;
  }
  return reader->FindTimeScheme(id, ppintfTimeScheme);
}

HRESULT CUserGroup::put_TimeScheme(ITimeScheme* pintfTimeScheme)
{
  if (!pintfTimeScheme)
    return E_INVALIDARG;
  LONG id = -1;
  // A scheme that cannot tell its ID is passed on as -1, which put_TimeSchemeID refuses; the group
  // then keeps its current scheme.
  if (FAILED(pintfTimeScheme->get_ID(&id)))
    id = -1;
  return put_TimeSchemeID(id);
}

// Filters the database's users by group ID into a new collection. Unless the database reports its
// users as collected, they are collected first, so the call can include that whole read. The
// result is handed over at the very end; on a failure the caller gets null, not a partial list.
HRESULT CUserGroup::get_Users(ICollection** ppintfUsers)
{
  if (!ppintfUsers)
    return E_POINTER;
  *ppintfUsers = nullptr;
  CComPtr<IUserDatabase> database;
  if (FAILED(get_UserDatabase(&database)) || !database)
    return E_FAIL;
  ECollectingStatus status = csNotCollected;
  HRESULT hr = database->get_IsCollectingUsers(&status);
  if (FAILED(hr) || status != csCollected) {
    hr = database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_TRUE, nullptr);
    if (FAILED(hr))
      return hr;
  }
  CComPtr<ICollection> users;
  hr = database->get_Users(&users);
  if (FAILED(hr))
    return hr;
  if (!users)
    return E_FAIL;
  CComPtr<ICollection> members;
  hr = NewCollection(members);
  if (FAILED(hr))
    return hr;
  LONG id;
  {
    ObjectLock lock(this);
    id = m_lID;
  }
  CComVariant item;
  for (HRESULT walk = users->get_FirstItem(&item); walk == S_OK; walk = users->get_NextItem(&item)) {
    CComPtr<IUser> user;
    // punkVal and pdispVal share storage in the variant, and IDispatch derives from IUnknown, so
    // one query serves both types. Items that are no users are skipped.
    if ((item.vt != VT_DISPATCH && item.vt != VT_UNKNOWN) || !item.punkVal ||
        FAILED(item.punkVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&user))))
      continue;
    LONG group = -1;
    if (SUCCEEDED(user->get_UserGroupID(&group)) && group == id)
      members->Add(CComVariant(static_cast<IDispatch*>(user.p)));
  }
  *ppintfUsers = members.Detach();
  return S_OK;
}

// Returns S_FALSE when no change is pending. Otherwise S_OK tells that the reader took the record,
// while *pfSucceeded becomes VARIANT_TRUE only when the database accepted the notification too.
// m_fDirty is cleared only after a successful exchange, so a failed Save can be repeated.
HRESULT CUserGroup::Save(VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  {
    ObjectLock lock(this);
    if (!m_fDirty)
      return S_FALSE;
  }
  CComPtr<IProximityReader> reader = GetReaderLink();
  HRESULT hr = CheckUserGroupSupport(reader, IID_IUserGroup, CLSID_UserGroup);
  if (FAILED(hr))
    return hr;
  BYTE idByte;
  BYTE flags;
  BYTE timeScheme;
  DWORD code;
  std::string description;
  {
    // One lock for all fields keeps the message from mixing values from before and after a
    // concurrent change.
    ObjectLock lock(this);
    idByte = m_lID == -1 ? kNewGroupID : static_cast<BYTE>(m_lID);
    flags = static_cast<BYTE>(m_eFlags);
    timeScheme = static_cast<BYTE>(m_lTimeSchemeID);
    code = m_code.ForWrite();
    description = quarn::platform::Utf16ToAnsi(
        std::u16string_view(m_bstrDescription.m_str ? m_bstrDescription.m_str : u"", m_bstrDescription.Length()));
  }
  CQR9MessageCreateUserGroup message(idByte, flags, timeScheme, code, description.c_str());
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  if (FAILED(hr)) {
    const char16_t* why = u"Error, failed to add the usergroup to the database.";
    if (hr == E_GENERALERROR)
      why = u"Error, invalid group ID.";
    else if (hr == E_GENERALERROR2)
      why = u"Error, already 16 usergroups defined.";
    else if (hr == E_GENERALERROR3)
      why = u"Error, invalid time scheme ID.";
    return Report(hr, why);  // the change stays pending
  }
  // Only a new group takes its ID from the answer, and only when a data byte stands before the
  // checksum (a length of at least 7). An existing group keeps the ID it sent.
  if (idByte == kNewGroupID && length >= static_cast<LONG>(kGroupData + 2)) {
    ObjectLock lock(this);
    m_lID = reply[kGroupData];
  }
  if (reader) {
    CComPtr<IUserDatabase> database;
    if (SUCCEEDED(reader->get_UserDatabase(&database)) && database) {
      // Holds a reference during the call, so a release elsewhere cannot destroy the group
      // meanwhile.
      CComPtr<IUserGroup> self(this);
      if (SUCCEEDED(database->_OnUserGroupSaved(self)) && pfSucceeded)
        *pfSucceeded = VARIANT_TRUE;
    }
  }
  ObjectLock lock(this);
  m_fDirty = false;
  return S_OK;
}

HRESULT CUserGroup::_ValidateCode(LONG lCode)
{
  ObjectLock lock(this);
  return m_code.Validate(lCode);
}

// A refused entry code leaves both the code and m_fDirty untouched. A new code reaches the reader
// with the next Save.
HRESULT CUserGroup::_SetCode(LONG lEntryCode, LONG lCode)
{
  if (!CScheduleCode::Admits(lEntryCode))
    return E_INVALIDARG;
  ObjectLock lock(this);
  m_code.Set(lCode);
  m_fDirty = true;
  return S_OK;
}

// The code is left out of the XML, so ParseXML cannot restore it. The first element that fails
// ends the output.
HRESULT CUserGroup::GenerateXML(bool /*fSimpleFormat*/)
{
  LONG id, flags, timeScheme;
  CComBSTR description;
  {
    ObjectLock lock(this);
    id = m_lID;
    flags = m_eFlags;
    timeScheme = m_lTimeSchemeID;
    description = m_bstrDescription;
  }
  HRESULT hr = AddElementLong(u"ID", id);
  if (SUCCEEDED(hr))
    hr = AddElementString(u"Description", description.m_str ? description.m_str : u"");
  if (SUCCEEDED(hr))
    hr = AddElementLong(u"Flags", flags);
  if (SUCCEEDED(hr))
    hr = AddElementLong(u"TimeSchemeID", timeScheme);
  return hr;
}

// Overwrites just the fields whose element was found and converted: a document with only Flags
// leaves the ID, description and time scheme alone. The ID decides what Save does next: 3 writes
// group 3, -1 asks the reader for a new one.
HRESULT CUserGroup::ParseXML()
{
  CComPtr<IXMLDOMNode> element = FindObjectElement(CurrentElement(), u"UserGroup");
  if (!element)
    return E_UNEXPECTED;
  LONG id = 0, flags = 0, timeScheme = 0;
  const bool hasID = GetElementLong(u"ID", &id, element) == S_OK;
  CComBSTR description;
  const bool hasDescription = GetElementText(u"Description", &description, element) == S_OK;
  const bool hasFlags = GetElementLong(u"Flags", &flags, element) == S_OK;
  const bool hasTimeScheme = GetElementLong(u"TimeSchemeID", &timeScheme, element) == S_OK;
  ObjectLock lock(this);
  if (hasID)
    m_lID = id;
  if (hasDescription)
    m_bstrDescription.Attach(description.Detach());
  if (hasFlags)
    m_eFlags = static_cast<EUserGroupFlags>(flags);
  if (hasTimeScheme)
    m_lTimeSchemeID = timeScheme;
  m_fDirty = true;
  return S_OK;
}
