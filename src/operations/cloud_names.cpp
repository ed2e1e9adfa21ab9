#include "operations/cloud_names.h"

#include <optional>

#include <fmt/format.h>

#include "cloud/cloud_probes.h"
#include "operations/conflict.h"
#include "persistence/files.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

constexpr uint32_t kCandidateLimit = 100;

template <typename Taken>
Result<std::string> first_free(KeepBothCandidates candidates, std::string_view name, Taken taken) {
  while (auto candidate = candidates.next()) {
    ASSIGN_OR_RETURN(bool is_taken, taken(*candidate));
    if (!is_taken) return std::move(*candidate);
  }
  return fail(ErrorCode::kAlreadyExists,
              "Could not find an unused name for '{}' at the destination", name);
}

}  // namespace

Result<std::string> unused_cloud_file_name(const persistence::Database& db,
                                           std::string_view account_id, std::string_view parent,
                                           std::string_view folder_path, std::string_view name,
                                           models::CloudProvider provider) {
  std::optional<int64_t> source_id;
  if (auto id = persistence::find_cloud_source_id(db, account_id,
                                                  models::cloud_provider_text(provider))) {
    source_id = *id;
  }
  return first_free(file_name_candidates(name, kCandidateLimit), name,
                    [&](const std::string& candidate) -> Result<bool> {
                      if (source_id) {
                        auto known = persistence::file_row_exists(
                            db, *source_id, cloud::join_cloud_path(folder_path, candidate));
                        if (known && *known) return true;
                      }
                      return cloud::cloud_item_exists(account_id, parent, candidate, provider);
                    });
}

Result<std::string> unused_cloud_folder_name(std::string_view account_id, std::string_view parent,
                                             std::string_view name,
                                             models::CloudProvider provider) {
  return first_free(folder_name_candidates(name, kCandidateLimit), name,
                    [&](const std::string& candidate) {
                      return cloud::cloud_item_exists(account_id, parent, candidate, provider);
                    });
}

}  // namespace kendrivel::operations
