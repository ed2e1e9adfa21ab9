// The identity key against a real Secret Service: GNOME Keyring on a private session bus.
#include "runtime/identity_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "credentials/credential_store.h"
#include "platform/secret_store.h"
#include "support/secret_service.h"

namespace kendrivel::runtime {
namespace {

Result<std::string> stored_key() {
  return platform::read_secret(credentials::kCredentialService, kIdentityKeyEntry);
}

// The key of a source, or the failure's message.
std::string key_of(const network::IdentityKeySource& source) {
  auto key = source.identity_key();
  return key ? *key : "failed: " + key.error().message();
}

// One keyring for the whole sequence: libsecret keeps its connection to the first bus it used.
TEST(IdentityKeyTest, MadeOnceReadBackByLaterInstancesAndAbsentWithoutTheService) {
  testing::PrivateSecretService service;
  ASSERT_EQ(stored_key().error().code(), ErrorCode::kNotFound);

  SecretStoreIdentityKey first;
  auto key = first.identity_key();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->size(), 64u);  // 32 random bytes, in hex
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(key_of(first), *key);
  EXPECT_EQ(stored_key().value_or(""), *key);

  // A later run reads the stored key, so the fingerprints in the catalogue stay valid.
  SecretStoreIdentityKey second;
  EXPECT_EQ(key_of(second), *key);
  EXPECT_EQ(stored_key().value_or(""), *key);

  // The keyring's own files are the only place the key went, and they do not hold it in clear.
  for (const auto& file : std::filesystem::recursive_directory_iterator(service.keyring_dir())) {
    if (!file.is_regular_file()) continue;
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(*key), std::string::npos) << file.path();
  }

  // Without a Secret Service there is no key (and the walks go without their journal); no key is
  // made up in its place.
  service.stop_keyring();
  auto none = SecretStoreIdentityKey().identity_key();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), ErrorCode::kUnavailable) << none.error().message();
}

}  // namespace
}  // namespace kendrivel::runtime
