// The program's record of a reader: its cached facts and the access codes the program
// keeps for it, stored in HKLM Software\Tarvelo\Quarn\Readers\<serial number>:
//   (default)      REG_SZ     the reader's name
//   "InstallerPW"  REG_BINARY the installer code as decimal text, sealed under the machine
//                             key; absent when none is stored
//   "UserPW"       REG_BINARY the user code likewise
//   "InUse"        REG_DWORD  1 in use, else 0; written only when known
// A code that cannot be unsealed (another machine key, damaged data) counts as not stored.
// Records form a singly linked list; each record owns the records after it.
#pragma once

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <array>
#include <memory>
#include <string>

class CReaderInfo {
public:
  CReaderInfo();
  CReaderInfo(IProximityReader* reader, LONG tag);
  // A copy of the record and the records after it; the versions start unknown.
  CReaderInfo(const CReaderInfo& other);
  CReaderInfo& operator=(const CReaderInfo&) = delete;
  virtual ~CReaderInfo();

  // Takes the reader (may be null) and reads its address, name and serial number, then the
  // stored record of that serial number.
  void SetReader(IProximityReader* reader);
  // SetReader in two steps, so that the reader commands can run on a worker: ReadIdentity
  // asks the reader (any thread; it touches no record), SetReader with the identity takes
  // it over and reads the stored record (the record's thread).
  struct Identity {
    SHORT networkAddress = 0;
    std::u16string name;  // empty: the default name
    LONG serialNumber = -1;
  };
  static Identity ReadIdentity(IProximityReader* reader);
  // The name a reader of the identity is shown by: its own, else the default name of its
  // address. Any thread.
  static std::u16string NameOf(const Identity& identity);
  void SetReader(IProximityReader* reader, const Identity& identity);
  // SetReader with the record's own reader; false without one.
  bool Refresh();
  // Reads the stored record; false when there is none (also for an unknown serial number).
  bool Load(LONG serialNumber);
  // Writes the record; false when the store or the sealing refuses, or the serial number is
  // unknown.
  bool Save();
  // Copies every field but the versions and the list; with list, the records after other
  // are copied too.
  void CopyFrom(const CReaderInfo& other, bool list);

  // The stored code of a logon level (2 installer, 1 user); false when none is stored.
  bool GetPassword(LONG level, LONG& code) const;
  void SetPassword(LONG level, LONG code);
  void ClearPassword(LONG level);
  // Whether the reader lets a new access code be set without the old one (bit 0 of its
  // "BypassOptions"). Asked once per reader and kept; false without a reader or when the
  // reader does not tell.
  bool HasBypassOptions();
  // HasBypassOptions in two steps, for a worker: whether the record knows the answer already,
  // ReadBypassOptions asks the reader (any thread; it touches no record), SetBypassOptions
  // keeps the answer.
  bool KnowsBypassOptions() const { return !m_reader || m_bypassOptions >= 0; }
  static bool ReadBypassOptions(IProximityReader* reader);
  void SetBypassOptions(bool bypass) { m_bypassOptions = bypass ? 1 : 0; }

  // Links record at the end of the list; false (not linked) when the list has a record of
  // the same serial number.
  bool Append(std::unique_ptr<CReaderInfo> record);
  // Unlinks the records after this one and hands them over.
  std::unique_ptr<CReaderInfo> DetachNext();
  // Deletes the record after this one; the records after it stay in the list.
  void RemoveNext();
  int Count() const;  // records after this one
  CReaderInfo* GetNext() const { return m_next.get(); }
  bool IsSameReader(const CReaderInfo* other) const;

  IProximityReader* GetReader() const { return m_reader; }
  LONG GetSerialNumber() const { return m_serialNumber; }
  SHORT GetNetworkAddress() const { return m_networkAddress; }
  const std::u16string& GetName() const { return m_name; }
  LONG GetTag() const { return m_tag; }
  void SetTag(LONG tag) { m_tag = tag; }
  // A wizard's state of the reader (kStateUploaded); 0 at first.
  static constexpr DWORD kStateUploaded = 0x1;  // a firmware upload stage ended without failure
  DWORD GetStateFlags() const { return m_stateFlags; }
  void SetStateFlags(DWORD flags) { m_stateFlags = flags; }
  LONG GetInUse() const { return m_inUse; }
  void SetInUse(LONG inUse) { m_inUse = inUse; }
  ESoftwareMode GetSoftwareMode() const { return m_softwareMode; }
  void SetSoftwareMode(ESoftwareMode mode) { m_softwareMode = mode; }
  LONG GetLocateState() const { return m_locateState; }
  void SetLocateState(LONG state) { m_locateState = state; }
  LONG GetSoftwareConfiguration() const { return m_softwareConfiguration; }
  void SetSoftwareConfiguration(LONG configuration) { m_softwareConfiguration = configuration; }
  // The low byte of the reader's version of a type (EVersionType); -1 while unknown (also
  // after a negative version was set).
  LONG GetVersion(int type) const;
  void SetVersion(int type, LONG version);

private:
  void SetDefaultName();

  bool m_hasInstallerCode = false;
  LONG m_installerCode = 0;
  bool m_hasUserCode = false;
  LONG m_userCode = 0;
  SHORT m_networkAddress = 0;
  LONG m_locateState = -1;
  std::u16string m_name;
  LONG m_tag = 0;
  DWORD m_stateFlags = 0;
  LONG m_serialNumber = 0;
  std::unique_ptr<CReaderInfo> m_next;
  LONG m_inUse = -1;
  ESoftwareMode m_softwareMode = smUnknown;
  CComPtr<IProximityReader> m_reader;
  LONG m_softwareConfiguration = 255;
  LONG m_bypassOptions = -1;  // -1 not asked yet, else 0 or 1
  std::array<LONG, 8> m_versions;
};
