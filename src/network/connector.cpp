#include "network/connector.h"

namespace kendrivel::network {

persistence::RemoteChange to_remote_change(const RemoteEntry& entry) {
  persistence::RemoteChange change;
  if (entry.size) change.size = static_cast<int64_t>(*entry.size);
  change.modified_at = entry.modified;
  change.remote_id = entry.path;
  change.name = entry.name;
  change.path = entry.path;
  change.is_folder = entry.is_dir;
  return change;
}

Json connection_test_to_json(const ConnectionTestResult& result) {
  Json json = {{"displayEndpoint", result.display_endpoint}};
  if (result.message) json["message"] = *result.message;
  return json;
}

}  // namespace kendrivel::network
