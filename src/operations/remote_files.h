// What the transfer planner needs of network and cloud sources, implemented by the network and
// cloud layers: looking an entry up at a landing place.
// The engine only calls through this interface; retries and provider details stay behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "models/interface_enums.h"
#include "persistence/files.h"
#include "util/result.h"

namespace kendrivel::operations {

// One entry as a network server or cloud provider reports it.
struct RemoteEntry {
  bool is_folder = false;
  std::optional<uint64_t> size;
  std::optional<int64_t> modified;  // whole Unix seconds
};

// A network source resolved for use: its connector, settings and credentials.
class NetworkSource {
 public:
  virtual ~NetworkSource() = default;
  // The entry at a "/"-separated path inside the source, nullopt when there is none, or the
  // error's user text once transient failures have been retried.
  virtual Result<std::optional<RemoteEntry>> stat(const std::string& path) const = 0;
};

class RemoteFiles {
 public:
  virtual ~RemoteFiles() = default;
  virtual Result<std::shared_ptr<const NetworkSource>> resolve_network_source(
      uint64_t source_id) const = 0;
  // The item of that name in a cloud folder (the folder's id for OneDrive, its path for
  // Dropbox), nullopt when there is none, or "Failed to check folder contents: <cause>".
  virtual Result<std::optional<RemoteEntry>> probe_cloud_item(
      const std::string& account_id, const std::string& folder_ref, const std::string& name,
      models::CloudProvider provider) const = 0;
};

}  // namespace kendrivel::operations
