// Secrets, stored so that nothing secret is ever kept in the clear.
//
// Passwords that are only ever checked are stored as Argon2id hashes (libsodium's
// crypto_pwhash_str with its interactive limits; the text holds the algorithm, its limits
// and a random salt). Secrets that must be recovered, such as the readers' access codes, are
// sealed with crypto_secretbox under the machine key: 32 random bytes in a key file beside
// the machine registry store (machine.key), created on first use, owned by the creator,
// readable by the installation's group (QUARN_GROUP, default "quarn") and nobody else. A
// sealed secret is the random nonce followed by the box; it opens only with the key that
// sealed it.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

// The work of one hash: Argon2id's passes and memory (bytes).
struct PasswordHashWork {
  unsigned long long passes;
  size_t memory;
};
// libsodium's interactive limits, which HashPassword uses unless told otherwise.
PasswordHashWork InteractivePasswordHashWork();
// The least work Argon2id allows.
PasswordHashWork LeastPasswordHashWork();
// Sets the work of the hashes made from now on in this process and returns the previous one;
// every hash verifies whatever work made it. For test programs that hash many passwords:
// the program itself never lowers it.
PasswordHashWork SetPasswordHashWork(PasswordHashWork work);

// The Argon2id hash text of the password (its UTF-8 form); nullopt when hashing fails
// (the library or the memory it needs is not available).
std::optional<std::string> HashPassword(std::u16string_view password);
// True only when the hash text is sound and was made from this password.
bool VerifyPassword(std::string_view hash, std::u16string_view password);

// The key file: machine.key in the folder of the machine registry store.
std::string MachineKeyPath();

// The secret sealed under the machine key (created when there is none yet); nullopt when
// the key file cannot be read or created.
std::optional<std::vector<BYTE>> SealSecret(std::span<const BYTE> secret);
// The secret back; nullopt when the data is not sealed, was altered, or was sealed under
// another key, or when the key file cannot be read.
std::optional<std::vector<BYTE>> UnsealSecret(std::span<const BYTE> sealed);

// Overwrites memory that held a secret.
void WipeSecret(void* data, size_t size);

}  // namespace quarn::platform
