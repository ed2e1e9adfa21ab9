#include "preview/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/expected_macros.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace kendrivel::preview {

void to_json(Json& json, const TextFilePreview& preview) {
  json = Json{{"content", preview.content},
              {"truncated", preview.truncated},
              {"totalSize", preview.total_size}};
}

namespace {

std::unexpected<Error> read_failure(int error_number) {
  return fail("Cannot read file: {}", std::strerror(error_number));
}

// Up to `limit` bytes; a file within the limit is read to its end, a longer one with a single
// read request. Never more than `limit` bytes are held, also for a file that grows while it is
// read or reports no size (a device, a file under /proc).
Result<std::string> read_head(const std::string& path, uint64_t size, uint64_t limit) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return read_failure(errno);
  std::string bytes;
  if (size > limit) {
    bytes.resize(static_cast<size_t>(limit));
    ssize_t n;
    do {
      n = read(fd.get(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return read_failure(errno);
    bytes.resize(static_cast<size_t>(n));
    return bytes;
  }
  bytes.resize(static_cast<size_t>(size));
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled >= limit) break;
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(limit, filled + 65536)));
    }
    ssize_t n = read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failure(errno);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Result<TextFilePreview> read_text_file_preview(const std::string& path,
                                               std::optional<uint64_t> max_bytes) {
  struct stat metadata;
  if (stat(path.c_str(), &metadata) != 0) return fail(ErrorCode::kNotFound, "File not found");
  const auto size = static_cast<uint64_t>(metadata.st_size);
  const uint64_t limit = max_bytes.value_or(kDefaultPreviewBytes);
  ASSIGN_OR_RETURN(auto bytes, read_head(path, size, limit));
  return TextFilePreview{lossy_utf8(bytes), size > limit, size};
}

}  // namespace kendrivel::preview
