/*
 * Serves the key from memory, else from the secret store, else from new random bytes. The lock is
 * held through all three steps, so concurrent first calls agree on one key.
 */
#include "runtime/identity_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "credentials/credential_store.h"
#include "platform/secret_store.h"
#include "util/expected_macros.h"

namespace kendrivel::runtime {
namespace {

constexpr size_t kKeyBytes = 32;

Result<std::string> random_hex_key() {
  std::array<unsigned char, kKeyBytes> bytes{};
  size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what is already filled.
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("Failed to make the identity key: {}", std::strerror(errno));
    }
    filled += static_cast<size_t>(got);
  }
  std::string hex;
  for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

Result<std::string> read_or_make_key() {
  auto stored = platform::read_secret(credentials::kCredentialService, kIdentityKeyEntry);
  // Only kNotFound leads to a new key. After any other error a stored key may still exist, and
  // writing would replace it.
  if (stored || stored.error().code() != ErrorCode::kNotFound) return stored;
  ASSIGN_OR_RETURN(std::string key, random_hex_key());
  RETURN_IF_ERROR(platform::write_secret(credentials::kCredentialService, kIdentityKeyEntry, key));
  return key;
}

}  // namespace

Result<std::string> SecretStoreIdentityKey::identity_key() const {
  MutexLock lock(mutex_);
  if (!key_) {
    ASSIGN_OR_RETURN(std::string key, read_or_make_key());
    key_ = std::move(key);
  }
  return *key_;
}

}  // namespace kendrivel::runtime
