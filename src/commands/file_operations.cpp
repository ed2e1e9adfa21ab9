/*
 * Thin command wrappers over the persistence layer and the operation registry. The presets and id
 * lookups pass their arguments straight on and put the name of the failed step before the lower
 * layer's message. Cancelling reaches the running operation through the registry that the lock
 * manager holds.
 */
#include "commands/file_operations.h"

#include <spdlog/spdlog.h>

#include "persistence/rename_presets.h"

namespace kendrivel::commands {

Result<std::string> load_rename_presets(const persistence::Database& db) {
  auto presets = persistence::read_rename_presets(db);
  if (!presets) return fail("Failed to load presets: {}", presets.error().message());
  // The move hands over the string held inside the result; returning the dereferenced value alone
  // would copy it.
  return std::move(*presets);
}

Status store_rename_presets(std::string_view presets, const persistence::Database& db) {
  auto stored = persistence::write_rename_presets(db, presets);
  if (!stored) return fail("Failed to save presets: {}", stored.error().message());
  return {};
}

Result<std::vector<persistence::FileIdPath>> lookup_file_ids_by_paths(
    const std::vector<std::string>& paths, const persistence::Database& db) {
  if (paths.empty()) return std::vector<persistence::FileIdPath>();
  auto rows = persistence::file_ids_for_paths(db, paths);
  if (!rows) return fail("Failed to look up file IDs: {}", rows.error().message());
  return std::move(*rows);
}

models::OperationResult resolve_conflicts(const std::string& operation_id, size_t resolutions) {
  spdlog::warn("resolve_conflicts called for {} with {} resolutions but not yet implemented",
               operation_id, resolutions);
  return {models::OperationResult::Error{
      "Operation conflict resolution not yet implemented. Please retry the operation with "
      "conflict resolutions."}};
}

// An id that matches nothing, such as that of an operation that has already ended, is logged and
// answered with null, not treated as an error.
Json cancel_operation(const std::string& operation_id, const operations::LockManager& lock) {
  if (!lock.operations().cancel(operation_id)) {
    spdlog::info("cancel_operation: no operation {} is running", operation_id);
    return nullptr;
  }
  spdlog::info("cancel_operation: operation {} told to stop", operation_id);
  return true;
}

}  // namespace kendrivel::commands
