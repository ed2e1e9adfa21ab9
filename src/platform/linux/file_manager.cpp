/*
 * Shows a file in the desktop's file manager. The path becomes a file URI and goes to the
 * FileManager1 service on the session bus; if that call fails for whatever reason, the containing
 * folder is opened instead.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>

#include <spdlog/spdlog.h>

#include "platform/linux/glib_text.h"
#include "platform/opener.h"

namespace kendrivel::platform {
namespace {

// Long enough for a file manager that D-Bus starts on demand.
constexpr int kShowItemsTimeoutMs = 10000;

// Copies the text before freeing the error, and leaves the caller's pointer null.
std::string take_message(GError*& error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

Status show_items(const char* uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail(take_message(error));
  // The "^as" format reads the array up to its null entry.
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return fail(take_message(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace

Status show_in_file_manager(const std::filesystem::path& path) {
  std::error_code ec;
  // g_filename_to_uri refuses a relative path.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  GError* error = nullptr;
  GText uri(g_filename_to_uri(absolute.c_str(), nullptr, &error));
  if (!uri) return fail(take_message(error));
  auto shown = show_items(uri.get());
  if (shown) return {};
  spdlog::info("show_in_file_manager: no file manager answered ({}); opening the folder",
               shown.error().message());
  // The fallback opens the folder without selecting the item, and its status becomes the result.
  return open_path(absolute.parent_path());
}

}  // namespace kendrivel::platform
