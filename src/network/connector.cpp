/*
 * Turns connector values into the forms used around them: listing text into a size, an entry into
 * a persistence change, a connection test's result into JSON.
 */
#include "network/connector.h"

#include <charconv>
#include <limits>

#include "util/text.h"

namespace kendrivel::network {

std::optional<uint64_t> parse_listed_size(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12K" fails the end check. The upper bound keeps
  // the size within the signed type that to_remote_change casts to.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  return value;
}

persistence::RemoteChange to_remote_change(const RemoteEntry& entry) {
  persistence::RemoteChange change;
  if (entry.size) change.size = static_cast<int64_t>(*entry.size);
  change.modified_at = entry.modified;
  // The path doubles as the id, so an entry's id changes with its path.
  change.remote_id = entry.path;
  change.name = entry.name;
  change.path = entry.path;
  change.is_folder = entry.is_dir;
  return change;
}

Json connection_test_to_json(const ConnectionTestResult& result) {
  Json json = {{"displayEndpoint", result.display_endpoint}};
  if (result.message) json["message"] = *result.message;
  return json;
}

}  // namespace kendrivel::network
