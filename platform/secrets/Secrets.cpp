/*
 * Hashes passwords for later checking, and encrypts secrets that must be read back under a key
 * kept in a file. HashPassword and VerifyPassword need no key file, since the hash text carries
 * its own salt and limits. SealSecret and UnsealSecret both fetch the key through MachineKey for
 * each call and wipe their copy after use; only sealing may create the file. Each of these four
 * paths calls Ready before using libsodium.
 */
#include "Secrets.h"

#include "platform/base/Text.h"
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>

namespace quarn::platform {
namespace {

using Key = std::array<BYTE, crypto_secretbox_KEYBYTES>;

bool Ready()
{
  // sodium_init returns 0 the first time and 1 when already initialised, so repeated calls are
  // fine; only a negative result is a failure.
  return sodium_init() >= 0;
}

std::atomic<unsigned long long> g_hashPasses{crypto_pwhash_OPSLIMIT_INTERACTIVE};
std::atomic<size_t> g_hashMemory{crypto_pwhash_MEMLIMIT_INTERACTIVE};

// The UTF-8 form of a password, wiped when it goes.
class Utf8Secret {
public:
  explicit Utf8Secret(std::u16string_view text) : m_text(Utf16ToUtf8(text)) {}
  // Running in the destructor covers each way out of the hashing functions, including a failed
  // hash.
  ~Utf8Secret() { WipeSecret(m_text.data(), m_text.size()); }
  const std::string& text() const { return m_text; }

private:
  std::string m_text;
};

bool ReadKey(const std::string& path, Key& key)
{
  // O_NOFOLLOW makes the open fail when the key file itself is a symbolic link.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  // The spare byte reveals a file that is too long: with a 32-byte key, a longer file brings got
  // to 33, which fails the size test below.
  BYTE buffer[crypto_secretbox_KEYBYTES + 1];
  size_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
    if (got == sizeof buffer)
      break;
  }
  close(fd);
  const bool sound = got == key.size();  // a longer or shorter file is not a key
  if (sound)
    std::copy(buffer, buffer + key.size(), key.begin());
  WipeSecret(buffer, sizeof buffer);
  return sound;
}

// Writes a new random key to a temporary file and links it into place, so two processes
// that start at once agree on one key (the loser reads the winner's).
bool CreateKey(const std::string& path)
{
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // The temporary file sits in the key's own folder because a hard link cannot cross file systems.
  // mkostemp replaces the X's in place, so this string then holds the real name.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  DWORD gid = 0;
  // mkostemp creates the file readable by its owner alone. Mode and group are settled before any
  // key byte is written, and a user id of -1 leaves the owner unchanged.
  bool written = fchmod(fd, 0640) == 0 && (!InstallationGroup(gid) || fchown(fd, static_cast<uid_t>(-1), gid) == 0);
  Key key;
  randombytes_buf(key.data(), key.size());
  // The data is flushed before the file gets its final name, so a reader never finds a partly
  // written key under that name.
  written = written && write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
  WipeSecret(key.data(), key.size());
  close(fd);
  // Unlike a rename, link never replaces an existing file. EEXIST counts as success because
  // another process has then put its key in place.
  const bool linked = written && (link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
  // Runs on success and failure alike; after a successful link the contents live on under path.
  unlink(temporary.c_str());
  return linked;
}

bool MachineKey(Key& key, bool create)
{
  const std::string path = MachineKeyPath();
  if (path.empty())
    return false;
  if (ReadKey(path, key))
    return true;
  std::error_code ec;
  if (!create || std::filesystem::exists(path, ec))  // an unreadable or broken key is never replaced
    return false;
  // The key is read back from the file rather than handed over by CreateKey, because the file may
  // hold another process's key.
  return CreateKey(path) && ReadKey(path, key);
}

}  // namespace

PasswordHashWork InteractivePasswordHashWork()
{
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHashWork LeastPasswordHashWork()
{
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

PasswordHashWork SetPasswordHashWork(PasswordHashWork work)
{
  return {g_hashPasses.exchange(work.passes), g_hashMemory.exchange(work.memory)};
}

std::optional<std::string> HashPassword(std::u16string_view password)
{
  if (!Ready())
    return std::nullopt;
  const Utf8Secret text(password);
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, text.text().data(), text.text().size(), g_hashPasses.load(), g_hashMemory.load()) != 0)
    return std::nullopt;
  // crypto_pwhash_str ends its text with a zero and pads the rest of the array, so the copy stops
  // at the end of the text.
  return std::string(hash);
}

bool VerifyPassword(std::string_view hash, std::u16string_view password)
{
  if (!Ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES)
    return false;
  // The view need not be zero-terminated, but the verify call requires it. The size check above
  // leaves room for at least one of these zeros.
  char stored[crypto_pwhash_STRBYTES] = {};
  std::copy(hash.begin(), hash.end(), stored);
  const Utf8Secret text(password);
  return crypto_pwhash_str_verify(stored, text.text().data(), text.text().size()) == 0;
}

std::string MachineKeyPath()
{
  const std::string store = RegistryStorePath(HKEY_LOCAL_MACHINE);
  if (store.empty())
    return {};
  return (std::filesystem::path(store).parent_path() / "machine.key").string();
}

std::optional<std::vector<BYTE>> SealSecret(std::span<const BYTE> secret)
{
  Key key;
  // Ready must come first, as MachineKey may draw random bytes for a new key.
  if (!Ready() || !MachineKey(key, true))
    return std::nullopt;
  // Nonce, authentication tag and ciphertext lie in that order. With a 24-byte nonce and a 16-byte
  // tag, a 5-byte secret seals to 45 bytes.
  std::vector<BYTE> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
  // A fresh nonce for each call keeps one key usable for many secrets, and sealing the same secret
  // twice gives different bytes.
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, secret.data(), secret.size(), sealed.data(),
                        key.data());
  WipeSecret(key.data(), key.size());
  return sealed;
}

std::optional<std::vector<BYTE>> UnsealSecret(std::span<const BYTE> sealed)
{
  // Keeps the subtraction below from wrapping around. Input of exactly this size is a sealed empty
  // secret.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  Key key;
  // No key is created here, since a new one could not open anything sealed earlier.
  if (!Ready() || !MachineKey(key, false))
    return std::nullopt;
  std::vector<BYTE> secret(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
  // The tag is checked as part of opening, so altered data or a different key makes this fail
  // instead of yielding garbage.
  const bool opened = crypto_secretbox_open_easy(secret.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                                 sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(),
                                                 key.data()) == 0;
  WipeSecret(key.data(), key.size());
  if (!opened)
    return std::nullopt;
  return secret;
}

void WipeSecret(void* data, size_t size)
{
  // sodium_memzero is not optimised away, as a plain memset on memory about to be released could
  // be.
  if (data && size)
    sodium_memzero(data, size);
}

}  // namespace quarn::platform
