// The credential store against a real Secret Service: GNOME Keyring on a private session bus.
#include "credentials/credential_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/secret_store.h"
#include "support/secret_service.h"

namespace kendrivel::credentials {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the chunked store, the token and secret blobs kept in it and the takeover of older
// entries against one private keyring that the whole suite shares. A test acts through the
// credential functions and then looks at the raw entries through the platform calls, so both the
// answer and the stored layout are checked. Entries outlive the test that wrote them, which is why
// the tests use different account names. The last test stops the shared keyring, so a test that
// needs it has to run earlier.
class CredentialStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new testing::PrivateSecretService(); }
  // The pointer goes back to null so that it does not dangle once the keyring object is gone.
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  // The bytes of one entry, or nullopt when it does not exist.
  static std::optional<std::string> entry(const std::string& name) {
    // Reads around the credential store with the bare entry name, so a test sees the single stored
    // piece and not the reassembled value.
    auto bytes = platform::read_secret(kCredentialService, name);
    if (!bytes) return std::nullopt;
    return *bytes;
  }
  // ASSERT_TRUE leaves only this helper: after a failed write the calling test carries on, already
  // marked as failed.
  static void put(const std::string& name, std::string_view bytes) {
    ASSERT_TRUE(platform::write_secret(kCredentialService, name, bytes));
  }

  static testing::PrivateSecretService* service_;
};

testing::PrivateSecretService* CredentialStoreTest::service_ = nullptr;

TEST_F(CredentialStoreTest, TokensRoundTripAsOneCompactEntry) {
  // The quotes inside the token have to be escaped in the stored JSON and come back unescaped in
  // the blob.
  ASSERT_TRUE(store_tokens("acct-1", "access \"a\"", "refresh-r", 1700000000));
  EXPECT_EQ(
      entry("acct-1"),
      R"({"access_token":"access \"a\"","refresh_token":"refresh-r","expires_at":1700000000})");
  auto blob = retrieve_tokens("acct-1");
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, (CredentialBlob{"access \"a\"", "refresh-r", 1700000000}));
}

TEST_F(CredentialStoreTest, MissingAccountIsACredentialError) {
  auto blob = retrieve_tokens("nobody");
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(blob.error().message(), "Credential error: No matching entry found in secure storage");
  delete_credential("nobody");  // and removing nothing is no failure
}

// A name past the store's limits is refused before the Secret Service is asked.
TEST_F(CredentialStoreTest, ANamePastTheLimitIsRefused) {
  // 514 is one past the limit of 513, and the write of a 513-character name below has to succeed,
  // so the limit is pinned from both sides.
  auto stored = write_chunked_secret(std::string(514, 'k'), "v");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(stored.error().message(),
            "Credential error: Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_TRUE(write_chunked_secret(std::string(513, 'k'), "v"));
  delete_credential(std::string(513, 'k'));
}

TEST_F(CredentialStoreTest, ChunksFollowTheValueLength) {
  // 2500 characters are the most that stay in one plain entry; no count entry appears beside it.
  const std::string exact(2500, 'a');
  ASSERT_TRUE(write_chunked_secret("k", exact));
  EXPECT_EQ(entry("k"), exact);
  EXPECT_EQ(entry("k_chunks"), std::nullopt);

  // One character more splits the value into chunks of 2500 and 1. The plain entry has to go, or
  // the 2500 characters written before would remain beside the new value.
  const std::string longer = std::string(2500, 'b') + "c";
  ASSERT_TRUE(write_chunked_secret("k", longer));
  EXPECT_EQ(entry("k"), std::nullopt);
  EXPECT_EQ(entry("k_chunks"), "2");
  EXPECT_EQ(entry("k_chunk_0"), std::string(2500, 'b'));
  EXPECT_EQ(entry("k_chunk_1"), "c");
  EXPECT_EQ(read_chunked_secret("k"), longer);

  // Five chunks, numbered 0 to 4, are replaced by 7493 characters, which make chunks of 2500, 2500
  // and 2493. Chunks 3 and 4 are then left over from the longer value and must be removed.
  const std::string five(5 * 2500, 'd');
  ASSERT_TRUE(write_chunked_secret("k", five));
  const std::string three(3 * 2500 - 7, 'e');
  ASSERT_TRUE(write_chunked_secret("k", three));
  EXPECT_EQ(entry("k_chunks"), "3");
  EXPECT_EQ(entry("k_chunk_3"), std::nullopt);
  EXPECT_EQ(entry("k_chunk_4"), std::nullopt);
  EXPECT_EQ(read_chunked_secret("k"), three);

  // Going back to a short value has to clear the count entry as well, since a reader that finds a
  // valid count takes the chunks and not the plain entry.
  ASSERT_TRUE(write_chunked_secret("k", "short"));
  EXPECT_EQ(entry("k"), "short");
  EXPECT_EQ(entry("k_chunks"), std::nullopt);
  EXPECT_EQ(entry("k_chunk_0"), std::nullopt);
  delete_credential("k");
  EXPECT_EQ(entry("k"), std::nullopt);
}

TEST_F(CredentialStoreTest, CountEntryIsReadStrictly) {
  // A plain entry and two chunks exist side by side here, a state set up by hand, so the result
  // shows which of them the count entry selects.
  put("c", "whole");
  put("c_chunk_0", "ab");
  put("c_chunk_1", "cd");
  struct Case {
    const char* count;
    const char* value;
  };
  // Both "+2" and "2" read as two and join "ab" and "cd"; "-1" and "two" are no counts, so the
  // plain entry answers. "0" is a valid count, so the plain entry is passed over although there is
  // no chunk to read.
  for (const Case& c : {Case{"+2", "abcd"}, Case{"2", "abcd"}, Case{"-1", "whole"},
                        Case{"two", "whole"}, Case{"", "whole"}, Case{"0", ""}}) {
    put("c_chunks", c.count);
    EXPECT_EQ(read_chunked_secret("c"), c.value) << "count " << c.count;
  }
  delete_credential("c");
}

TEST_F(CredentialStoreTest, LegacyEntriesAreMigratedOnFirstRead) {
  // The older layout keeps the three parts in separate entries. The first read gathers them,
  // writes one JSON entry under the plain name and removes the old ones; a negative expiry is kept
  // as it is.
  put("old_access", "A");
  put("old_refresh", "R");
  put("old_expires", "-5");
  auto blob = retrieve_tokens("old");
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, (CredentialBlob{"A", "R", -5}));
  EXPECT_EQ(entry("old"), R"({"access_token":"A","refresh_token":"R","expires_at":-5})");
  EXPECT_EQ(entry("old_access"), std::nullopt);
  EXPECT_EQ(entry("old_expires"), std::nullopt);

  put("bad_access", "A");
  put("bad_refresh", "R");
  // Digits followed by a letter must be refused as a whole; reading only the leading 12 would give
  // the account a wrong expiry time.
  put("bad_expires", "12a");
  auto bad = retrieve_tokens("bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), ErrorCode::kDataLoss);
  EXPECT_THAT(bad.error().message(),
              StartsWith("Credential error: Invalid expiration timestamp: "));
  delete_legacy_credentials("bad");
  delete_credential("old");
}

TEST_F(CredentialStoreTest, SecretsAreOneJsonValue) {
  ASSERT_TRUE(store_secrets("net-1", Json{{"password", "p w"}, {"user", "u"}}));
  EXPECT_EQ(entry("net-1"), R"({"password":"p w","user":"u"})");
  EXPECT_EQ(read_secrets("net-1"), (Json{{"password", "p w"}, {"user", "u"}}));

  // A complete JSON object followed by more text: a parser that stopped after the first value
  // would accept it.
  put("net-2", "{} x");
  auto trailing = read_secrets("net-2");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().code(), ErrorCode::kDataLoss);
  EXPECT_THAT(trailing.error().message(), StartsWith("Credential error: Invalid secret blob: "));
  delete_credential("net-1");
  delete_credential("net-2");
}

// Writers of one account take turns and a reader never meets the chunks of two writes mixed.
TEST_F(CredentialStoreTest, ConcurrentWritersNeverLeaveAMixedValue) {
  // The values take 4 chunks (7510 characters) and 5 chunks (10020), with a different letter in
  // each, so any mixture of their chunks equals neither.
  const std::string first(3 * 2500 + 10, 'x');
  const std::string second(4 * 2500 + 20, 'y');
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done) {
      // A read that fails is not counted; only a value that is neither of the two written ones is.
      auto value = read_chunked_secret("busy");
      if (value && *value != first && *value != second) ++mixed;
    }
  });
  std::thread writer_a([&] {
    // A failed assertion returns from this lambda only, so the thread ends early and the join
    // below still completes.
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(write_chunked_secret("busy", first));
  });
  std::thread writer_b([&] {
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(write_chunked_secret("busy", second));
  });
  writer_a.join();
  writer_b.join();
  // The flag is set only after both writers have ended, so the reader keeps reading across all
  // their writes. It is joined before the count is checked and before the locals it refers to go
  // away.
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  delete_credential("busy");
}

TEST_F(CredentialStoreTest, WithoutASecretServiceTheStoreFailsClearly) {
  // A write that succeeds first shows that the keyring was reachable, so the later failure comes
  // from stopping it.
  auto reachable = store_tokens("before", "a", "r", 1);
  ASSERT_TRUE(reachable);
  delete_credential("before");
  service_->stop_keyring();
  auto stored = store_tokens("acct-x", "a", "r", 1);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code(), ErrorCode::kUnavailable);
  EXPECT_THAT(stored.error().message(),
              StartsWith("Credential error: Couldn't access platform secure storage: "));
  // The keyring's own folder is the only place a secret went, and it is encrypted.
  for (const auto& file : std::filesystem::recursive_directory_iterator(service_->keyring_dir())) {
    if (!file.is_regular_file()) continue;
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // "access_token" is a key of each stored token blob, so it would show up in a file holding one
    // in the clear. The entry "acct-1" from the first test is not deleted there, so a full run has
    // a blob to look for.
    EXPECT_EQ(bytes.find("access_token"), std::string::npos) << file.path();
  }
}

}  // namespace
}  // namespace kendrivel::credentials
