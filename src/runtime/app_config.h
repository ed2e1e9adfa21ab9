// The application configuration built into the executable: identity, the one window "main",
// where the page comes from, the asset scope of local files and the updater's endpoint and key.
// It is built once at start-up and read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "updater/update_service.h"

namespace kendrivel::runtime {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text() const;
};

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the page origin
  std::string title;
  int width = 0;  // initial inner size in logical pixels
  int height = 0;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file; supplied by the release build
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  WindowConfig main_window;
  UpdaterConfig updater;
  std::string package_name;
};

// The origin the embedded page is served under (custom scheme "kendrivel").
inline constexpr const char* kPageScheme = "kendrivel";
inline constexpr const char* kPageOrigin = "kendrivel://localhost";
// Scheme through which the page loads local files inside the asset scope.
inline constexpr const char* kAssetScheme = "asset";

const AppConfig& app_config();

// What the updater works with: the configuration's endpoint and key, the running version and
// the running executable. In the test mode only, KENDRIVEL_E2E_UPDATE_ENDPOINT (a loopback
// base address, "http://127.0.0.1:<port>") stands in for the update service and
// KENDRIVEL_E2E_UPDATER_PUBKEY for the key, so that a test can serve and sign its own releases.
updater::UpdaterSettings updater_settings(const AppConfig& config);

// True for an address of the embedded page ("kendrivel://localhost/...").
bool is_embedded_page_uri(std::string_view uri);

}  // namespace kendrivel::runtime
