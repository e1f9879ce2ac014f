// Tests that use the registry store get their own stores in a temporary folder.
#pragma once

#include "platform/com/Com.h"
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Gives each test a registry store in a new temporary directory, with helpers that reach it
// through the registry API. SetUp points the store at the directory before the test body runs, and
// TearDown points it elsewhere before deleting the files.
class RegistryStoreTest : public testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/quarn-com-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    quarn::platform::SetRegistryDirectory(m_dir);
  }
  void TearDown() override
  {
    quarn::platform::SetRegistryDirectory("");
    std::filesystem::remove_all(m_dir);
  }

  static bool KeyExists(HKEY root, const std::u16string& path)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
  // The string value, or "<missing>".
  static std::u16string ReadString(HKEY root, const std::u16string& path, const char16_t* name = u"")
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return u"<missing>";
    std::vector<BYTE> data(4096);
    // size goes in as the buffer's capacity in bytes and comes back as the value's length in
    // bytes.
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
      return u"<missing>";
    std::u16string s(reinterpret_cast<const char16_t*>(data.data()), size / 2);
    // The stored length counts the terminator: "keep" comes back as 10 bytes, 5 units, and loses
    // its last one here.
    while (!s.empty() && s.back() == 0)
      s.pop_back();
    return s;
  }
  static void WriteString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value)
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The length is in bytes and includes the terminator: (4 + 1) * 2 = 10 for "keep".
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string m_dir;
};
