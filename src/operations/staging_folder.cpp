/*
 * Gives a transfer its private place on disk and ties the removal of that folder, or of a single
 * temporary file, to the life of the owning object.
 */
#include "operations/staging_folder.h"

#include <fmt/format.h>

#include "platform/file_system.h"
#include "platform/private_temp.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

Result<StagingFolder> StagingFolder::make(std::string_view purpose) {
  const std::string context = fmt::format("Failed to create {}", purpose);
  ASSIGN_OR_RETURN(const std::filesystem::path temp, platform::private_temp_dir(), context);
  // Leftovers go before this transfer's own folder exists.
  platform::remove_abandoned_staging(temp);
  // The folder is made beside this name, under a random one of its own.
  ASSIGN_OR_RETURN(std::filesystem::path root, platform::make_staging_folder(temp / "transfer"),
                   context);
  return StagingFolder(std::move(root));
}

StagingFolder::~StagingFolder() {
  // A moved-from object has an empty path, so only the last owner removes the tree.
  if (!root_.empty()) (void)platform::remove_tree(root_);
}

TemporaryFile::~TemporaryFile() {
  if (!path.empty()) (void)platform::remove_file(path);
}

}  // namespace kendrivel::operations
