// The S3 operations the connector composes into file and folder operations: one ListObjectsV2
// page, a sweep of every key under a prefix, CopyObject, DeleteObjects in batches, DeleteObject,
// the stat of a path; and the folder entries that listings imply. Requests go one after another;
// none is retried here.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "network/connector.h"
#include "network/s3_config.h"
#include "network/s3_requests.h"
#include "network/s3_xml.h"

namespace kendrivel::network::s3 {

inline constexpr int kSweepPageSize = 1000;
inline constexpr size_t kDeleteBatchSize = 1000;

Result<ListPage> list_objects_v2(const S3Clients& clients, const S3Config& config,
                                        std::string_view prefix,
                                        std::optional<std::string_view> delimiter,
                                        std::optional<std::string_view> continuation_token,
                                        int max_keys);

// The token that continues a truncated page. A page that says it is truncated but gives no
// token, or gives one this listing was given before (A, A or A, B, A), fails: the listing would
// be partial, or never end. `seen` holds the listing's tokens so far.
Result<std::string> next_continuation_token(ListPage& page, std::set<std::string>& seen,
                                                   std::string_view operation);

// Every key under the prefix, one page at a time in listing order, so that a folder of any size
// costs the memory of one page; a failure of the visitor ends the sweep with it.
Status sweep_keys(const S3Clients& clients, const S3Config& config, std::string_view prefix,
                         const std::function<Status(std::vector<std::string>& keys)>& visit);

// Every key under the prefix deleted, one page at a time.
Status delete_prefix(const S3Clients& clients, const S3Config& config,
                            std::string_view prefix);

Status copy_object(const S3Clients& clients, const S3Config& config,
                          std::string_view source_key, std::string_view destination_key);

// In batches of 1000, one after another; a key already gone counts as deleted, and a key that
// XML cannot carry is deleted on its own.
Status delete_objects(const S3Clients& clients, const S3Config& config,
                             const std::vector<std::string>& keys);

// A missing key is no error.
Status delete_object(const S3Clients& clients, const S3Config& config,
                            std::string_view key);

// A folder (a marker, or keys below the path) wins over a file of the same name; none when
// nothing is there.
Result<std::optional<RemoteEntry>> head_object(const S3Clients& clients,
                                                      const S3Config& config,
                                                      std::string_view path);



}  // namespace kendrivel::network::s3

namespace kendrivel::network {

RemoteEntry folder_entry(std::string_view path, std::optional<int64_t> modified);

struct FolderSeen {
  std::string path;
  std::optional<int64_t> modified;
};
void folder_entries(const std::vector<FolderSeen>& folders, std::vector<RemoteEntry>& entries);

// The part of the path before every "/" at or after `start`: "/a/b/c" from 1 gives /a, /a/b.
std::vector<std::string> ancestor_folder_paths(std::string_view path, size_t start);

// The folders a key implies: its path's ancestors, and the path itself for a folder marker.
std::set<std::string> folder_paths_for_key(const S3Config& config, std::string_view key);

// Both lists in order, without temporary upload objects.
std::vector<const ObjectSummary*> without_temp_objects(const std::vector<ObjectSummary>& first,
                                                       const std::vector<ObjectSummary>& second);

// The last "/"-separated piece, the whole path when it has none.
std::string_view last_segment(std::string_view path);

}  // namespace kendrivel::network
