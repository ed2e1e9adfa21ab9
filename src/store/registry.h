// The store of every catalogued source, found by its id, and of a cloud account named by a
// destination. Stores are made per call from the source's row: a source edited or removed
// meanwhile is never served from a stale copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "models/source.h"
#include "network/registry.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "store/store.h"

namespace kendrivel::store {

// The failure of a network source when the registry was made without connectors.
inline constexpr const char* kNoNetworkAccess =
    "Network sources cannot be reached by this transfer";

// A catalogued file as its store names it.
struct StoredFile {
  std::shared_ptr<const Store> store;
  ItemRef ref;
};

class StoreRegistry {
 public:
  // Without connectors every network source fails with kNoNetworkAccess.
  StoreRegistry(const persistence::Database& db, const network::ConnectorRegistry* connectors);

  // "Source not found" (kNotFound) for an id without a row; a network source's own resolution
  // failures (protocol, credentials) pass unchanged.
  Result<std::shared_ptr<const Store>> for_source(int64_t source_id) const;

  // The store of the file's source and the file's reference in it: a local row's path taken
  // from its source's folder, a remote row's path with the service's id where it keeps one.
  Result<StoredFile> for_file(const persistence::FileRecord& file) const;

  // The folder at `path` of the source (with the service's id where it keeps one): a local
  // source's folder on the disk store, whatever its source's root.
  Result<StoredFile> for_folder(int64_t source_id, std::string path,
                                std::optional<std::string> id) const;

  // This machine's file system as one store, its paths absolute: the same store for every local
  // folder, so that one on this disk moves to another by a rename.
  const std::shared_ptr<const Store>& disk() const { return disk_; }

  std::shared_ptr<const Store> for_account(models::CloudProvider provider,
                                           std::string account_id) const;

 private:
  const persistence::Database& db_;
  const network::ConnectorRegistry* connectors_;
  std::shared_ptr<const Store> disk_;
};

}  // namespace kendrivel::store
