/*
 * Checks that the source exists, derives the thumbnail's name from path and size, and has the
 * platform write the file only if nothing has that name yet.
 */
#include "preview/shell_thumbnail.h"

#include <sys/stat.h>

#include "preview/temp_files.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::preview {

void to_json(Json& json, const ThumbnailResult& result) {
  json = Json{{"thumbnailPath", result.thumbnail_path}};
}

Result<ThumbnailResult> generate_shell_thumbnail(const std::string& path, uint32_t max_size,
                                                 std::chrono::milliseconds timeout) {
  struct stat metadata;
  if (stat(path.c_str(), &metadata) != 0) return fail(ErrorCode::kNotFound, "File not found");
  ASSIGN_OR_RETURN(auto folder, preview_temp_dir());
  ASSIGN_OR_RETURN(auto name, shell_thumbnail_path(path, max_size));
  const std::filesystem::path thumbnail = folder / name;
  // lstat does not follow links, so even a dangling link counts as present.
  if (lstat(thumbnail.c_str(), &metadata) != 0) {
    RETURN_IF_ERROR(platform::write_shell_thumbnail(path, thumbnail, max_size, timeout));
  }
  // The path goes out as a JSON string, which has to be UTF-8.
  if (!is_valid_utf8(thumbnail.string())) return fail("Invalid thumbnail path");
  return ThumbnailResult{thumbnail.string()};
}

}  // namespace kendrivel::preview
