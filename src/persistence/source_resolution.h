// Questions about sources answered from folders instead of ids: which local source holds a path,
// whether a new local folder would nest with an existing source, and whether a remote
// destination is the root of its source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/source.h"
#include "persistence/paths.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::persistence {

struct SourceMatch {
  std::string name;
  std::string kind;  // always "local"
  int64_t id = 0;

  bool operator==(const SourceMatch&) const = default;
};

// The local source that holds the path (Within) or whose folder it is (Exact); when two hold it
// the lower id wins. Empty and relative paths, and every failure, answer nullopt.
std::optional<SourceMatch> resolve_local_path(const Database& db, std::string_view path,
                                              PathMatchMode mode);

// The walk behind resolve_local_path: local sources in ascending id order, each tested first by
// canonical form (when `canonical` is given and the source folder resolves), then by text.
Result<std::optional<SourceMatch>> resolve_source(const Database& db,
                                                  const std::optional<std::string>& canonical,
                                                  PathMatchMode mode, std::string_view normalized);

// resolve_local_path in Within mode, keeping the id.
std::optional<int64_t> local_source_id_of(const Database& db, std::string_view path);

struct SourceOverlap {
  models::Source source;
  bool is_parent = false;  // true: the candidate contains the source; false: it lies inside it
};

// The first visible local source that the candidate folder would contain or lie inside, at a
// "/" boundary. Equal folders are neither. An empty or relative candidate is an error.
Result<std::optional<SourceOverlap>> find_overlapping_local_sources(const Database& db,
                                                                    std::string_view candidate);

struct RemoteSourceRoot {
  std::string name;
  std::string type;  // "cloud" or "network"
  int64_t id = 0;
};

// Name and type of a cloud or network source; the no-row error for any other id.
Result<std::pair<std::string, std::string>> remote_source_name_type(const Database& db,
                                                                    int64_t source_id);

// The source when the destination (a folder id or a path) is its root; nullopt otherwise and on
// every failure. Answers without a query when neither the id nor the path names a root.
std::optional<RemoteSourceRoot> remote_source_rooted_at(const Database& db, int64_t source_id,
                                                        const std::optional<std::string>& folder_id,
                                                        std::string_view destination_path);

}  // namespace kendrivel::persistence
