// The folders of the files that previews leave behind, and their names: thumbnails and local
// copies of remote files, each in its folder of the private temporary folder (which the window's
// asset protocol serves), each named by a hash of what it stands for so that
// a second request finds the first one's file. Nothing but cleanup_preview_temp_files removes
// them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/siphash.h"

namespace kendrivel::preview {

// "thumbnails" in the private temporary folder, created (mode 0700) when missing: the shell
// thumbnails. "Cannot create preview temp dir: {e}".
Result<std::filesystem::path> preview_temp_dir();

// "previews" in the private temporary folder, created (mode 0700) when missing: the local copies
// of remote files. "Cannot create preview temp dir: {e}".
Result<std::filesystem::path> remote_copy_dir();

// What the catalogue knows of a remote file's current content: a copy of other content has
// another name, so a changed file is downloaded again.
struct ContentStamp {
  int64_t size = 0;
  int64_t modified_at = 0;
};

// "preview_{hash}.{ext}" ("preview_{hash}" without a usable extension), hashed over the source
// id, the remote id and the stamp.
std::string preview_temp_name(int64_t source_id, std::string_view remote_id,
                              std::string_view file_name, ContentStamp stamp);

// "shellthumb_{hash}.png", hashed over the file's canonical path, size, modification time and
// the requested size; "Cannot read file: {e}" when its metadata cannot be read.
Result<std::string> shell_thumbnail_path(const std::string& path, uint32_t max_size);

// Removes the given files that lie directly inside the thumbnail folder or the folder of remote
// copies (by their canonical paths, so no link and no ".." reaches outside them); answers how
// many were removed.
Result<uint64_t> cleanup_preview_temp_files(const std::vector<std::string>& paths);

// Earlier versions downloaded the copies of remote files into "preview-temp" of the cache
// folder, which nothing serves or removes any more: removes that one folder with what it holds
// (a link in its place, or in it, is removed, never followed). No folder there is success.
Status remove_old_preview_folder();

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
