// Registrar scripts (.rgs): a tree of keys and values applied to or removed from the
// registry store.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {guid} = s 'Thing Class'
//       {
//         InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' }
//         ProgID = s 'Quarn.Thing.1'
//       }
//     }
//   }
//
// Values: s 'text' (REG_SZ), e 'text' (REG_EXPAND_SZ), d 'number' or d number (REG_DWORD,
// decimal or 0x hex), b 'hex' (REG_BINARY). `key = value` sets the key's default value;
// `val name = value` a named value. NoRemove keeps a key at removal (its subkeys are still
// processed); ForceRemove deletes a key with its whole tree before it is written; Delete
// removes a key when registering. %NAME% is replaced from the replacement map (%% is a
// literal %); an unknown name is an error. Keys nest at most 64 deep. Roots: HKCR, HKCU, HKLM (and their long names).
// At removal, a key is deleted only when the script created all of it: keys left with
// other content (values or subkeys not from the script) stay.
#pragma once

#include "ComErrors.h"

#include <map>
#include <string>
#include <string_view>

class CRegObject {
public:
  HRESULT AddReplacement(std::u16string_view name, std::u16string_view value);
  HRESULT ClearReplacements();

  // DISP_E_EXCEPTION for a malformed script (nothing written), else the registry result.
  HRESULT StringRegister(std::u16string_view script);
  HRESULT StringUnregister(std::u16string_view script);
  // Reads the script from a file (UTF-8).
  HRESULT FileRegister(const std::string& path);
  HRESULT FileUnregister(const std::string& path);

  // Text of the last parse error (line and reason).
  const std::u16string& LastError() const { return m_lastError; }

private:
  HRESULT Run(std::u16string_view script, bool doRegister);
  HRESULT FileRun(const std::string& path, bool doRegister);
  std::map<std::u16string, std::u16string, std::less<>> m_replacements;
  std::u16string m_lastError;
};
