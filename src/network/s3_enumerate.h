// The full listing of an S3 source, one ListObjectsV2 page (without delimiter, keys in byte
// order) per call: files and the folders the keys imply, each folder once, a file that also
// continues as a folder left out for the folder. The file keys of a truncated page that the
// next page could still continue as folders (each begins every key after it) travel in the
// cursor to the next call; the page's `position` is its continuation token.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/connector.h"
#include "network/s3_requests.h"
#include "network/s3_xml.h"

namespace kendrivel::network {

struct EnumCursor {
  std::optional<std::string> token{};
  std::optional<std::string> prev{};
  std::vector<ObjectSummary> pending{};
  bool operator==(const EnumCursor&) const = default;
};

// {"token","prev","pending"} without whitespace.
std::string enum_cursor_to_text(const EnumCursor& cursor);
Result<EnumCursor> enum_cursor_from_text(std::string_view text);

Result<EnumeratePage> s3_enumerate(const S3Clients& clients, const S3Config& config,
                                          std::optional<std::string_view> cursor);

}  // namespace kendrivel::network
