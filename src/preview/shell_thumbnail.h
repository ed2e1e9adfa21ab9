// The thumbnail of a local file as the desktop renders it, written once per file state and size
// into the preview folder ("shellthumb_{hash}.png") for the preview pane to show.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/shell_thumbnails.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::preview {

struct ThumbnailResult {
  std::string thumbnail_path;
};
void to_json(Json& json, const ThumbnailResult& result);

// The PNG's path; a file already at that name is taken as the finished thumbnail and no
// thumbnailer runs. "File not found" when the file's metadata cannot be read.
Result<ThumbnailResult> generate_shell_thumbnail(
    const std::string& path, uint32_t max_size,
    std::chrono::milliseconds timeout = platform::kThumbnailerTimeout);

}  // namespace kendrivel::preview
