// The change-detection code a time scheme or a user group carries on the reader.
//
// A client stamps the object with _SetCode (guarded by QUARN_SCHEDULE_ENTRY_CODE) and later
// checks with _ValidateCode that the reader still holds the code it read; a save writes the
// code only while it is known valid, and 0 (no code) otherwise. The owner holds its own lock
// around every call.
#pragma once

#include "platform/base/Time.h"
#include "platform/base/Types.h"

// The guard of _SetCode of time schemes and user groups, and the code of a scheme or group
// that carries none; the same number in the program and the API.
constexpr LONG QUARN_SCHEDULE_ENTRY_CODE = 0x51A7C0DE;

// The "Code" stamps that the program's registration gives its default time schemes 0, 1 and
// 2; the same numbers in the program and the API.
inline constexpr DWORD QUARN_DEFAULT_TIME_SCHEME_CODES[3] = {0x51A70C00, 0x51A70C01, 0x51A70C02};

class CScheduleCode {
public:
  // False (after a pause that slows guessing) when `entryCode` is not the guard.
  static bool Admits(LONG entryCode)
  {
    if (entryCode == QUARN_SCHEDULE_ENTRY_CODE)
      return true;
    Sleep(kRefusedPauseMs);
    return false;
  }

  // The code read from the reader; 0 there means none.
  void Load(DWORD code) { m_dwCode = code != 0 ? code : static_cast<DWORD>(QUARN_SCHEDULE_ENTRY_CODE); }

  // The client's stamp, valid from now on.
  void Set(LONG code)
  {
    m_dwCode = static_cast<DWORD>(code);
    m_fValid = true;
  }

  // S_OK when `code` matches the code held (a held 0 leaves the validity as it was).
  HRESULT Validate(LONG code)
  {
    if (m_dwCode != 0)
      m_fValid = m_dwCode == static_cast<DWORD>(code);
    return m_fValid ? S_OK : S_FALSE;
  }

  bool IsValid() const { return m_fValid; }
  // The code a save writes: the held code while valid, else 0.
  DWORD ForWrite() const { return m_fValid ? m_dwCode : 0; }

private:
  static constexpr DWORD kRefusedPauseMs = 200;

  DWORD m_dwCode = static_cast<DWORD>(QUARN_SCHEDULE_ENTRY_CODE);
  bool m_fValid = false;
};
