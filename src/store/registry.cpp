/*
 * Turns a source id, a catalogued file or a folder into the store that holds it and the reference
 * that store understands. Each lookup reads the source's row first and then branches on local,
 * cloud or network. The three lookups build new stores, except that local folders share the one
 * disk store made in the constructor.
 */
#include "store/registry.h"

#include <filesystem>

#include "persistence/sources.h"
#include "store/cloud_store.h"
#include "store/local_store.h"
#include "store/network_store.h"
#include "util/expected_macros.h"

namespace kendrivel::store {

// Both `db` and `connectors` are kept by reference or pointer, so they must outlive the registry.
StoreRegistry::StoreRegistry(const persistence::Database& db,
                             const network::ConnectorRegistry* connectors)
    : db_(db), connectors_(connectors), disk_(std::make_shared<const LocalStore>("/")) {}

Result<std::shared_ptr<const Store>> StoreRegistry::for_source(int64_t source_id) const {
  ASSIGN_OR_RETURN(const auto source, persistence::get_source(db_, source_id));
  if (!source) return fail(ErrorCode::kNotFound, "Source not found");
  if (const auto* local = source->local()) {
    return std::make_shared<const LocalStore>(local->path);
  }
  if (const auto* cloud = source->cloud()) {
    return for_account(cloud->provider, cloud->account_id);
  }
  // Only network sources get this far, so a registry without connectors still serves local and
  // cloud ones.
  if (connectors_ == nullptr) return fail(ErrorCode::kUnavailable, kNoNetworkAccess);
  ASSIGN_OR_RETURN(auto resolved, network::resolve_network_source(db_, *connectors_, source_id));
  // The catalogue keeps each temporary upload name while it may stand on the server.
  return std::make_shared<const NetworkStore>(std::move(resolved), &db_);
}

Result<StoredFile> StoreRegistry::for_file(const persistence::FileRecord& file) const {
  ASSIGN_OR_RETURN(const auto source, persistence::get_source(db_, file.source_id));
  if (!source) return fail(ErrorCode::kNotFound, "Source not found");
  if (const auto* local = source->local()) {
    // Purely lexical, without touching the disk: with the source at "/data/docs",
    // "/data/docs/a/b.txt" becomes "a/b.txt" and "/data/music/x" becomes "../music/x".
    const auto relative =
        std::filesystem::path(file.path).lexically_relative(local->path).generic_string();
    // Empty means no relative path exists, as between an absolute and a relative one. Testing for
    // "../" with its slash lets a name such as "..notes" through.
    if (relative.empty() || relative == ".." || relative.starts_with("../")) {
      return fail(ErrorCode::kNotFound, "Source file not found: {}", file.path);
    }
    // The source's own folder gives ".", which becomes the root "".
    return StoredFile{std::make_shared<const LocalStore>(local->path),
                      {relative == "." ? "" : "/" + relative}};
  }
  ASSIGN_OR_RETURN(auto store, for_source(file.source_id));
  return StoredFile{std::move(store), {file.path, file.remote_id}};
}

Result<StoredFile> StoreRegistry::for_folder(int64_t source_id, std::string path,
                                             std::optional<std::string> id) const {
  ASSIGN_OR_RETURN(const auto source, persistence::get_source(db_, source_id));
  if (!source) return fail(ErrorCode::kNotFound, "Source not found");
  // The disk store is rooted at "/", so `path` goes in unchanged and `id` is dropped.
  if (source->local()) return StoredFile{disk_, {std::move(path)}};
  ASSIGN_OR_RETURN(auto store, for_source(source_id));
  return StoredFile{std::move(store), {std::move(path), std::move(id)}};
}

std::shared_ptr<const Store> StoreRegistry::for_account(models::CloudProvider provider,
                                                        std::string account_id) const {
  return std::make_shared<const CloudStore>(provider, std::move(account_id));
}

}  // namespace kendrivel::store
