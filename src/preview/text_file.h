// The head of any local file as UTF-8 text, for the preview of text files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::preview {

inline constexpr uint64_t kDefaultPreviewBytes = 1'048'576;

struct TextFilePreview {
  std::string content;  // the bytes read, ill-formed sequences replaced by U+FFFD
  bool truncated = false;
  uint64_t total_size = 0;
};
void to_json(Json& json, const TextFilePreview& preview);

// At most `max_bytes` (1 MiB when absent) of the file, read in one request; "File not found"
// when its metadata cannot be read, "Cannot read file: {e}" when it cannot be read.
Result<TextFilePreview> read_text_file_preview(const std::string& path,
                                               std::optional<uint64_t> max_bytes);

}  // namespace kendrivel::preview
