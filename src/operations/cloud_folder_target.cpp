/*
 * Decides which cloud folder a transferred folder lands in, working through the store interface
 * alone. The user's answer is first turned into a plan, then the name is looked up and the plan
 * applied to what was found. The result is a folder to fill, a skip, or a sign that the user must
 * be asked. Lookup failures are passed on and never read as a free name.
 */
#include "operations/cloud_folder_target.h"

#include <spdlog/spdlog.h>

#include "operations/conflict.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

Result<std::optional<store::Entry>> find_cloud_folder(const store::Store& store,
                                                      const store::ItemRef& parent,
                                                      std::string_view name) {
  // The reference carries only a path, built from the parent's path and the name.
  auto found = store.stat({store::child_path(parent.path, name)});
  if (!found) {
    return fail(found.error().code(), "Failed to check folder existence: {}",
                found.error().message());
  }
  if (*found && !(*found)->is_folder) {
    return fail(ErrorCode::kAlreadyExists, "'{}' exists but is a file, not a folder", name);
  }
  return std::move(*found);
}

CloudFolderPlan cloud_folder_plan(std::optional<models::ConflictResolution> resolution) {
  // No answer leads to the cautious plan, which takes over a folder only when it is empty.
  if (!resolution) return CloudFolderPlan::kReuseIfEmpty;
  switch (*resolution) {
    case models::ConflictResolution::kReplace:
      return CloudFolderPlan::kReplace;
    case models::ConflictResolution::kKeepBoth:
      return CloudFolderPlan::kKeepBoth;
    case models::ConflictResolution::kSkip:
      return CloudFolderPlan::kSkip;
  }
  return CloudFolderPlan::kReuseIfEmpty;
}

Result<CloudFolderTarget> plan_cloud_folder_target(const store::Store& store,
                                                   const store::ItemRef& parent,
                                                   std::string_view name, CloudFolderPlan plan) {
  using Folder = CloudFolderTarget::Folder;
  // A folder made here is marked known empty, so the caller has nothing to merge with.
  auto create = [&](std::string_view folder_name) -> Result<CloudFolderTarget> {
    ASSIGN_OR_RETURN(store::Entry made, store.create_folder(parent, folder_name));
    return CloudFolderTarget{Folder{std::move(made), true}};
  };
  ASSIGN_OR_RETURN(std::optional<store::Entry> found, find_cloud_folder(store, parent, name));
  // With the name free there is no clash, so even a skip or keep-both plan creates the folder
  // under its own name.
  if (!found) return create(name);
  switch (plan) {
    case CloudFolderPlan::kReplace:
      // Replace hands back the existing folder with its contents in place; nothing is deleted
      // here, and the false flag says items may already be there.
      return CloudFolderTarget{Folder{std::move(*found), false}};
    case CloudFolderPlan::kSkip:
      return CloudFolderTarget{CloudFolderTarget::Skipped{}};
    case CloudFolderPlan::kKeepBoth: {
      ASSIGN_OR_RETURN(const std::string free_name, unused_folder_name(store, parent, name));
      return create(free_name);
    }
    case CloudFolderPlan::kReuseIfEmpty:
      break;
  }
  // Listing is needed only for the unanswered case, so the other plans avoid this extra request.
  ASSIGN_OR_RETURN(const std::vector<store::Entry> children, store.list(found->ref()));
  if (!children.empty()) return CloudFolderTarget{CloudFolderTarget::NotEmpty{}};
  spdlog::info("Reusing existing empty folder: {}", found->path);
  return CloudFolderTarget{Folder{std::move(*found), true}};
}

Result<std::string> unused_folder_name(const store::Store& store, const store::ItemRef& parent,
                                       std::string_view name) {
  KeepBothCandidates candidates = folder_name_candidates(name, kKeepBothLimit);
  // Candidates are tried in order, one lookup each. If "Trip (1)" is taken and "Trip (2)" is free,
  // the second is answered.
  while (auto candidate = candidates.next()) {
    ASSIGN_OR_RETURN(const auto existing, store.stat({store::child_path(parent.path, *candidate)}));
    if (!existing) return std::move(*candidate);
  }
  return fail(ErrorCode::kAlreadyExists,
              "Could not find an unused name for '{}' at the destination", name);
}

}  // namespace kendrivel::operations
