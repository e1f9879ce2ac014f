// The named values that the pages of one wizard share. A call may name a key under
// HKEY_LOCAL_MACHINE: reads then fall back to that key and writes go through to it, so the
// value outlasts the run. Reader lists stay in the store only (never in the registry) and
// are held by shared ownership: a page that reads one keeps it alive as long as it needs.
#pragma once

#include "platform/com/ComVariant.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

class CReaderInfo;

class CWizardValueStore {
public:
  using ReaderList = std::shared_ptr<CReaderInfo>;

  CWizardValueStore() = default;
  CWizardValueStore(const CWizardValueStore&) = delete;
  CWizardValueStore& operator=(const CWizardValueStore&) = delete;

  // In the store, or (with a key) present in the registry as a string or a DWORD.
  bool HasValue(std::u16string_view name, const char16_t* key = nullptr) const;
  // A copy of the store's value; else, with a key, the registry's (a string as VT_BSTR,
  // a DWORD as VT_I4), read afresh on each call; else VT_EMPTY.
  CComVariant GetValue(std::u16string_view name, const char16_t* key = nullptr) const;
  // Stores a copy; with a key also writes it there (VT_BSTR as a string, VT_BOOL as the
  // DWORD 1 or 0, anything else as the DWORD of its 32-bit integer). A failed registry
  // write is ignored: the store keeps the value for this run.
  void SetValue(std::u16string_view name, const VARIANT& value, const char16_t* key = nullptr);

  // The reader list stored under the name (null when none; a plain value reads as none).
  ReaderList GetReaderList(std::u16string_view name) const;
  // Stores the list (null clears it). With keep set and a non-empty list (or a non-zero
  // value) already under the name, leaves it and returns false.
  bool SetReaderList(std::u16string_view name, ReaderList list, bool keep = false);

private:
  struct Entry {
    CComVariant value;
    ReaderList readers;
  };
  std::map<std::u16string, Entry, std::less<>> m_values;
};
