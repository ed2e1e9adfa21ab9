// The credential store: every secret of Kendrivel (the OAuth tokens of each cloud account, the
// secret settings of each network source) kept in the system's secret store under the service
// "kendrivel", never in a file. A value longer than 2500 bytes is spread over numbered chunk
// entries beside a count entry; the older three-entry layout of a cloud account is still read
// and rewritten in the current one. It lies below the cloud accounts and the network sources,
// which both keep their secrets here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::credentials {

inline constexpr std::string_view kCredentialService = "kendrivel";
inline constexpr size_t kCredentialChunkBytes = 2500;

// The tokens of one cloud account; `expires_at` in whole Unix seconds.
struct CredentialBlob {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at = 0;

  friend bool operator==(const CredentialBlob&, const CredentialBlob&) = default;
};

// The written form: {"access_token":…,"refresh_token":…,"expires_at":…}, compact.
std::string credential_blob_json(const CredentialBlob& blob);
// The read form: that object (unknown keys skipped, a repeated key refused) or an array of the
// three values; the reader's refusal text on failure.
Result<CredentialBlob> parse_credential_blob(std::string_view text);

// Every operation may block its thread (a D-Bus round trip per entry, and the retry sleeps).
// Every failure reads "Credential error: <why>", with the code of what happened: kNotFound for
// a key that has no entry, kUnavailable when no Secret Service answers, kInvalidArgument for a
// name past the store's limits or secrets that cannot be written as JSON, kDataLoss for stored
// bytes that do not read back (not UTF-8, not a number, not JSON), else the store's own code.
// Writers and readers of one key take turns inside the process, so a reader never sees the
// entries of two writes mixed.
Result<CredentialBlob> retrieve_tokens(std::string_view key);
Result<void> store_tokens(std::string_view key, std::string_view access_token,
                          std::string_view refresh_token, int64_t expires_at);
Result<Json> read_secrets(std::string_view key);
Result<void> store_secrets(std::string_view key, const Json& secrets);
// Removes every entry of the key; failures (a missing entry among them) are ignored.
void delete_credential(std::string_view key);
// Removes the older layout's three entries of a cloud account.
void delete_legacy_credentials(std::string_view key);

// The logical value under a key, whole or from its chunks; and its writing, without the retry
// policy. Exposed for the store's tests of the entry layout.
Result<std::string> read_chunked_secret(std::string_view key);
Result<void> write_chunked_secret(std::string_view key, std::string_view bytes);

// Whether a failure text of the secret store names a passing trouble worth another attempt.
bool is_transient_credential_error(std::string_view text);

}  // namespace kendrivel::credentials
