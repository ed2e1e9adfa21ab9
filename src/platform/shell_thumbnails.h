// Thumbnails as the desktop makes them: the freedesktop thumbnail cache ($XDG_CACHE_HOME/
// thumbnails) is asked first, and the thumbnailer installed for the file's MIME type runs only
// when the cache holds no current thumbnail; what it makes is stored there for every other
// program too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace kendrivel::platform {

inline constexpr std::chrono::milliseconds kThumbnailerTimeout{20'000};
// The longest side that a thumbnailer is asked for, and the most pixels accepted from one.
inline constexpr uint32_t kLargestThumbnail = 4096;

// Writes the thumbnail of `file` to `target` as an 8-bit RGBA PNG in its own pixel dimensions:
// at least `size` pixels on its longer side where the file has them, rounded up to a size of
// the shared cache up to 1024. "No thumbnail available: {e}" when no thumbnailer makes one,
// "Invalid bitmap dimensions" for an image past the largest thumbnail, "Failed to encode PNG:
// {e}" when the PNG cannot be written. The target appears whole or not at all.
Status write_shell_thumbnail(const std::string& file, const std::filesystem::path& target,
                             uint32_t size,
                             std::chrono::milliseconds timeout = kThumbnailerTimeout);

}  // namespace kendrivel::platform
