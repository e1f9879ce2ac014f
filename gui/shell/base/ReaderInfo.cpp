/*
 * Joins what a live reader tells with what the registry keeps for its serial number, and links
 * such records into a list. Taking a reader runs ReadIdentity, then the two-argument SetReader,
 * which drops the codes of a different reader and calls Load; changes to the codes or the in-use
 * state stay in memory until Save. The serial number ties this together: it names the registry key
 * and decides whether two records mean the same reader. A flag beside each code tells whether
 * there is one, so the number alone means nothing.
 */
#include "ReaderInfo.h"

#include "BaseTextIds.h"
#include "ReaderLogon.h"
#include "ResourceText.h"
#include "SealedValue.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "platform/secrets/Secrets.h"

#include <charconv>

namespace {

// Counted in UTF-16 units: a reader name of 30 units is cut to its first 24.
constexpr size_t kMaxReaderNameChars = 24;

std::u16string ReaderKey(LONG serialNumber)
{
  return quarn::settings::KeyPath(quarn::settings::kReadersKey,
                                  quarn::platform::Utf8ToUtf16(std::to_string(serialNumber)));
}

// A stored code: the sealed decimal text; false when it is absent or does not unseal.
bool ReadCode(CRegistry& key, LPCWSTR value, LONG& code)
{
  auto text = ReadSealedValue(key, value);
  if (!text)
    return false;
  // The whole text must be one number in the range of LONG: "1234" is taken, while "12x", an empty
  // text or an overflowing number is refused and leaves code as it was.
  LONG value32 = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value32);
  const bool sound = error == std::errc() && end == text->data() + text->size() && !text->empty();
  quarn::platform::WipeSecret(text->data(), text->size());
  if (sound)
    code = value32;
  return sound;
}

bool WriteCode(CRegistry& key, LPCWSTR value, bool stored, LONG code)
{
  // No code means no value in the key, so a value already absent counts as saved.
  if (!stored) {
    const LONG rc = key.DeleteValue(value);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
  }
  std::string text = std::to_string(code);
  const bool saved = WriteSealedValue(key, value, text);
  quarn::platform::WipeSecret(text.data(), text.size());
  return saved;
}

}  // namespace

CReaderInfo::CReaderInfo()
{
  m_versions.fill(-1);
  SetDefaultName();
}

CReaderInfo::CReaderInfo(IProximityReader* reader, LONG tag) : CReaderInfo()
{
  m_tag = tag;
  SetReader(reader);
}

CReaderInfo::CReaderInfo(const CReaderInfo& other) : CReaderInfo()
{
  CopyFrom(other, true);
}

CReaderInfo::~CReaderInfo()
{
  // The list is freed iteratively, so a long list cannot exhaust the stack.
  std::unique_ptr<CReaderInfo> next = std::move(m_next);
  // Each step takes the successor out before its old owner is deleted, so the destructors run here
  // find an empty m_next.
  while (next)
    next = std::move(next->m_next);
}

void CReaderInfo::SetDefaultName()
{
  m_name = NameOf(Identity{m_networkAddress, {}, -1});
}

std::u16string CReaderInfo::NameOf(const Identity& identity)
{
  if (!identity.name.empty())
    return identity.name;
  LPCWSTR text = FormatResourceString(quarn::shell::text::kNoReaderName, static_cast<int>(identity.networkAddress));
  return text ? std::u16string(text).substr(0, kMaxReaderNameChars) : std::u16string();
}

void CReaderInfo::SetReader(IProximityReader* reader)
{
  SetReader(reader, ReadIdentity(reader));
}

CReaderInfo::Identity CReaderInfo::ReadIdentity(IProximityReader* reader)
{
  Identity identity;
  if (!reader)
    return identity;
  reader->get_NetworkAddress(&identity.networkAddress);
  CComBSTR name;
  if (SUCCEEDED(reader->get_Name(&name)) && name.Length() > 0)
    identity.name = std::u16string(name.m_str, name.Length()).substr(0, kMaxReaderNameChars);
  identity.serialNumber = GetReaderSerialNumber(reader);
  return identity;
}

void CReaderInfo::SetReader(IProximityReader* reader, const Identity& identity)
{
  m_networkAddress = 0;
  // This must compare before m_reader is replaced; the cached bypass answer holds only for the
  // same reader object.
  if (!m_reader.IsEqualObject(reader))
    m_bypassOptions = -1;
  SetDefaultName();
  m_reader = reader;
  if (!reader)
    return;
  m_networkAddress = identity.networkAddress;
  m_name = NameOf(identity);
  if (identity.serialNumber != m_serialNumber) {
    // Another reader: nothing of the previous one's record is its own. What its stored record
    // holds comes with Load; without one (or without a serial number) nothing is known.
    ClearPassword(llInstaller);
    ClearPassword(llUser);
    m_inUse = -1;
  }
  m_serialNumber = identity.serialNumber;
  Load(m_serialNumber);
}

bool CReaderInfo::Refresh()
{
  if (!m_reader)
    return false;
  CComPtr<IProximityReader> reader = m_reader;
  SetReader(reader);
  return true;
}

bool CReaderInfo::Load(LONG serialNumber)
{
  // A reader whose serial number could not be read has no record of its own: one shared key
  // would hand its codes to every other reader not identified yet.
  if (serialNumber < 0)
    return false;
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, ReaderKey(serialNumber).c_str()) != ERROR_SUCCESS)
    return false;
  // From here the stored record replaces both codes in memory, so a code set but not saved is
  // lost; a key that cannot be opened leaves them alone.
  m_hasInstallerCode = ReadCode(key, u"InstallerPW", m_installerCode);
  m_hasUserCode = ReadCode(key, u"UserPW", m_userCode);
  DWORD inUse = 0;
  // A stored 1 gives 1, a stored 0 or 7 gives 0, and a missing value gives -1, which Save does not
  // write back.
  m_inUse = key.QueryDWORD(u"InUse", inUse) == ERROR_SUCCESS ? (inUse == 1 ? 1 : 0) : -1;
  return true;
}

bool CReaderInfo::Save()
{
  if (m_serialNumber < 0)
    return false;
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, ReaderKey(m_serialNumber).c_str(),
               CRegistry::OpenCreate | CRegistry::OpenSharedKey) != ERROR_SUCCESS)
    return false;
  bool saved = WriteCode(key, u"InstallerPW", m_hasInstallerCode, m_installerCode);
  // The call stands before "&& saved" so that this value is still written after the earlier one
  // failed.
  saved = WriteCode(key, u"UserPW", m_hasUserCode, m_userCode) && saved;
  if (m_inUse != -1)
    saved = key.SetDWORD(u"InUse", m_inUse == 1 ? 1 : 0) == ERROR_SUCCESS && saved;
  saved = key.SetString(u"", m_name.c_str()) == ERROR_SUCCESS && saved;
  return saved;
}

void CReaderInfo::CopyFrom(const CReaderInfo& other, bool list)
{
  if (&other == this)
    return;
  m_hasInstallerCode = other.m_hasInstallerCode;
  m_installerCode = other.m_installerCode;
  m_hasUserCode = other.m_hasUserCode;
  m_userCode = other.m_userCode;
  m_networkAddress = other.m_networkAddress;
  m_locateState = other.m_locateState;
  m_name = other.m_name;
  m_tag = other.m_tag;
  m_stateFlags = other.m_stateFlags;
  m_serialNumber = other.m_serialNumber;
  m_inUse = other.m_inUse;
  m_softwareMode = other.m_softwareMode;
  m_reader = other.m_reader;
  m_softwareConfiguration = other.m_softwareConfiguration;
  m_bypassOptions = other.m_bypassOptions;
  // With list set, other must not stand in this record's own list, as this reset would delete it
  // before the loop reads its followers.
  m_next.reset();
  if (!list)
    return;
  CReaderInfo* last = this;
  // The copy grows at its tail, with list off for each record, so a long list needs no recursion.
  for (const CReaderInfo* source = other.m_next.get(); source; source = source->m_next.get()) {
    last->m_next = std::make_unique<CReaderInfo>();
    last = last->m_next.get();
    last->CopyFrom(*source, false);
  }
}

bool CReaderInfo::GetPassword(LONG level, LONG& code) const
{
  if (level == llInstaller && m_hasInstallerCode) {
    code = m_installerCode;
    return true;
  }
  if (level == llUser && m_hasUserCode) {
    code = m_userCode;
    return true;
  }
  return false;
}

void CReaderInfo::SetPassword(LONG level, LONG code)
{
  if (level == llInstaller) {
    m_hasInstallerCode = true;
    m_installerCode = code;
  } else if (level == llUser) {
    m_hasUserCode = true;
    m_userCode = code;
  }
}

void CReaderInfo::ClearPassword(LONG level)
{
  // Only memory is changed; the stored code goes with the next Save.
  if (level == llInstaller) {
    m_hasInstallerCode = false;
    m_installerCode = 0;
  } else {
    m_hasUserCode = false;
    m_userCode = 0;
  }
}

bool CReaderInfo::HasBypassOptions()
{
  if (!m_reader)
    return false;
  // A reader that does not tell is kept as 0 and not asked again until SetReader brings another
  // reader object.
  if (m_bypassOptions < 0)
    SetBypassOptions(ReadBypassOptions(m_reader));
  return m_bypassOptions == 1;
}

bool CReaderInfo::ReadBypassOptions(IProximityReader* reader)
{
  CComVariant value;
  // The conversion accepts other variant types, and only bit 0 counts: 3 gives true, 2 gives
  // false.
  return reader && SUCCEEDED(reader->GetProperty(CComBSTR(u"BypassOptions"), &value)) &&
         SUCCEEDED(value.ChangeType(VT_I4)) && (value.lVal & 1);
}

bool CReaderInfo::Append(std::unique_ptr<CReaderInfo> record)
{
  if (!record)
    return false;
  CReaderInfo* last = this;
  // The walk starts at this record, so its own serial number also bars a duplicate; a refused
  // record is deleted with the argument.
  for (CReaderInfo* r = this; r; r = r->m_next.get()) {
    if (r->IsSameReader(record.get()))
      return false;
    last = r;
  }
  last->m_next = std::move(record);
  return true;
}

std::unique_ptr<CReaderInfo> CReaderInfo::DetachNext()
{
  return std::move(m_next);
}

void CReaderInfo::RemoveNext()
{
  // The successor is moved out before removed goes out of scope; otherwise its destructor would
  // delete the rest of the list.
  if (std::unique_ptr<CReaderInfo> removed = std::move(m_next))
    m_next = std::move(removed->m_next);
}

int CReaderInfo::Count() const
{
  int count = 0;
  for (const CReaderInfo* r = m_next.get(); r; r = r->m_next.get())
    ++count;
  return count;
}

bool CReaderInfo::IsSameReader(const CReaderInfo* other) const
{
  // Unknown serial numbers compare equal too, so Append refuses a second record with -1.
  return other && other->m_serialNumber == m_serialNumber;
}

LONG CReaderInfo::GetVersion(int type) const
{
  return type >= 0 && type < static_cast<int>(m_versions.size()) ? m_versions[static_cast<size_t>(type)] : -1;
}

void CReaderInfo::SetVersion(int type, LONG version)
{
  // The mask keeps a known version within 0 to 255 and so apart from -1: 0x0312 is kept as 0x12.
  if (type >= 0 && type < static_cast<int>(m_versions.size()))
    m_versions[static_cast<size_t>(type)] = version < 0 ? -1 : version & 0xFF;
}
