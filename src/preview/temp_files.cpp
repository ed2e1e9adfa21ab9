/*
 * Names the files that previews leave behind, provides the folders they lie in, and removes them
 * again. Names come from feeding identifying values to a NameHasher in a fixed order, so equal
 * input gives the same name and a changed size or modification time gives another. The folders are
 * created on request under the private temporary folder, and cleanup resolves each given path
 * before it decides whether the file belongs to one of them. Changing the order, width or
 * separators of the hashed values changes every name, and files already stored are then no longer
 * found.
 */
#include "preview/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/app_dirs.h"
#include "platform/file_system.h"
#include "platform/private_temp.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace kendrivel::preview {

namespace fs = std::filesystem;

// Shifting, rather than copying memory, fixes the byte order on any machine: 0x0102 with width 4
// is written as 02 01 00 00. The width may be at most 8, the size of the buffer.
NameHasher& NameHasher::integer(uint64_t value, size_t width) {
  char bytes[8];
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  hasher_.write({bytes, width});
  return *this;
}

NameHasher& NameHasher::integer128(uint64_t low, uint64_t high) {
  // Low half first, so that the 16 bytes together are little-endian too.
  integer(low);
  return integer(high);
}

NameHasher& NameHasher::text(std::string_view value) {
  hasher_.write(value);
  // The end mark keeps neighbouring texts apart: "ab" then "c" would otherwise hash like "a" then
  // "bc". The byte 0xFF never occurs in valid UTF-8.
  hasher_.write("\xFF");
  return *this;
}

// Each component's bytes, then a value mixed from their lengths; empty and "." components are
// passed over, so "/a//b/./c" hashes as "/a/b/c".
NameHasher& NameHasher::path(std::string_view value) {
  // The slashes are not hashed, so the lengths tell apart paths whose bytes run together alike.
  // "/ab/c" and "/a/bc" both write "abc", but the first ends with 2^62 + 2^61 and the second with
  // 2^63 + 2^60. A ".." is hashed like any other component.
  uint64_t lengths = 0;
  while (!value.empty()) {
    const size_t slash = value.find('/');
    const std::string_view component = value.substr(0, slash);
    value = slash == std::string_view::npos ? std::string_view() : value.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    hasher_.write(component);
    lengths = std::rotr(lengths + component.size(), 2);
  }
  return integer(lengths);
}

std::string NameHasher::hex() const { return fmt::format("{:016x}", hasher_.finish()); }

namespace {

// Creates the last folder of `folder` for its owner alone: thumbnails and copies show what
// private files hold.
Status make_private_folder(const fs::path& folder) {
  // An existing folder counts as success, so this can run before each use. mkdir makes one level
  // only; the parent has to exist.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Cannot create preview temp dir: {}", std::strerror(errno));
  }
  return {};
}

// Removes each path that resolves to a plain file directly inside `folder`; answers how many.
Result<uint64_t> remove_files_inside(const fs::path& folder, const std::vector<std::string>& paths) {
  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) return fail("Cannot create preview temp dir: {}", error.message());
  // The closing slash keeps a sibling out: with the root "/t/previews", the path "/t/previews2/x"
  // does not match.
  const std::string prefix = root.string() + "/";
  UniqueFd root_fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return fail("Cannot create preview temp dir: {}", std::strerror(errno));
  uint64_t removed = 0;
  for (const std::string& path : paths) {
    struct stat metadata;
    // A path that is gone is skipped, not an error; one listed twice is therefore counted once.
    if (lstat(path.c_str(), &metadata) != 0) continue;
    const fs::path canonical = fs::canonical(path, error);
    if (error || !canonical.string().starts_with(prefix)) continue;
    // The file the path resolves to, never a link outside that leads to it; and only a plain
    // file directly inside the folder.
    const std::string name = canonical.string().substr(prefix.size());
    if (name.find('/') != std::string::npos) continue;
    // Without AT_REMOVEDIR a folder is refused, so it stays and is not counted. The name is taken
    // relative to the opened folder.
    if (unlinkat(root_fd.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

// Both preview folders lie in the private temporary folder: the window's asset protocol serves
// only from there and the data folders, and the page shows these files through it.
Result<fs::path> private_preview_folder(const char* name) {
  ASSIGN_OR_RETURN(auto temp, platform::private_temp_dir(), "Cannot create preview temp dir");
  const fs::path folder = temp / name;
  RETURN_IF_ERROR(make_private_folder(folder));
  return folder;
}

}  // namespace

Result<fs::path> preview_temp_dir() { return private_preview_folder("thumbnails"); }

Result<fs::path> remote_copy_dir() { return private_preview_folder("previews"); }

std::string preview_temp_name(int64_t source_id, std::string_view remote_id,
                              std::string_view file_name, ContentStamp stamp) {
  // The file name is not hashed; it supplies only the extension. A renamed file with the same ids,
  // stamp and extension keeps its copy.
  const std::string hash = NameHasher()
                               .integer(static_cast<uint64_t>(source_id))
                               .text(remote_id)
                               .integer(static_cast<uint64_t>(stamp.size))
                               .integer(static_cast<uint64_t>(stamp.modified_at))
                               .hex();
  while (file_name.ends_with('/')) file_name.remove_suffix(1);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole name.
  const std::string_view last = file_name.substr(file_name.rfind('/') + 1);
  const size_t dot = last.rfind('.');
  // A leading dot or a closing one gives no extension: ".profile" and "notes." both yield the bare
  // name, while "a.tar.gz" yields "gz".
  if (last == ".." || dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) {
    return "preview_" + hash;
  }
  return fmt::format("preview_{}.{}", hash, last.substr(dot + 1));
}

Result<std::string> shell_thumbnail_path(const std::string& path, uint32_t max_size) {
  std::string canonical = path;
  // Resolving links lets different paths to one file share a thumbnail. If it fails, the path is
  // hashed as given.
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    canonical = resolved;
    std::free(resolved);
  }
  struct stat metadata;
  if (stat(path.c_str(), &metadata) != 0) return fail("Cannot read file: {}", std::strerror(errno));
  // Nanoseconds since the epoch as 128 bits: seconds × 10^9 + nanoseconds, 0 before the epoch.
  uint64_t low = 0, high = 0;
  if (metadata.st_mtim.tv_sec >= 0) {
    const auto seconds = static_cast<uint64_t>(metadata.st_mtim.tv_sec);
    const uint64_t billion = 1'000'000'000;
    // The seconds are multiplied in 32-bit halves because the product can pass 64 bits, from
    // 18,446,744,074 seconds on. For 1,700,000,000 seconds the upper half is 0, `low` becomes 1.7
    // × 10^18 and `high` stays 0.
    const uint64_t seconds_low = seconds & 0xFFFFFFFF, seconds_high = seconds >> 32;
    const uint64_t product_low = seconds_low * billion;
    const uint64_t product_mid = seconds_high * billion + (product_low >> 32);
    low = (product_mid << 32) | (product_low & 0xFFFFFFFF);
    high = product_mid >> 32;
    const uint64_t sum = low + static_cast<uint64_t>(metadata.st_mtim.tv_nsec);
    // An unsigned sum smaller than its operand has wrapped, so one is carried into the high half.
    high += sum < low;
    low = sum;
  }
  const std::string hash = NameHasher()
                               .path(canonical)
                               .integer(static_cast<uint64_t>(metadata.st_size))
                               .integer128(low, high)
                               .integer(max_size, 4)
                               .hex();
  return "shellthumb_" + hash + ".png";
}

Status remove_old_preview_folder() {
  ASSIGN_OR_RETURN(auto cache, platform::app_cache_dir(), "Cannot remove old previews");
  const fs::path folder = cache / "preview-temp";
  struct stat metadata;
  // lstat also sees a link whose target is missing, which stat would report as absent.
  if (lstat(folder.c_str(), &metadata) != 0) {
    if (errno == ENOENT) return {};
    return fail("Cannot remove old previews: {}", std::strerror(errno));
  }
  RETURN_IF_ERROR(platform::remove_tree(folder), "Cannot remove old previews");
  return {};
}

Result<uint64_t> cleanup_preview_temp_files(const std::vector<std::string>& paths) {
  // Both folders are obtained, and created if need be, before anything is removed, so a failure
  // here leaves the files alone. If the second removal fails, files removed by the first stay
  // removed, but their count is not returned.
  ASSIGN_OR_RETURN(auto thumbnails, preview_temp_dir());
  ASSIGN_OR_RETURN(auto copies, remote_copy_dir());
  ASSIGN_OR_RETURN(uint64_t removed, remove_files_inside(thumbnails, paths));
  ASSIGN_OR_RETURN(uint64_t removed_copies, remove_files_inside(copies, paths));
  return removed + removed_copies;
}

}  // namespace kendrivel::preview
