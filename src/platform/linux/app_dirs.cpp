// XDG base directories: $XDG_*_HOME when set to an absolute path, else the default under $HOME.
#include "platform/app_dirs.h"

#include "util/env.h"

namespace kendrivel::platform {
namespace {

// Works out the user's base folders from the environment anew on each call, creating nothing on
// disk; xdg_dir adds the application's own folder to what this finds.
Result<std::filesystem::path> xdg_base(const char* variable, const char* home_default) {
  // An empty or relative value falls through to HOME: XDG_CACHE_HOME=tmp still gives $HOME/.cache.
  if (auto value = env_value(variable); value && std::filesystem::path(*value).is_absolute()) {
    return std::filesystem::path(*value);
  }
  auto home = env_value("HOME");
  if (!home)
    return fail("Failed to find the {} folder: neither {} nor HOME is set", home_default, variable);
  // home_default must stay relative, since "/" with an absolute right side would discard HOME.
  return std::filesystem::path(*home) / home_default;
}

Result<std::filesystem::path> xdg_dir(const char* variable, const char* home_default) {
  auto base = xdg_base(variable, home_default);
  if (!base) return base;
  return *base / kAppIdentifier;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> app_state_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }
Result<std::filesystem::path> app_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }
// Uses xdg_base, not xdg_dir: autostart.cpp appends "autostart" itself, and the desktop would not
// look below com.kendrivel.
Result<std::filesystem::path> user_config_dir() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

}  // namespace kendrivel::platform
