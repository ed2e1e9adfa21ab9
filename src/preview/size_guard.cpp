/*
 * Turns one stat call into the file's size or a refusal; only the refusal for size is logged, with
 * exact byte counts.
 */
#include "preview/size_guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "util/text.h"

namespace kendrivel::preview {

Result<uint64_t> guard_preview_size(std::string_view path, uint64_t limit, std::string_view label) {
  struct stat metadata;
  // The view need not end in a null byte, hence the copy.
  if (stat(std::string(path).c_str(), &metadata) != 0) {
    if (errno == ENOENT) return fail(ErrorCode::kNotFound, "File not found");
    return fail("Cannot read file: {}", std::strerror(errno));
  }
  const auto size = static_cast<uint64_t>(metadata.st_size);
  if (size <= limit) return size;
  spdlog::info("office preview refused: {} is {} bytes, over the {} byte limit ({})", path, size,
               limit, unicode_lower(label));
  constexpr double kMiB = 1'048'576.0;
  // 60,000,000 bytes against kOfficePreviewLimit reads "57.2 MB, limit 50 MB".
  return fail("{} is too large to preview ({:.1f} MB, limit {:.0f} MB)", label,
              static_cast<double>(size) / kMiB, static_cast<double>(limit) / kMiB);
}

}  // namespace kendrivel::preview
