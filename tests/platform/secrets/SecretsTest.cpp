// Password hashes and sealed secrets: what is stored gives nothing back, a sealed secret
// opens only with the key file that sealed it, and the key file is made once with the
// right mode.
#include "platform/secrets/Secrets.h"

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace quarn::platform;

namespace {

class SecretsTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/quarn-secrets-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    SetRegistryDirectory(m_root.string());
  }
  void TearDown() override
  {
    SetRegistryDirectory("");
    fs::remove_all(m_root);
  }
  static std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

  fs::path m_root;
};

TEST_F(SecretsTest, PasswordHashChecksWithoutGivingThePasswordBack)
{
  const auto hash = HashPassword(u"Geheim-42");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hash->find("Geheim"), std::string::npos);
  EXPECT_TRUE(VerifyPassword(*hash, u"Geheim-42"));
  for (const char16_t* wrong : {u"geheim-42", u"Geheim-4", u"Geheim-42 ", u""})
    EXPECT_FALSE(VerifyPassword(*hash, wrong));
  EXPECT_NE(*HashPassword(u"Geheim-42"), *hash);  // a fresh salt each time
  EXPECT_TRUE(VerifyPassword(*HashPassword(u""), u""));
  // A damaged or foreign text never verifies.
  EXPECT_FALSE(VerifyPassword("", u""));
  EXPECT_FALSE(VerifyPassword("Geheim-42", u"Geheim-42"));
  EXPECT_FALSE(VerifyPassword(hash->substr(0, hash->size() - 2), u"Geheim-42"));
}

TEST_F(SecretsTest, HashWorkIsInteractiveUnlessLoweredAndEveryHashVerifies)
{
  // The hash text names its work: memory in KiB, then the passes.
  const auto work = [](const std::string& hash) { return hash.substr(0, hash.find(",p=")); };
  const auto strong = HashPassword(u"Geheim-42");
  ASSERT_TRUE(strong);
  EXPECT_EQ(work(*strong), "$argon2id$v=19$m=65536,t=2");

  const PasswordHashWork before = SetPasswordHashWork(LeastPasswordHashWork());
  EXPECT_EQ(before.passes, InteractivePasswordHashWork().passes);
  EXPECT_EQ(before.memory, InteractivePasswordHashWork().memory);
  const auto light = HashPassword(u"Geheim-42");
  ASSERT_TRUE(light);
  EXPECT_EQ(work(*light), "$argon2id$v=19$m=8,t=1");
  EXPECT_TRUE(VerifyPassword(*light, u"Geheim-42"));
  EXPECT_FALSE(VerifyPassword(*light, u"Geheim-4"));
  EXPECT_TRUE(VerifyPassword(*strong, u"Geheim-42"));  // made with the other work

  // Work below Argon2id's least makes no hash rather than a weaker one.
  SetPasswordHashWork({0, 0});
  EXPECT_FALSE(HashPassword(u"Geheim-42"));
  SetPasswordHashWork(before);
  EXPECT_EQ(work(*HashPassword(u"Geheim-42")), "$argon2id$v=19$m=65536,t=2");
}

TEST_F(SecretsTest, SealedSecretRoundTripUnderAKeyFileMadeOnFirstUse)
{
  const fs::path keyFile = m_root / "machine.key";
  EXPECT_EQ(MachineKeyPath(), keyFile.string());
  EXPECT_FALSE(UnsealSecret(std::vector<BYTE>(64, 1)));  // no key yet: nothing opens, none is made
  EXPECT_FALSE(fs::exists(keyFile));

  const auto sealed = SealSecret(Bytes("418275963"));
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(fs::exists(keyFile));
  EXPECT_EQ(fs::file_size(keyFile), 32u);
  struct stat st {};
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find("418275963"), std::string::npos);

  const auto opened = UnsealSecret(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, Bytes("418275963"));
  const auto again = SealSecret(Bytes("418275963"));
  EXPECT_NE(*again, *sealed);  // a random nonce each time
  EXPECT_EQ(*UnsealSecret(*again), Bytes("418275963"));

  auto altered = *sealed;
  altered.back() ^= 1;
  EXPECT_FALSE(UnsealSecret(altered));
  EXPECT_FALSE(UnsealSecret(std::span<const BYTE>(sealed->data(), 20)));
}

TEST_F(SecretsTest, AnotherOrBrokenKeyFileOpensNothingAndIsNotReplaced)
{
  const auto sealed = SealSecret(Bytes("1234"));
  ASSERT_TRUE(sealed);
  const fs::path keyFile = m_root / "machine.key";

  std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << std::string(32, 'k');  // another key
  EXPECT_FALSE(UnsealSecret(*sealed));

  std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << "short";  // not a key
  EXPECT_FALSE(UnsealSecret(*sealed));
  EXPECT_FALSE(SealSecret(Bytes("1234")));
  EXPECT_EQ(fs::file_size(keyFile), 5u);
}

}  // namespace
