// A temporary folder holding the process's registry stores (and, for the tests of the
// sealed codes, the key file beside the machine store) for one test.
#pragma once

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quarn::test {

class TempStoreTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/quarn-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    std::filesystem::create_directories(m_root / "registry");
    quarn::platform::SetRegistryDirectory((m_root / "registry").string());
  }
  void TearDown() override
  {
    quarn::platform::SetRegistryReadOnly(false);
    quarn::platform::SetRegistryDirectory("");
    std::filesystem::remove_all(m_root);
  }

  // A language module folder whose strings.txt holds the given lines.
  static void MakeModule(const std::filesystem::path& folder, const std::string& lines)
  {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "strings.txt") << lines;
  }

  std::filesystem::path m_root;
};

}  // namespace quarn::test
