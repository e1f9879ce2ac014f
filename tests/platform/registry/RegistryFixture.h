// Points every registry store of the process into a fresh temporary folder.
#pragma once

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The registry directory and the read-only switch belong to the whole process, so tests using this
// fixture must not run at the same time in one process.
class RegistryFixture : public ::testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quarn-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    quarn::platform::SetRegistryDirectory(m_dir);
  }
  void TearDown() override
  {
    // A test that left the stores read-only would otherwise make the next one fail.
    quarn::platform::SetRegistryReadOnly(false);
    quarn::platform::SetRegistryDirectory("");
    std::filesystem::remove_all(m_dir);
  }
  const std::string& dir() const { return m_dir; }

  static LSTATUS SetDword(HKEY key, const char16_t* name, DWORD value)
  {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  }
  static LSTATUS SetSz(HKEY key, const char16_t* name, const std::u16string& text)
  {
    // The size is in bytes and includes the terminator: "COM3" gives (4 + 1) * 2 = 10.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
  }
  static HKEY Create(HKEY root, const char16_t* path)
  {
    // Stays null if the create fails, since EXPECT_EQ lets the function go on to return it.
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }

private:
  std::string m_dir;
};
