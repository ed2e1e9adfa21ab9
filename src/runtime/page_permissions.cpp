/*
 * Decides which commands the page may call and which addresses it may open.
 * check_command_permission splits names by the "plugin:" prefix: plugin commands must be in the
 * grant table, while the application's own need only a local page. The table is built once from
 * grouped lists and is only read afterwards, so calls share it without a lock.
 */
#include "runtime/page_permissions.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

namespace kendrivel::runtime {
namespace {

inline constexpr std::string_view kPluginPrefix = "plugin:";
inline constexpr std::string_view kMainWindow = "main";

// The initializer_list does not own its elements, which live only as long as the local array of
// groups. The map therefore keeps copied strings as its keys.
struct PluginGrants {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// Every grant admits the local page from the window "main"; only shell|execute carries a
// command scope (scope 1: the sidecar "binaries/ql-thumb" with any arguments).
const std::unordered_map<std::string, std::optional<int>>& grant_table() {
  // The static initialiser runs once, on the first call, even when several threads arrive
  // together.
  static const auto table = [] {
    const PluginGrants grants[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "framework_version"}},
        {"autostart", {"disable", "enable", "is_enabled"}},
        {"clipboard-manager", {"read_text", "write_text"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"global-shortcut", {"is_registered", "register", "unregister"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"sharekit", {"share_file", "share_text"}},
        {"shell", {"execute"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window-state", {"restore_state", "save_window_state"}},
        {"window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    std::unordered_map<std::string, std::optional<int>> keys;
    for (const auto& group : grants) {
      for (auto command : group.commands) {
        // The key has the same form as the incoming command name, so a lookup needs no parsing:
        // "shell" and "execute" become "plugin:shell|execute".
        std::string key =
            std::string(kPluginPrefix) + std::string(group.plugin) + "|" + std::string(command);
        // An empty value means granted without a scope, while a missing key means not granted. The
        // scope goes by plugin name, so another command added to the "shell" group would get scope
        // 1 as well.
        keys.emplace(std::move(key),
                     group.plugin == "shell" ? std::optional<int>(1) : std::nullopt);
      }
    }
    return keys;
  }();
  return table;
}

std::unexpected<Error> not_allowed(std::string_view name) {
  return fail(ErrorCode::kPermissionDenied, "Command {} not allowed by ACL", name);
}

}  // namespace

// For the application's own commands the window label plays no part, and a name missing from the
// grant table is still reported as permitted with the kind own. Whether such a command exists is
// not decided here.
Result<PermittedCall> check_command_permission(std::string_view name, const CallContext& context) {
  if (!name.starts_with(kPluginPrefix)) {
    // The application has no permission manifest of its own: its commands are open to the
    // local page and closed to every other origin.
    if (!context.local_page) return not_allowed(name);
    return PermittedCall{CommandKind::own, std::nullopt};
  }
  const auto& table = grant_table();
  auto it = table.find(std::string(name));
  // The three conditions share one refusal, so the message does not tell an unknown plugin command
  // from a wrong window or a page that is not local. "plugin:app|version" passes only for the
  // local page in the window "main".
  if (it == table.end() || !context.local_page || context.window_label != kMainWindow) {
    return not_allowed(name);
  }
  return PermittedCall{CommandKind::plugin, it->second};
}

// Counts distinct plugin and command pairs, so a command listed twice in one group counts once.
size_t granted_operation_count() { return grant_table().size(); }

bool opener_url_allowed(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kAllowedPrefixes = {"mailto:", "tel:", "http://",
                                                                       "https://"};
  return std::any_of(kAllowedPrefixes.begin(), kAllowedPrefixes.end(),
                     [&](std::string_view prefix) { return url.starts_with(prefix); });
}

}  // namespace kendrivel::runtime
