// The application's own updates: the check against the update service (its answer sorted into a
// minor or a major update) and the install, which downloads the offered release with progress
// events, has its signature checked, puts it in place of the running copy and restarts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::updater {

struct UpdaterSettings {
  // Update service addresses with the placeholders {{target}}, {{arch}} and
  // {{current_version}}; none when no service is configured.
  std::vector<std::string> endpoints{};
  std::string pubkey{};  // minisign public key (base64 of the key file)
  std::string current_version{};
  std::filesystem::path executable{};  // the running copy, which an install replaces
  // Test mode: the service and the downloads may be plain http on 127.0.0.1 or localhost.
  bool loopback_http_allowed = false;
};

struct UpdaterContext {
  UpdaterSettings settings{};
  std::shared_ptr<net::HttpClient> http{};
  // Ends the process and starts the executable at the path; returns only when that failed.
  std::function<void(const std::filesystem::path&)> restart{};
};

struct MinorUpdateInfo {
  std::string version;
  std::string notes;
  std::string pub_date;
};

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string pub_date;
  uint32_t major_version = 0;
};

struct UpdateCheck {
  std::string current_version;
  std::optional<MinorUpdateInfo> minor_update;
  std::optional<UpdateInfo> major_update;
};

void to_json(nlohmann::ordered_json& json, const UpdateCheck& check);

// Fails only when the updater cannot be built ("Failed to build updater: ..."): no service
// configured, or one that is not https. Every failure of the check itself is logged and
// answered without an update.
Result<UpdateCheck> check_for_updates(const UpdaterContext& context);

// Checks again, then downloads, verifies, installs and restarts; sends "update-install-progress"
// on the way. Answers only when it did not restart: with an error, or (when the restart
// returned) with success. A copy under /usr is refused before anything is contacted.
Status install_update(const UpdaterContext& context, EventSink& events);

}  // namespace kendrivel::updater
