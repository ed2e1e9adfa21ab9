// The XML documents of S3: the ListObjectsV2 reply, the DeleteObjects reply and the error
// document read event by event (elements matched by local name, every other element and every
// attribute ignored), and the DeleteObjects request written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/network_error.h"
#include "util/event_sink.h"

namespace kendrivel::network {

struct ObjectSummary {
  std::string key{};
  std::optional<uint64_t> size{};
  std::optional<int64_t> modified_at{};
  bool operator==(const ObjectSummary&) const = default;
};

// {"key", "size", "modified_at"}, absent numbers as null.
Json object_summary_to_json(const ObjectSummary& object);

struct ListPage {
  std::vector<ObjectSummary> objects{};
  std::vector<std::string> common_prefixes{};
  std::optional<std::string> next_continuation_token{};
  bool is_truncated = false;
};

struct DeleteError {
  std::string key{};
  std::string code{};
  std::string message{};
  bool operator==(const DeleteError&) const = default;
};

struct S3ErrorBody {
  std::string code{};
  std::string message{};
  bool operator==(const S3ErrorBody&) const = default;
};

// A malformed reply is kOther "Malformed S3 XML: {reader's error}".
Result<ListPage> parse_list_bucket_result(std::string_view text);
Result<std::vector<DeleteError>> parse_delete_result(std::string_view text);
// None for an empty text, anything that is not a well-formed XML document, or one without a
// Code under Error.
std::optional<S3ErrorBody> parse_s3_error_body(std::string_view text);

// The quiet Delete document of the keys. Keys travel as XML text: the special characters are
// escaped, CR, LF and TAB are written as character references (a parser would otherwise
// normalise them), and a key holding a character that XML 1.0 cannot carry is refused.
Result<std::string> build_delete_body(const std::vector<std::string>& keys);
// Whether the key is UTF-8 of characters that XML 1.0 can carry, so that a Delete document can
// name it.
bool xml_can_carry(std::string_view key);

// "2024-05-01T12:34:56.000Z" (or "+00:00") as Unix seconds.
std::optional<int64_t> parse_iso8601_utc(std::string_view text);
int64_t unix_seconds_from_civil(int64_t year, int64_t month, int64_t day, int64_t hour,
                                int64_t minute, int64_t second);

}  // namespace kendrivel::network
