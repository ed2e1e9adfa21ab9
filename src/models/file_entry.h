// The record every file listing carries: one indexed file or archive member, and the JSON shape
// in which it reaches the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::models {

// One indexed file or archive member.
struct FileEntry {
  int64_t id = 0;
  int64_t source_id = 0;
  std::string name;
  std::optional<std::string> extension{};
  std::string path;
  int64_t size = 0;
  int64_t modified_at = 0;
  std::optional<int64_t> archive_id{};
  std::optional<std::string> archive_path{};  // the member's path inside its archive
  std::optional<std::string> remote_id{};
  std::optional<std::string> mime_type{};
  bool is_bundle = false;
};

// Every key always present, absent values as null, in the order of the fields.
void to_json(Json& json, const FileEntry& entry);

// The entries as the JSON text of the array that to_json of each would make, written without
// building the values, straight into the value that carries it (`written_json`). Text that is
// not UTF-8 fails as the command answers fail: "invalid UTF-8 byte at index N: 0xBB".
Result<Json> file_entries_json(const std::vector<FileEntry>& entries);

}  // namespace kendrivel::models
