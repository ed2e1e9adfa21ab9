// The freedesktop thumbnailers of this machine: each ".thumbnailer" entry in the "thumbnailers"
// folder of an XDG data folder names a program and the MIME types it makes thumbnails of. The
// program runs from an argument vector, never through a shell, and within a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kendrivel::platform {

struct Thumbnailer {
  std::filesystem::path entry;    // the ".thumbnailer" file
  std::vector<std::string> exec;  // its Exec line split into arguments, field codes kept
};

// The MIME type of a local file, by its name and, where that leaves doubt, its first bytes;
// "application/octet-stream" when nothing is known.
std::string mime_type_of(const std::filesystem::path& file);

// The first entry listing `mime_type` whose TryExec program exists, searching the user's data
// folder before the system's and the entries of a folder by name.
std::optional<Thumbnailer> find_thumbnailer(std::string_view mime_type);

// Runs the thumbnailer on `input` (an absolute path) to write a PNG of about `size` pixels at
// `output`. Fails when it cannot start, outlives `timeout` (it is then killed), or ends other
// than with exit code 0.
Status run_thumbnailer(const Thumbnailer& thumbnailer, const std::filesystem::path& input,
                       const std::filesystem::path& output, uint32_t size,
                       std::chrono::milliseconds timeout);

}  // namespace kendrivel::platform
