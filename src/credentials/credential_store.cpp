/*
 * Keeps secrets as entries of the system's secret store and hides from callers how a value is laid
 * out. The public functions take the key's lock and then call the unlocked readers and writers,
 * mostly through the retry wrapper; the unlocked functions rely on that lock being held. A short
 * value lies in one entry under the key, a long one in numbered chunks, and the presence of a
 * readable count entry decides which layout a reader follows. Tokens and network secrets are JSON
 * text on top of this. Text holding secrets is scrubbed once it has been parsed or stored.
 */
#include "credentials/credential_store.h"

#include <strings.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "net/retry_policy.h"
#include "platform/secret_store.h"
#include "util/expected_macros.h"
#include "util/json_read.h"
#include "util/json_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::credentials {

namespace {

constexpr size_t kUserNameLimit = 513;
constexpr size_t kTargetNameLimit = 32767;
constexpr int kAttempts = 3;

// Secret bytes are overwritten before their memory goes back.
void scrub(std::string& bytes) {
  // explicit_bzero rather than memset, because a plain overwrite of memory that is not read again
  // may be optimized away. It has to come before clear(), which sets the size to 0 and would leave
  // nothing to overwrite.
  explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
}

// These names are the stored layout: key "k" with three chunks has "k_chunks" holding "3", and
// "k_chunk_0" to "k_chunk_2". Changing them would cut off values already stored.
std::string chunk_count_name(std::string_view key) { return fmt::format("{}_chunks", key); }
std::string chunk_name(std::string_view key, size_t index) {
  return fmt::format("{}_chunk_{}", key, index);
}

// Every failure of the store, as callers see it: "Credential error: <why>".
std::unexpected<Error> credential_error(ErrorCode code, std::string why) {
  return std::unexpected(Error(code, std::move(why)).context("Credential error"));
}

// A failure of the system's secret store, keeping its code.
std::unexpected<Error> store_failure(const Error& error) {
  switch (error.code()) {
    case ErrorCode::kNotFound:
      // A missing entry gets a fixed text that holds none of the markers of
      // is_transient_credential_error, so it is final and costs no retries.
      return credential_error(ErrorCode::kNotFound, "No matching entry found in secure storage");
    case ErrorCode::kUnavailable:
      return credential_error(
          ErrorCode::kUnavailable,
          fmt::format("Couldn't access platform secure storage: {}", error.message()));
    default:
      return credential_error(error.code(),
                              fmt::format("Platform secure storage failure: {}", error.message()));
  }
}

// Applies to the full entry name, suffix included, and counts bytes. A key of 510 bytes passes as
// a whole entry, but its "_chunk_0" name has 518 and is refused, so only short values fit under
// such a key.
Result<void> check_limits(std::string_view name) {
  const size_t target = name.size() + 1 + kCredentialService.size();
  if (name.size() > kUserNameLimit) {
    return credential_error(ErrorCode::kInvalidArgument,
                            fmt::format("Attribute '{}' is longer than platform limit of {} chars",
                                        "user", kUserNameLimit));
  }
  if (target > kTargetNameLimit) {
    return credential_error(ErrorCode::kInvalidArgument,
                            fmt::format("Attribute '{}' is longer than platform limit of {} chars",
                                        "target", kTargetNameLimit));
  }
  return {};
}

Result<std::string> read_entry(std::string_view name) {
  if (auto limits = check_limits(name); !limits) return std::unexpected(limits.error());
  auto bytes = platform::read_secret(kCredentialService, name);
  if (!bytes) return store_failure(bytes.error());
  return std::move(*bytes);
}

Result<void> write_entry(std::string_view name, std::string_view bytes) {
  if (auto limits = check_limits(name); !limits) return limits;
  if (auto written = platform::write_secret(kCredentialService, name, bytes); !written) {
    return store_failure(written.error());
  }
  return {};
}

void delete_entry(std::string_view name) {
  // A name past the limits could never have been written, so there is nothing to remove.
  if (!check_limits(name)) return;
  // A failed removal leaves an entry that no reader follows; nothing to tell the caller.
  (void)platform::delete_secret(kCredentialService, name);
}

// nullopt means "not chunked": the count entry is missing, unreadable or not a decimal number, and
// the caller turns to the whole entry.
std::optional<size_t> read_chunk_count(std::string_view key) {
  auto bytes = read_entry(chunk_count_name(key));
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return parse_decimal<size_t>(*bytes);
}

void delete_chunks(std::string_view key, size_t count) {
  // The count goes first, so that a reader turns to the whole entry rather than to chunks that
  // are on their way out.
  delete_entry(chunk_count_name(key));
  for (size_t i = 0; i < count; ++i) delete_entry(chunk_name(key, i));
}

// The caller holds the key's lock. The count entry is looked for first, and if it is there the
// whole entry is not consulted.
Result<std::string> read_unlocked(std::string_view key) {
  if (std::optional<size_t> count = read_chunk_count(key)) {
    std::string joined;
    for (size_t i = 0; i < *count; ++i) {
      auto chunk = read_entry(chunk_name(key, i));
      if (!chunk) {
        // A missing chunk fails the whole read, since a shortened secret would be of no use; what
        // was joined so far is wiped first.
        scrub(joined);
        return chunk;
      }
      joined += *chunk;
      scrub(*chunk);
    }
    // Validity is checked on the joined text and not per chunk, because the writer cuts at byte
    // positions and may split a character between two chunks.
    if (std::optional<size_t> bad = find_invalid_utf8(joined)) {
      scrub(joined);
      return credential_error(
          ErrorCode::kDataLoss,
          fmt::format("Invalid UTF-8 in chunked credential: invalid utf-8 sequence at index {}",
                      *bad));
    }
    return joined;
  }
  auto whole = read_entry(key);
  if (!whole) return whole;
  if (is_valid_utf8(*whole)) return whole;
  // Another writer may have stored the value as UTF-16LE text.
  if (whole->size() % 2 != 0) {
    scrub(*whole);
    return credential_error(ErrorCode::kDataLoss, "Data is not UTF-8 encoded");
  }
  std::string text = utf16le_to_utf8(*whole);
  scrub(*whole);
  return text;
}

// New entries are written before the count that points at them changes, and leftovers are
// removed last: a reader meets either the old value or the new one.
Result<void> write_unlocked(std::string_view key, std::string_view bytes) {
  // Read before anything is written, because the count entry is about to be replaced or removed
  // and it alone tells how many old chunks need cleaning up.
  const size_t old_count = read_chunk_count(key).value_or(0);
  if (bytes.size() <= kCredentialChunkBytes) {
    if (auto written = write_entry(key, bytes); !written) return written;
    // Done even when old_count is 0. A count entry left behind would send readers to the chunks
    // instead of the whole entry just written.
    delete_chunks(key, old_count);
    return {};
  }
  // Rounds up: 6000 bytes give (6000 + 2499) / 2500 = 3 chunks of 2500, 2500 and 1000 bytes.
  // substr shortens the last one by itself.
  const size_t count = (bytes.size() + kCredentialChunkBytes - 1) / kCredentialChunkBytes;
  for (size_t i = 0; i < count; ++i) {
    auto written = write_entry(chunk_name(key, i),
                               bytes.substr(i * kCredentialChunkBytes, kCredentialChunkBytes));
    if (!written) return written;
  }
  if (auto written = write_entry(chunk_count_name(key), std::to_string(count)); !written) {
    return written;
  }
  // The count entry now leads readers to the chunks, so the whole entry holds an outdated secret
  // and can go.
  delete_entry(key);
  // Only chunks past the new end are left over: going from 5 chunks to 3 removes numbers 3 and 4,
  // and a growing value removes none.
  for (size_t i = count; i < old_count; ++i) delete_entry(chunk_name(key, i));
  return {};
}

// The writers and readers of one key take turns: one lock per key, made on first use and kept
// for the process's life (a handful of accounts and sources).
std::unique_lock<std::mutex> lock_key(std::string_view key) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
  std::mutex* key_mutex = nullptr;
  {
    // The map's mutex covers only the lookup. It is released before waiting for the key's own
    // mutex, so a slow operation on one key does not hold up the others.
    std::lock_guard guard(map_mutex);
    auto found = locks.find(key);
    if (found == locks.end()) {
      found = locks.emplace(std::string(key), std::make_unique<std::mutex>()).first;
    }
    key_mutex = found->second.get();
  }
  // The mutex is not recursive: code holding this lock must use the unlocked functions, as a
  // public one called for the same key would wait for itself.
  return std::unique_lock(*key_mutex);
}

// The keyring's refusals that pass (a locked or busy Secret Service) under the one retry
// policy, with pauses of 100 and 200 ms.
template <typename Operation>
auto with_credential_retry(std::string_view label, Operation operation) {
  static const net::RetryContext kCredentialRetries{
      .policy = {.max_attempts = kAttempts, .first_pause = std::chrono::milliseconds(100)}};
  return net::run_with_retry(
      kCredentialRetries, operation,
      [](const Error& error) {
        // The decision rests on the message text, not the error code, so rewording the messages
        // built in store_failure can change what is retried.
        return is_transient_credential_error(error.message()) ? net::RetryVerdict::retry()
                                                              : net::RetryVerdict::final_answer();
      },
      [label](int attempt, std::chrono::milliseconds pause, const Error& error) {
        spdlog::warn("Credential {} failed (attempt {}/{}), retrying in {}ms: {}", label, attempt,
                     kAttempts, pause.count(), error.message());
      },
      net::cancelled_error);
}

// Reads the three older entries, then rewrites them as one blob. The caller holds the lock of
// `key`, hence write_unlocked; delete_legacy_credentials locks the suffixed keys, which have
// mutexes of their own.
Result<CredentialBlob> read_legacy_and_migrate(std::string_view key) {
  ASSIGN_OR_RETURN(auto access, read_unlocked(fmt::format("{}_access", key)));
  ASSIGN_OR_RETURN(auto refresh, read_unlocked(fmt::format("{}_refresh", key)));
  ASSIGN_OR_RETURN(auto expires, read_unlocked(fmt::format("{}_expires", key)));
  std::optional<int64_t> expires_at = parse_decimal<int64_t>(expires);
  if (!expires_at) {
    return credential_error(ErrorCode::kDataLoss,
                            "Invalid expiration timestamp: invalid digit found in string");
  }
  CredentialBlob blob{std::move(access), std::move(refresh), *expires_at};
  std::string json = credential_blob_json(blob);
  auto migrated = write_unlocked(key, json);
  scrub(json);
  // The old entries go only after the new one is stored. If the write fails they stay, the tokens
  // are still returned, and the next retrieval tries the migration again.
  if (migrated) {
    delete_legacy_credentials(key);
    spdlog::info("Migrated credentials for {} to consolidated format", key);
  } else {
    spdlog::warn("Failed to migrate credentials for {}: {}", key, migrated.error().message());
  }
  return blob;
}

}  // namespace

std::string credential_blob_json(const CredentialBlob& blob) {
  Json json = Json::object();
  json["access_token"] = blob.access_token;
  json["refresh_token"] = blob.refresh_token;
  json["expires_at"] = blob.expires_at;
  return json.dump();
}

Result<CredentialBlob> parse_credential_blob(std::string_view text) {
  ASSIGN_OR_RETURN(JsonDocument document, parse_json_text(text));
  static constexpr std::string_view kKeys[] = {"access_token", "refresh_token", "expires_at"};
  // Repeated keys are looked for on the parsed document before the fields are read, so a blob with
  // two values for one field is refused and neither is picked.
  if (auto repeated = document.repeated_key(document.value(), kKeys)) {
    return std::unexpected(duplicate_field(*repeated));
  }
  CredentialBlob blob;
  RETURN_IF_ERROR(RecordReader("struct CredentialBlob")
                      .required("access_token", blob.access_token)
                      .required("refresh_token", blob.refresh_token)
                      .required("expires_at", blob.expires_at)
                      .read(document.value()));
  return blob;
}

Result<std::string> read_chunked_secret(std::string_view key) {
  auto lock = lock_key(key);
  return read_unlocked(key);
}

Result<void> write_chunked_secret(std::string_view key, std::string_view bytes) {
  auto lock = lock_key(key);
  return write_unlocked(key, bytes);
}

bool is_transient_credential_error(std::string_view text) {
  // The search is case-sensitive and matches anywhere in the text, so "operation timed out" counts
  // as passing while "Timed out" does not.
  for (std::string_view marker :
       {"DBus", "dbus", "disconnected", "connection", "timed out", "temporarily unavailable"}) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

Result<CredentialBlob> retrieve_tokens(std::string_view key) {
  // Held over all attempts and their pauses, because a retrieval may also write when it migrates.
  auto lock = lock_key(key);
  return with_credential_retry("retrieve", [&]() -> Result<CredentialBlob> {
    if (auto text = read_unlocked(key)) {
      auto blob = parse_credential_blob(*text);
      scrub(*text);
      // An entry that cannot be read or parsed falls through to the older layout. If that fails as
      // well, its error is the one reported and the one the retry decision sees.
      if (blob) return std::move(*blob);
    }
    return read_legacy_and_migrate(key);
  });
}

Result<void> store_tokens(std::string_view key, std::string_view access_token,
                          std::string_view refresh_token, int64_t expires_at) {
  // Built once, outside the lock, and reused for each attempt; it can be wiped only after the last
  // one.
  std::string json =
      credential_blob_json({std::string(access_token), std::string(refresh_token), expires_at});
  auto lock = lock_key(key);
  auto stored = with_credential_retry("store", [&] { return write_unlocked(key, json); });
  scrub(json);
  return stored;
}

Result<Json> read_secrets(std::string_view key) {
  // The inner scope releases the key's lock as soon as the text is read; parsing needs no lock.
  auto text = [&] {
    auto lock = lock_key(key);
    return with_credential_retry("read", [&] { return read_unlocked(key); });
  }();
  if (!text) return std::unexpected(text.error());
  auto document = parse_json_text(*text);
  scrub(*text);
  if (!document) {
    return credential_error(ErrorCode::kDataLoss,
                            fmt::format("Invalid secret blob: {}", document.error().message()));
  }
  return document->value();
}

Result<void> store_secrets(std::string_view key, const Json& secrets) {
  // Checked before dump(), so that a value that cannot be written becomes an error reply and the
  // stored entries stay untouched.
  if (std::optional<std::string> reason = unwritable_json_reason(secrets)) {
    return credential_error(ErrorCode::kInvalidArgument,
                            fmt::format("Failed to serialize secrets: {}", *reason));
  }
  std::string json = secrets.dump();
  auto lock = lock_key(key);
  auto stored = with_credential_retry("store", [&] { return write_unlocked(key, json); });
  scrub(json);
  return stored;
}

void delete_credential(std::string_view key) {
  auto lock = lock_key(key);
  // The count is read as an argument, before delete_chunks removes the entry that holds it.
  delete_chunks(key, read_chunk_count(key).value_or(0));
  delete_entry(key);
}

void delete_legacy_credentials(std::string_view key) {
  // Goes through delete_credential because an older entry may itself be chunked, as the
  // migration's reads allow for.
  for (std::string_view suffix : {"_access", "_refresh", "_expires"}) {
    delete_credential(fmt::format("{}{}", key, suffix));
  }
}

}  // namespace kendrivel::credentials
