// Test fixture: a pseudo-terminal whose slave end is reachable as a COM port. The registry
// stores live in a temporary folder, and the machine-wide port setting names a symlink in
// that folder, so no test ever opens a real serial device.
#pragma once

#include "platform/base/Text.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pty.h>
#include <string>
#include <unistd.h>

class PtyPortTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-serial-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&m_master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    m_slavePath = name;
    MapPort(7, m_slavePath);
    MapPort(8, m_dir + "/missing");
  }

  void TearDown() override
  {
    if (m_master >= 0)
      ::close(m_master);
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  // COMn -> a symlink in the temporary folder -> target.
  void MapPort(int port, const std::string& target)
  {
    const std::string link = m_dir + "/com" + std::to_string(port);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    SetPortSetting(port, link);
  }

  // The machine-wide setting of COMn, as it stands.
  void SetPortSetting(int port, const std::string& device)
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string value = quarn::platform::Utf8ToUtf16(device);
    const std::u16string name = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(port));
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string m_dir;
  std::string m_slavePath;
  int m_master = -1;
};
