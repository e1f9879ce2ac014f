// Temporary folders, a private registry and fake language modules for the tests of the
// link layer's texts, event log and error reporting.
#pragma once

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quarn::test {

// A fresh temporary folder with the registry stores of the process inside it.
class TempRegistryTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/quarn-link-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    std::filesystem::create_directories(m_root / "registry");
    quarn::platform::SetRegistryDirectory((m_root / "registry").string());
  }
  void TearDown() override
  {
    quarn::platform::SetRegistryDirectory("");
    std::filesystem::remove_all(m_root);
  }

  // Writes a language module whose text 1 names it.
  void MakeModule(const std::filesystem::path& folder, const std::string& name, const std::string& extraLines = {})
  {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "strings.txt") << "1\t" << name << "\n" << extraLines;
  }

  static void SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value)
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void SetString(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& value)
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::filesystem::path m_root;
};

}  // namespace quarn::test
