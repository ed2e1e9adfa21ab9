/*
 * Builds the application's configuration on first use, derives the updater's settings from it and
 * recognises addresses of the embedded page. The configuration is one function-local static filled
 * from literals, build-time macros and environment overrides, so a change to the environment after
 * the first call is not seen. The updater's settings are made anew on each call, from the
 * configuration passed in plus the executable and test mode found at that moment.
 */
#include "runtime/app_config.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "cloud/oauth_config.h"
#include "platform/process_restart.h"
#include "util/test_hooks.h"

#ifndef KENDRIVEL_UPDATE_ENDPOINT
#define KENDRIVEL_UPDATE_ENDPOINT ""
#endif
#ifndef KENDRIVEL_UPDATER_PUBKEY
#define KENDRIVEL_UPDATER_PUBKEY ""
#endif

namespace kendrivel::runtime {
namespace {

// Joined to the endpoint by plain concatenation, not through fmt, so the doubled braces stay in
// the string as written.
constexpr const char* kUpdatePath = "/api/v1/update/{{target}}/{{arch}}/{{current_version}}";

}  // namespace

std::string SemanticVersion::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

const AppConfig& app_config() {
  static const AppConfig config = [] {
    AppConfig c;
    c.product_name = "Kendrivel";
    c.version = {1, 8, 2};
    c.identifier = "com.kendrivel";
    c.package_name = "kendrivel";
    c.main_window = WindowConfig{
        .label = "main",
        .url = "index.html",
        .title = "Kendrivel",
        .width = 800,
        .height = 600,
    };
    // The update service and its verification key belong to whoever publishes releases; a
    // build without them has no updater endpoint.
    // In the test mode a loopback service of the test's own may stand in.
    if (std::string endpoint =
            cloud::endpoint_setting("KENDRIVEL_E2E_UPDATE_ENDPOINT", KENDRIVEL_UPDATE_ENDPOINT);
        !endpoint.empty()) {
      c.updater.endpoints.push_back(endpoint + kUpdatePath);
    }
    c.updater.pubkey = KENDRIVEL_UPDATER_PUBKEY;
    // The override needs the test mode and a non-empty value; otherwise the built-in key set above
    // stays.
    if (const char* key = std::getenv("KENDRIVEL_E2E_UPDATER_PUBKEY");
        test_mode_enabled() && key != nullptr && *key != '\0') {
      c.updater.pubkey = key;
    }
    return c;
  }();
  return config;
}

updater::UpdaterSettings updater_settings(const AppConfig& config) {
  // An executable that cannot be determined becomes an empty path here, not an error.
  return {
      .endpoints = config.updater.endpoints,
      .pubkey = config.updater.pubkey,
      .current_version = config.version.text(),
      .executable = platform::running_executable().value_or(std::filesystem::path()),
      .loopback_http_allowed = test_mode_enabled(),
  };
}

// The prefix alone is not enough: the origin followed by "x" or ":80" also starts with it, so the
// next character must be "/" or the address must end there.
bool is_embedded_page_uri(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace kendrivel::runtime
