#include "platform/opener.h"

#include <gio/gio.h>

namespace kendrivel::platform {
namespace {

// GIO's launch of the default handler; the error is GIO's own message.
Status launch_default_for_uri(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(message);
  }
  return {};
}

}  // namespace

Status open_uri(const std::string& uri) {
  if (auto launched = launch_default_for_uri(uri.c_str()); !launched) {
    return fail("Failed to open {}: {}", uri, launched.error().message());
  }
  return {};
}

Status open_path(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(message);
  }
  Status launched = launch_default_for_uri(uri);
  g_free(uri);
  return launched;
}

}  // namespace kendrivel::platform
