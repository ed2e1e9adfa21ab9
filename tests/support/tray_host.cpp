/*
 * Plays the desktop's side of the notification area over D-Bus. TrayWatcherBus writes an embedded
 * Python script to disk and runs it; registrations reach the C++ side through a record file that
 * wait_for_item() polls. The service name found there, together with the bus address, is what a
 * TrayItemClient is built from. Its property(), menu_labels() and click() go through call(), which
 * turns a failed D-Bus call into an exception.
 */
#include "support/tray_host.h"

#include <fstream>
#include <stdexcept>
#include <thread>

namespace kendrivel::testing {
namespace {

namespace fs = std::filesystem;

// The ready line is printed after the bus name is requested and the object exported, so whoever
// waits for that line can call the watcher straight away. The record file is closed before the
// method returns, so a caller that has its reply can count on the line being there.
constexpr const char* kWatcherService =
    R"py(# A stand-in StatusNotifierWatcher for tests, run under dbus-run-session or on a given
# private bus: owns org.kde.StatusNotifierWatcher there and appends the service named by every
# RegisterStatusNotifierItem call to the record file, one a line, before it answers.
# Prints "<bus address> <pid>" once it is ready; SIGTERM ends it (and a bus of its own).
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.record = record

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(service + "\n")
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(INTERFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass


def main():
    record = sys.argv[1]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(INTERFACE, bus)  # noqa: F841 (kept while the loop runs)
    Watcher(bus, record)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print(os.environ["DBUS_SESSION_BUS_ADDRESS"], os.getpid(), flush=True)
    loop.run()


main()
)py";

// Consumes the error: the message is copied before g_error_free(), and the caller must not use the
// GError afterwards.
std::string checked_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Walks one dbusmenu layout item, a tuple of id, properties and children, depth first: a submenu's
// own label comes before its entries. An item with neither a label nor the separator type, as a
// root may be, adds nothing itself. A root over "Open", a separator and "Quit" gives {"Open", "-",
// "Quit"}.
void collect_labels(GVariant* item, std::vector<std::string>& labels) {
  GVariant* properties = g_variant_get_child_value(item, 1);
  GVariant* children = g_variant_get_child_value(item, 2);
  const char* type = nullptr;
  const char* label = nullptr;
  // The "&s" format borrows the text from `properties`, which must therefore stay referenced until
  // the label has been copied.
  if (g_variant_lookup(properties, "type", "&s", &type) && std::string(type) == "separator") {
    labels.push_back("-");
  } else if (g_variant_lookup(properties, "label", "&s", &label)) {
    labels.push_back(label);
  }
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Children are an array of variants, so each one is unwrapped once to reach its tuple. Both
    // calls return a new reference, released separately below.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    collect_labels(child, labels);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(properties);
}

}  // namespace

TrayWatcherBus::TrayWatcherBus(const fs::path& dir, const std::optional<std::string>& bus)
    : record_(dir / "tray_items.txt") {
  const fs::path script = dir / "tray_watcher.py";
  // The temporary stream closes at the end of this statement, so the script is complete before the
  // service starts on the next line.
  std::ofstream(script) << kWatcherService;
  service_.emplace(script, std::vector<std::string>{record_.string()}, bus);
}

// Looks at least once, even with a zero timeout, and reopens the file every 50 ms. A record file
// that does not exist yet counts as no registration. Later lines are ignored, so a second item on
// the same bus is not reported.
std::optional<std::string> TrayWatcherBus::wait_for_item(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream in(record_);
    std::string line;
    if (std::getline(in, line) && !line.empty()) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

TrayItemClient::TrayItemClient(const std::string& bus_address, std::string service)
    : service_(std::move(service)) {
  GError* error = nullptr;
  // Opens a connection of its own instead of GLib's shared session bus. The message-bus flag makes
  // GDBus register with the bus daemon, which calls to named services need.
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_ == nullptr) throw std::runtime_error("cannot reach the bus: " + checked_error(error));
}

TrayItemClient::~TrayItemClient() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

GVariant* TrayItemClient::call(const char* path, const char* interface, const char* method,
                               GVariant* parameters) const {
  GError* error = nullptr;
  // Takes over the floating reference of `parameters`, so callers build them inline and release
  // nothing but the reply. The call gives up after 10000 ms.
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, service_.c_str(), path, interface, method, parameters,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    throw std::runtime_error(std::string(method) + " failed: " + checked_error(error));
  }
  return reply;
}

GVariant* TrayItemClient::property(const char* name) const {
  GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  GVariant* value = nullptr;
  // Get answers with a tuple around one variant; the unwrapped value has its own reference and
  // outlives the reply.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::vector<std::string> TrayItemClient::menu_labels() const {
  GVariant* menu = property("Menu");
  // The path is copied into a string, because the next line releases the variant that holds the
  // text.
  std::string path = g_variant_get_string(menu, nullptr);
  g_variant_unref(menu);
  GVariant* reply = call(path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // The arguments above ask for the tree below item 0, the root, at unlimited depth (-1) and with
  // no property filter. The reply holds a revision and then the layout, hence child 1.
  GVariant* root = g_variant_get_child_value(reply, 1);
  std::vector<std::string> labels;
  collect_labels(root, labels);
  g_variant_unref(root);
  g_variant_unref(reply);
  return labels;
}

void TrayItemClient::click(const std::string& label) const {
  GVariant* menu = property("Menu");
  std::string path = g_variant_get_string(menu, nullptr);
  g_variant_unref(menu);
  // The entries' ids, from the layout of the root's children.
  GVariant* reply = call(path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)));
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  // Filled by the first entry whose label matches, which also ends the loop, so of two equal
  // labels the upper one is clicked. The layout was fetched to depth 1, so entries inside submenus
  // are not found.
  std::optional<gint32> id;
  for (gsize i = 0; i < g_variant_n_children(children) && !id; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 child_id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &child_id);
    properties = g_variant_get_child_value(child, 1);
    const char* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) id = child_id;
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  // Checked only after the variants are released, so that the exception leaks none of them.
  if (!id) throw std::runtime_error("no menu entry " + label);
  // The Event call has no result to read, but its reply is still a reference to release.
  g_variant_unref(call(path.c_str(), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u)));
}

}  // namespace kendrivel::testing
