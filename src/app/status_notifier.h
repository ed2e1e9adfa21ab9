// A notification-area icon as a freedesktop StatusNotifierItem on the session bus, with its
// menu exported through com.canonical.dbusmenu. The item registers with the
// StatusNotifierWatcher whenever one appears on the bus, so a tray host started later still
// shows it. Without a session bus there is no icon, and the item does nothing.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kendrivel::app {

class StatusNotifierItem {
 public:
  struct MenuEntry {
    std::string id;  // empty for a separator
    std::string label;
  };
  struct Options {
    std::string id;
    std::string title;
    GdkPixbuf* icon = nullptr;  // the picture of the item's pixmap (borrowed for create)
    std::vector<MenuEntry> menu;
    std::function<void(std::string_view id)> on_menu_event;  // on the main thread
  };

  // Decodes the picture (a failure is returned) and exports the item; on the main thread.
  static Result<std::unique_ptr<StatusNotifierItem>> create(Options options);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Sets the tooltip's title; on the main thread.
  void set_tooltip(const std::string& text);

  struct Callbacks;

 private:
  explicit StatusNotifierItem(Options options) : options_(std::move(options)) {}
  Status export_on_bus();
  void register_with_watcher();

  Options options_;
  GVariant* pixmaps_ = nullptr;  // a(iiay), owned
  std::string tooltip_;
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  guint owned_name_ = 0;
  guint watcher_watch_ = 0;
};

}  // namespace kendrivel::app
