#include "runtime/app_config.h"

#include <fmt/format.h>

#ifndef KENDRIVEL_UPDATE_ENDPOINT
#define KENDRIVEL_UPDATE_ENDPOINT ""
#endif
#ifndef KENDRIVEL_UPDATER_PUBKEY
#define KENDRIVEL_UPDATER_PUBKEY ""
#endif

namespace kendrivel::runtime {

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
    if (std::string endpoint = KENDRIVEL_UPDATE_ENDPOINT; !endpoint.empty()) {
      c.updater.endpoints.push_back(endpoint +
                                    "/api/v1/update/{{target}}/{{arch}}/{{current_version}}");
    }
    c.updater.pubkey = KENDRIVEL_UPDATER_PUBKEY;
    return c;
  }();
  return config;
}

bool is_embedded_page_uri(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace kendrivel::runtime
