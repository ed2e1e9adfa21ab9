/*
 * Puts a tray icon and its menu on the session bus through the StatusNotifierItem and dbusmenu
 * interfaces. create() converts the picture once and exports two objects; the desktop's
 * notification area then reads properties and the menu layout from them and reports clicks, which
 * end in the menu callback of the options. Registration follows the watcher's name on the bus and
 * is repeated whenever that name appears. The bus holds the item's raw address, so the destructor
 * takes back what was exported. Without a session bus the item still exists but shows nothing.
 */
#include "app/status_notifier.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace kendrivel::app {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// The menu object is exported under this path, and the item's `Menu` property sends hosts to it.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks each call against this description before it reaches method_call, so a changed
// signature here needs matching g_variant_get and g_variant_new formats in the callbacks.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The menu's one revision: its items never change.
constexpr guint32 kLayoutRevision = 1;

// The picture as the item's pixmaps: one ARGB32 image in network byte order.
GVariant* icon_pixmaps(GdkPixbuf* picture) {
  // Adding alpha gives a new picture with four bytes per pixel whether or not the source had
  // alpha, which the loop relies on.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  std::string argb;
  // Widening the width first computes the product in size_t; 32 by 32 pixels take 4096 bytes.
  argb.reserve(static_cast<size_t>(width) * height * 4);
  // Rows are found by the stride, as they may have padding at their end. The source holds red,
  // green, blue, alpha and the result puts alpha first: 10, 20, 30, 255 becomes 255, 10, 20, 30.
  for (int y = 0; y < height; ++y) {
    const guchar* p = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 4)
      argb += {char(p[3]), char(p[0]), char(p[1]), char(p[2])};
  }
  g_object_unref(rgba);
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder images;
  g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&images, "(ii@ay)", width, height, data);
  // The builder's result is floating; sinking it makes a reference that the item owns until its
  // destructor.
  return g_variant_ref_sink(g_variant_builder_end(&images));
}

// An empty array has no child to take its type from, so the type is given.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

struct StatusNotifierItem::Callbacks {
  // Menu item 0 is the root; entry i of the menu is item i + 1.
  static GVariant* menu_item_properties(const StatusNotifierItem& item, int id) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&properties, "{sv}", "children-display",
                            g_variant_new_string("submenu"));
    } else {
      // The caller must have checked the id with known_item, as the index is not checked here.
      const MenuEntry& entry = item.options_.menu[static_cast<size_t>(id - 1)];
      if (entry.id.empty()) {
        g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
      } else {
        g_variant_builder_add(&properties, "{sv}", "label",
                              g_variant_new_string(entry.label.c_str()));
        g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
      }
    }
    return g_variant_builder_end(&properties);
  }

  static bool known_item(const StatusNotifierItem& item, int id) {
    // Ids run from 0 to the number of entries, both included, as the root takes 0: with five
    // entries 5 is known and 6 is not. The sign is tested first because a negative id would turn
    // into a huge size_t.
    return id >= 0 && static_cast<size_t>(id) <= item.options_.menu.size();
  }

  // Builds one node and, for the root, its entries. A depth of 0 leaves the children out; other
  // values, negative ones included, add them. For id 0 and depth -1 each entry is built with depth
  // -2, yet gets no children as its own id is not 0. The result is floating and is taken over by
  // the container it is put in.
  static GVariant* layout(const StatusNotifierItem& item, int id, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (size_t i = 0; i < item.options_.menu.size(); ++i) {
        g_variant_builder_add(&children, "v", layout(item, static_cast<int>(i + 1), depth - 1));
      }
    }
    return g_variant_new("(i@a{sv}av)", id, menu_item_properties(item, id), &children);
  }

  // Every branch answers the invocation exactly once, and answering gives it up. The lists of
  // wanted property names are skipped and the full set is returned.
  static void on_menu_call(GDBusMethodInvocation* invocation, const StatusNotifierItem& item,
                           const char* method, GVariant* parameters) {
    std::string_view name = method;
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
      if (!known_item(item, parent)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                   "no such menu item");
        return;
      }
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout(item, parent, depth)));
    } else if (name == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder found;
      g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Unknown ids are left out of the answer without an error.
        if (known_item(item, id)) {
          g_variant_builder_add(&found, "(i@a{sv})", id, menu_item_properties(item, id));
        }
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const char* key = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &key);
      // The lookup returns its own reference to the value, so the floating dictionary can be sunk
      // and released before the value is used. An unknown id and an absent key, such as `label` on
      // a separator, end in the same error.
      GVariant* properties = known_item(item, id) ? menu_item_properties(item, id) : nullptr;
      GVariant* value =
          properties != nullptr ? g_variant_lookup_value(properties, key, nullptr) : nullptr;
      if (properties != nullptr) g_variant_unref(g_variant_ref_sink(properties));
      if (value == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                   "no such property");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      // Answered before acting, so the host does not wait for the action, which for Quit ends the
      // application.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      activate(item, id, event);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      GVariantBuilder unknown;
      g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
      std::vector<std::pair<int, std::string>> chosen;
      gint32 id = 0;
      const char* event = nullptr;
      // The events are sorted first: with five entries, a click on 5 is kept and one on 9 is
      // reported back as unknown. The text is copied, since `event` only borrows it. The kept
      // events run after the reply, in their order.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (known_item(item, id)) {
          chosen.emplace_back(id, event);
        } else {
          g_variant_builder_add(&unknown, "i", id);
        }
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &unknown));
      for (const auto& [chosen_id, chosen_event] : chosen) activate(item, chosen_id, chosen_event);
    } else if (name == "AboutToShow") {
      // The entries stay the same, so a host need not fetch the menu again before opening it.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      // A null builder gives an empty array here.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    }
  }

  // A click on an entry is its menu event; other events (hover, opened, closed) do nothing.
  static void activate(const StatusNotifierItem& item, int id, std::string_view event) {
    // The root has no entry, so id 0 is refused before 1 is taken from it; a separator passes this
    // test and is stopped by its empty id below.
    if (event != "clicked" || id <= 0 || !known_item(item, id)) return;
    const MenuEntry& entry = item.options_.menu[static_cast<size_t>(id - 1)];
    if (!entry.id.empty() && item.options_.on_menu_event) item.options_.on_menu_event(entry.id);
  }

  static void method_call(GDBusConnection*, const char*, const char*, const char* interface,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
    const auto& item = *static_cast<const StatusNotifierItem*>(self);
    // Both objects share one function table, so the interface name tells them apart.
    if (std::string_view(interface) == kMenuInterface) {
      on_menu_call(invocation, item, method, parameters);
      return;
    }
    // The icon is a menu: the host opens it on a click, and the clicks themselves do nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* item_property(const StatusNotifierItem& item, std::string_view name) {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(item.options_.id.c_str());
    if (name == "Title") return g_variant_new_string(item.options_.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // GDBus consumes the value it gets; this one is kept for later reads, so an extra reference is
    // handed out. The others are new and floating.
    if (name == "IconPixmap") return g_variant_ref(item.pixmaps_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip") {
      // The fields are icon name, icon pictures, title and text; the tooltip is sent as the title.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), item.tooltip_.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon names: the pixmap is the picture
  }

  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char* interface,
                                const char* name, GError** error, gpointer self) {
    const auto& item = *static_cast<const StatusNotifierItem*>(self);
    if (std::string_view(interface) == kItemInterface) return item_property(item, name);
    std::string_view property = name;
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    // GDBus needs the error set when null is returned.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", name);
    return nullptr;
  }

  // Called when the watcher is already on the bus and again each time it comes back, so the icon
  // returns after a restart of the notification area.
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
    static_cast<StatusNotifierItem*>(self)->register_with_watcher();
  }
};

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(Options options) {
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(std::move(options)));
  item->pixmaps_ = icon_pixmaps(std::exchange(item->options_.icon, nullptr));
  // A failed export is only logged: the caller still gets an item, and set_tooltip() and the
  // destructor test what was set up before using it.
  if (auto exported = item->export_on_bus(); !exported) {
    spdlog::info("setup: tray icon not shown: {}", exported.error().message());
  }
  return item;
}

Status StatusNotifierItem::export_on_bus() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    std::string reason = error->message;
    g_error_free(error);
    return fail(ErrorCode::kUnavailable, fmt::format("no session bus: {}", reason));
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{
      Callbacks::method_call, Callbacks::get_property, nullptr, {}};
  item_object_ = g_dbus_connection_register_object(
      bus_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface), &vtable, this,
      nullptr, &error);
  // The menu is tried only if the item succeeded, so `error` is not set twice, and a
  // `menu_object_` of 0 below stands for either failure.
  if (item_object_ != 0) {
    menu_object_ = g_dbus_connection_register_object(
        bus_, kMenuPath, g_dbus_node_info_lookup_interface(node, kMenuInterface), &vtable, this,
        nullptr, &error);
  }
  g_dbus_node_info_unref(node);
  if (menu_object_ == 0) {
    std::string reason = error != nullptr ? error->message : "not exported";
    if (error != nullptr) g_error_free(error);
    return fail(ErrorCode::kUnavailable, fmt::format("the item was not exported: {}", reason));
  }
  // The process id sets apart the names of several running programs: process 4242 gets
  // `org.kde.StatusNotifierItem-4242-1`.
  bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  owned_name_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             nullptr, nullptr, nullptr, nullptr);
  // The watch comes last, so both objects are exported and the name is requested before the
  // watcher is told.
  watcher_watch_ =
      g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     Callbacks::on_watcher_appeared, nullptr, this, nullptr);
  return {};
}

void StatusNotifierItem::register_with_watcher() {
  // The call does not block, and its answer touches no member, so the item may be gone by then. A
  // refusal is logged and not retried until the watcher appears again.
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* bus, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (reply != nullptr) {
          g_variant_unref(reply);
          spdlog::info("tray: icon registered with the notification area");
        } else {
          spdlog::warn("tray: the notification area refused the icon: {}", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

void StatusNotifierItem::set_tooltip(const std::string& text) {
  // The signal carries no text; hosts read the `ToolTip` property again, so the new text has to be
  // stored first. Without an exported item the text is just kept.
  tooltip_ = text;
  if (bus_ == nullptr || item_object_ == 0) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr,
                                nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // The watch goes first, so that no registration starts during the teardown. Each id is tested
  // because the export may have stopped at an earlier step. The connection is released after the
  // objects, which need it to be unregistered.
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  if (owned_name_ != 0) g_bus_unown_name(owned_name_);
  if (menu_object_ != 0) g_dbus_connection_unregister_object(bus_, menu_object_);
  if (item_object_ != 0) g_dbus_connection_unregister_object(bus_, item_object_);
  if (bus_ != nullptr) g_object_unref(bus_);
  if (pixmaps_ != nullptr) g_variant_unref(pixmaps_);
}

}  // namespace kendrivel::app
