#include "platform/mime_types.h"

#include <gio/gio.h>

#include <fmt/format.h>

namespace kendrivel::platform {

std::optional<std::string> mime_type_for_extension(std::string_view extension) {
  if (extension.find('\0') != std::string_view::npos) return std::nullopt;
  // A name that holds only the extension: the table is asked about its glob alone.
  const std::string name = fmt::format("x.{}", extension);
  gboolean uncertain = FALSE;
  char* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  std::optional<std::string> mime;
  if (type != nullptr && !uncertain) {
    if (char* text = g_content_type_get_mime_type(type)) {
      mime = text;
      g_free(text);
    }
  }
  g_free(type);
  return mime;
}

}  // namespace kendrivel::platform
