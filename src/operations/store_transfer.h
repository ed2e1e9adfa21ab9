// One catalogued file copied or moved into a folder of a store (a cloud account, a WebDAV share,
// an S3 bucket), whatever store the file lies in, run while the caller holds the file-operation
// lock. Inside one store that can do it, the service copies or moves the file itself; otherwise
// the file is brought into the private staging folder (read in place when it is on this disk),
// checked against the source's content hash where its store gives one, put under a temporary
// name or session that takes the file's name only once complete, checked for its size and the
// destination's content hash, and only then is the source of a move removed.
// The catalogue follows each file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/destination.h"
#include "models/replies.h"
#include "operations/plan.h"
#include "operations/progress.h"
#include "operations/staging_folder.h"
#include "operations/transfer_outcomes.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "store/registry.h"
#include "util/content_hash.h"

namespace kendrivel::operations {

// A folder of a store as a destination of files.
struct StoreFolder {
  std::shared_ptr<const store::Store> store;
  store::ItemRef folder;
  // The catalogue source whose rows the arriving files get; none for a cloud account that is
  // not catalogued.
  std::optional<int64_t> source_id;
  // How a clash names the entry in the way: "cloud:" or "network:" before its path.
  std::string clash_prefix;
  // kKnown once a file arrived in the folder: the rest of the batch no longer asks for it.
  store::FolderCheck folder_check = store::FolderCheck::kAsk;
};

// What the user's answer makes of a clash with an entry at the destination, for a file or a
// folder alike: no answer yet (ask), skip or a replace onto the entry itself (leave it), or a
// place under the same name (replacing it, for a folder merging into it) or under a free one.
struct ClashAnswer {
  enum class Step { kAsk, kLeave, kPlace };
  Step step = Step::kAsk;
  std::string name;
  bool replace = false;
};
Result<ClashAnswer> answer_clash(std::optional<models::ConflictResolution> answer,
                                 std::string_view name, bool onto_itself,
                                 const std::function<Result<std::string>()>& free_name);

// The store folder of a cloud or network destination; nullopt for a local folder.
Result<std::optional<StoreFolder>> store_folder_of(const models::Destination& destination,
                                                   const store::StoreRegistry& stores,
                                                   const persistence::Database& db);

// An unanswered clash is appended to `conflicts`; a folder of the file's name is never replaced.
Result<FileTransferOutcome> transfer_into_store(
    OperationKind action, const persistence::FileRecord& file, const StoreFolder& to,
    const ConflictResolutions& resolutions, std::vector<models::FileConflict>& conflicts,
    const store::StoreRegistry& stores, const persistence::Database& db);

// A file of `from` downloaded into Kendrivel's private temporary folder (removed with the copy)
// and checked against what its store says it holds: `listed`, its entry from a listing, else its
// stat now (also where the listing gave no size, or no hash of a kind the store declares). The
// size always, and the hash of the most trusted kind the store gave: a copy that differs is
// kDataLoss, "Download verification failed: <size or kind> mismatch (<source's> != <received>)",
// and nothing is left. The copy has the mode a new file gets under the umask and the source's
// modification time, so that it lands on this disk as the user's own file would. `also`: hashes
// of the content the caller needs next. Every hash is computed as the content streams into the
// copy, over what the copy holds.
struct DownloadedCopy {
  TemporaryFile file;
  std::vector<ContentHash> hashes;  // the checked kind, if any, then those of `also`
  uint64_t size = 0;
};
Result<DownloadedCopy> download_checked(const store::Store& from, const store::ItemRef& file,
                                        const store::Entry* listed,
                                        std::span<const HashKind> also = {});

// The file copied as `name` into `folder` of `to`: read in place when it is on this disk, else
// downloaded and checked as download_checked does (`listed`: its entry from a listing, if at
// hand); put under a temporary name or session that takes the name only once complete, and
// checked for the size sent and the content hash the store gives (kDataLoss "Upload
// verification failed: ..." when either differs, and the damaged copy removed). The source is
// left as it is. `folder_check` as the store's upload takes it.
Result<store::Entry> put_copy(const store::Store& from, const store::ItemRef& file,
                              const store::Entry* listed, const store::Store& to,
                              const store::ItemRef& folder, std::string_view name,
                              store::Replace replace, store::FolderCheck folder_check);

// The first keep-both name ("stem (n).ext", then the timestamp) that neither the catalogue nor
// the store holds in the folder.
Result<std::string> unused_store_name(const StoreFolder& in, std::string_view name,
                                      const persistence::Database& db);

// Writes (or rewrites) the row of a file the operation just put into the store: its id is the
// service's where it keeps one, else its path.
std::optional<int64_t> record_stored_file(const persistence::Database& db, int64_t source_id,
                                          const store::Entry& entry);

}  // namespace kendrivel::operations
