// The pieces every file operation on a network source shares: the resolved source as the engine
// sees it, remote path text, the catalogue rows that follow a remote change, and the local
// temporary files and folder trees of transfers. Callers hold the file-operation lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "network/network_source.h"
#include "operations/remote_files.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::operations {

// A resolved network source behind the engine's NetworkSource interface; `resolved()` gives the
// connector and settings to the network routes.
class ResolvedNetworkFiles : public NetworkSource {
 public:
  explicit ResolvedNetworkFiles(network::ResolvedNetworkSource resolved)
      : resolved_(std::move(resolved)) {}

  // NetworkConnector::stat under the retry policy; failures as their user text.
  Result<std::optional<RemoteEntry>> stat(const std::string& path) const override;

  const network::ResolvedNetworkSource& resolved() const { return resolved_; }

 private:
  network::ResolvedNetworkSource resolved_;
};

// network::resolve_network_source, shaped for RemoteFiles::resolve_network_source.
Result<std::shared_ptr<const ResolvedNetworkFiles>> resolve_network_files(
    const persistence::Database& db, const network::ConnectorRegistry& registry,
    uint64_t source_id);

// "/" + parent without its leading and trailing "/" + "/" + name; "/name" for an empty parent.
std::string join_remote_path(std::string_view parent, std::string_view name);

// "\" → "\\", "%" → "\%", "_" → "\_", for LIKE ... ESCAPE '\'.
std::string escape_like_pattern(std::string_view path);

// Catalogue rows after a remote change has succeeded. The change stands whatever the catalogue
// answers, so these never fail towards the caller.
// Inserts (or updates the row at that path of) a file whose remote id is its path; true when a
// row was written.
bool insert_network_file_row(const persistence::Database& db, int64_t source_id,
                             const network::RemoteEntry& entry);
// The row after a move or rename: name, extension, path, parent and remote id; size and time
// only when the entry has them.
void update_moved_file_row(const persistence::Database& db, int64_t file_id,
                           const network::RemoteEntry& entry);
void delete_file_row_by_path(const persistence::Database& db, int64_t source_id,
                             std::string_view path);
void delete_file_row_by_id(const persistence::Database& db, int64_t file_id);


// The files (not folders) below a local folder; what cannot be read counts nothing. Links are
// counted as files and never followed.
uint64_t count_local_files(const std::filesystem::path& root);
// Copies a folder tree, creating the destination and its missing parents; files replace what
// is there. Links to folders are not followed. The first failure ends the copy, keeping what was
// copied: "Failed to create folder: ", "Failed to read folder: " or "Failed to copy file: ".
Status copy_local_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kendrivel::operations
