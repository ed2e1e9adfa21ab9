// Test helpers for the notification-area icon: a stand-in StatusNotifierWatcher (python3 with
// dbus and gi, under dbus-run-session or on a given bus) that records every item registered with it,
// and a client that reads a registered item and its menu over that bus and clicks its entries,
// as a tray host does.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop_peers.h"

namespace kendrivel::testing {

class TrayWatcherBus {
 public:
  // On a session bus of its own, or on `bus` (the keyring's, say: the application then finds
  // its tray host and its Secret Service on the one session bus, as on a desktop).
  explicit TrayWatcherBus(const std::filesystem::path& dir,
                          const std::optional<std::string>& bus = std::nullopt);

  const std::string& address() const { return service_->address(); }
  // The service named by the first registration, waiting up to the timeout.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds timeout) const;

 private:
  std::filesystem::path record_;
  std::optional<SessionBusService> service_;
};

// One registered item, read as a tray host reads it.
class TrayItemClient {
 public:
  TrayItemClient(const std::string& bus_address, std::string service);
  ~TrayItemClient();
  TrayItemClient(const TrayItemClient&) = delete;
  TrayItemClient& operator=(const TrayItemClient&) = delete;

  // A property of org.kde.StatusNotifierItem (owned by the caller), or null.
  GVariant* property(const char* name) const;
  // The menu's entries top to bottom: each label, "-" for a separator.
  std::vector<std::string> menu_labels() const;
  // Sends "clicked" to the entry with that label.
  void click(const std::string& label) const;

 private:
  GVariant* call(const char* path, const char* interface, const char* method,
                 GVariant* parameters) const;
  GDBusConnection* bus_ = nullptr;
  std::string service_;
};

}  // namespace kendrivel::testing
