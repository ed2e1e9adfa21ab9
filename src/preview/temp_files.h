// The preview folder and the names of the files that previews leave in it: thumbnails and
// local copies of remote files, named by a hash of what they stand for so that a second request
// finds the first one's file. Nothing but cleanup_preview_temp_files removes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/siphash.h"

namespace kendrivel::preview {

// The preview folder, created (mode 0700, with its parents) when missing: "Cannot get app data
// dir: {e}" or "Cannot create preview temp dir: {e}".
Result<std::filesystem::path> preview_temp_dir();

// "preview_{hash}.{ext}" ("preview_{hash}" without a usable extension), hashed over the source
// id and the remote id only.
std::string preview_temp_name(int64_t source_id, std::string_view remote_id,
                              std::string_view file_name);

// "shellthumb_{hash}.png", hashed over the file's canonical path, size, modification time and
// the requested size; "Cannot read file: {e}" when its metadata cannot be read.
Result<std::string> shell_thumbnail_path(const std::string& path, uint32_t max_size);

// Removes the given files that lie inside the preview folder (by their canonical paths, so no
// link and no ".." reaches outside it); answers how many were removed.
Result<uint64_t> cleanup_preview_temp_files(const std::vector<std::string>& paths);

// The hash input of the names: integers as their little-endian bytes, texts followed by 0xFF,
// paths component by component.
class NameHasher {
 public:
  NameHasher& integer(uint64_t value, size_t width = 8);
  // A 128-bit integer given as its low and high halves.
  NameHasher& integer128(uint64_t low, uint64_t high);
  NameHasher& text(std::string_view value);
  NameHasher& path(std::string_view value);
  // 16 lower-case hexadecimal digits.
  std::string hex() const;

 private:
  SipHasher13 hasher_;
};

}  // namespace kendrivel::preview
