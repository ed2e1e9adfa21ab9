// The temporary names that uploads to network sources write before moving the file into place:
// each is recorded before its upload starts and forgotten once the name is gone from the server.
// A record found at start-up names an upload the process did not live to finish, so the name is
// ours to remove; nothing else on the server is ever taken for a leftover of ours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/store.h"

namespace kendrivel::persistence {

struct PendingUpload {
  int64_t source_id = 0;
  std::string path;
  bool operator==(const PendingUpload&) const = default;
};

Status record_pending_upload(const Database& db, int64_t source_id, std::string_view path);
Status forget_pending_upload(const Database& db, int64_t source_id, std::string_view path);
// Every recorded name, in the order recorded.
Result<std::vector<PendingUpload>> read_pending_uploads(const Database& db);

}  // namespace kendrivel::persistence
