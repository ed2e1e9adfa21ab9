/*
 * Finds a free keep-both name for a cloud folder by asking the provider about one candidate at a
 * time and returning the first it does not hold.
 */
#include "operations/cloud_names.h"

#include <optional>

#include <fmt/format.h>

#include "cloud/cloud_probes.h"
#include "operations/conflict.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

template <typename Taken>
Result<std::string> first_free(KeepBothCandidates candidates, std::string_view name, Taken taken) {
  while (auto candidate = candidates.next()) {
    // A failed lookup ends the search with its error, because a name whose state is unknown must
    // not be handed out as free.
    ASSIGN_OR_RETURN(bool is_taken, taken(*candidate));
    if (!is_taken) return std::move(*candidate);
  }
  // Reached when the timestamp name is taken as well.
  return fail(ErrorCode::kAlreadyExists,
              "Could not find an unused name for '{}' at the destination", name);
}

}  // namespace

Result<std::string> unused_cloud_folder_name(std::string_view account_id, std::string_view parent,
                                             std::string_view name,
                                             models::CloudProvider provider) {
  return first_free(folder_name_candidates(name, kKeepBothLimit), name,
                    [&](const std::string& candidate) {
                      return cloud::cloud_item_exists(account_id, parent, candidate, provider);
                    });
}

}  // namespace kendrivel::operations
