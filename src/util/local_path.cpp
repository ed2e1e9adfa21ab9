/*
 * Turns a JSON string into a path, passing on the string reader's own error unchanged.
 */
#include "util/local_path.h"

namespace kendrivel {

Result<LocalPath> JsonReader<LocalPath>::read(const Json& value) {
  auto text = read_json<std::string>(value);
  if (!text) return std::unexpected(text.error());
  // Empty text fails here too.
  if (!text->starts_with('/')) {
    return fail(ErrorCode::kInvalidArgument, "Path is not absolute: {}", *text);
  }
  return LocalPath{std::move(*text)};
}

}  // namespace kendrivel
