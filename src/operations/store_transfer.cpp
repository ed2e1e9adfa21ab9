#include "operations/store_transfer.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "operations/conflict.h"
#include "operations/local_files.h"
#include "operations/staging_folder.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/remote_delta.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "platform/mime_types.h"
#include "util/content_hash.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::ConflictResolution;
using models::Destination;
using persistence::FileRecord;

// A folder path as the stores take it: "" for the root, else one leading "/" and none trailing.
std::string store_folder_path(std::string_view path) {
  const size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const size_t last = path.find_last_not_of('/');
  return fmt::format("/{}", path.substr(first, last - first + 1));
}

// The landing name of the file against what the folder holds and the user's answers; nullopt
// when the file stays where it is (skipped, a clash recorded for the user, or onto itself).
Result<std::optional<ClashAnswer>> settle_clash(const FileRecord& file, const StoreFolder& to,
                                                bool onto_own_path,
                                                const ConflictResolutions& resolutions,
                                                std::vector<models::FileConflict>& conflicts,
                                                const persistence::Database& db) {
  const std::string path = store::child_path(to.folder.path, file.name);
  ASSIGN_OR_RETURN(const auto existing, to.store->stat({path}),
                   "Failed to read destination metadata");
  if (!existing) return ClashAnswer{ClashAnswer::Step::kPlace, file.name, false};
  const auto found = resolutions.find(file.path);
  const auto answer =
      found == resolutions.end() ? std::nullopt : std::optional(found->second);
  if ((!answer || answer == ConflictResolution::kReplace) && existing->is_folder) {
    return fail(ErrorCode::kAlreadyExists,
                "A folder named \"{}\" already exists at the destination", file.name);
  }
  ASSIGN_OR_RETURN(ClashAnswer settled, answer_clash(answer, file.name, onto_own_path, [&] {
                     return unused_store_name(to, file.name, db);
                   }));
  if (settled.step == ClashAnswer::Step::kAsk) {
    const auto [size, modified] = source_size_and_time(file);
    conflicts.push_back({.source_path = file.path,
                         .destination_path = to.clash_prefix + path,
                         .source_size = size,
                         .source_modified = modified,
                         .destination_size = existing->size.value_or(0),
                         .destination_modified = existing->modified.value_or(0),
                         .is_folder = false,
                         .can_replace = !onto_own_path});
  }
  if (settled.step != ClashAnswer::Step::kPlace) return std::nullopt;
  return settled;
}

Status as_status(const Result<int>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// The row of a file moved inside its store takes the new place, keeping its id and with it its
// tags and labels.
void follow_stored_row(const persistence::Database& db, const FileRecord& file,
                       const store::Entry& entry) {
  const std::string name(store::base_name(entry.path));
  const int64_t size = static_cast<int64_t>(entry.size.value_or(file.size));
  const int64_t modified = entry.modified.value_or(file.modified_at.value_or(0));
  const std::string parent = persistence::parent_path_of(entry.path);
  // A row of a store that names entries by path holds the path as its remote id too.
  const Status moved =
      entry.id ? persistence::relocate_file_row(
                     db, {file.id, file.source_id, file.source_id, name,
                          persistence::extension_of(name), entry.path, parent, size, modified})
               : as_status(persistence::update_network_file_row(
                     db, file.id, name, persistence::extension_of(name), entry.path, parent, size,
                     modified));
  if (!moved) spdlog::warn("Row of {} not moved: {}", entry.path, moved.error().message());
}

const ContentHash* hash_of_kind(std::span<const ContentHash> hashes, HashKind kind) {
  const auto found = std::ranges::find(hashes, kind, &ContentHash::kind);
  return found == hashes.end() ? nullptr : &*found;
}

// The hash of one kind of the content sent: computed on a thread of its own while the upload
// runs, stopped when it is no longer wanted (the upload failed) so that nobody waits for the rest
// of a large file; or known already, from the pass that checked a download.
class SentHash {
 public:
  SentHash(const fs::path& content, HashKind kind)
      : hashes_(std::async(std::launch::async, [&content, kind, stop = stop_.get_token()] {
          const HashKind kinds[] = {kind};
          return hash_file(content, kinds, stop);
        })) {}
  explicit SentHash(ContentHash known) : known_(std::move(known)) {}
  ~SentHash() { stop_.request_stop(); }
  SentHash(const SentHash&) = delete;
  SentHash& operator=(const SentHash&) = delete;

  Result<std::vector<ContentHash>> get() {
    if (known_) return std::vector<ContentHash>{*known_};
    return hashes_.get();
  }

 private:
  std::stop_source stop_;
  std::optional<ContentHash> known_;
  std::future<Result<std::vector<ContentHash>>> hashes_;
};

// Whether the store holds what was sent: the most trusted hash the store declares and gave for
// the file, against the same hash of the content sent (`first_kind`: the hash of the kind the
// store trusts most). A file the service gave no hash for was checked for its size alone.
Status verify_content(const fs::path& sent, const store::Entry& put,
                      const store::Capabilities& can, std::optional<SentHash>& first_kind) {
  for (size_t i = 0; i < can.content_hashes.size(); ++i) {
    const HashKind kind = can.content_hashes[i];
    const ContentHash* given = hash_of_kind(put.hashes, kind);
    if (given == nullptr) continue;
    const HashKind kinds[] = {kind};
    ASSIGN_OR_RETURN(const std::vector<ContentHash> local,
                     i == 0 && first_kind ? first_kind->get() : hash_file(sent, kinds));
    if (local.front().value == given->value) return {};
    return std::unexpected(store::arrival_mismatch(store::Arrival::kUpload, hash_name(kind),
                                                   local.front().value, given->value));
  }
  return {};
}

// The hash a store gave for a file, of the most trusted kind it declares.
std::optional<ContentHash> trusted_hash(const store::Capabilities& can,
                                        std::span<const ContentHash> given) {
  for (const HashKind kind : can.content_hashes) {
    if (const ContentHash* found = hash_of_kind(given, kind)) return *found;
  }
  return std::nullopt;
}

}  // namespace

Result<DownloadedCopy> download_checked(const store::Store& from, const store::ItemRef& file,
                                        const store::Entry* listed,
                                        std::span<const HashKind> also) {
  const store::Capabilities can = from.capabilities();
  // What the source says the file holds: its listing's size and hash, or where the listing gave
  // either none, the store's answer now.
  std::optional<store::Entry> stated;
  const store::Entry* source = listed;
  if (listed == nullptr || !listed->size ||
      (!can.content_hashes.empty() && !trusted_hash(can, listed->hashes))) {
    ASSIGN_OR_RETURN(stated, from.stat(file));
    if (!stated) return fail(ErrorCode::kNotFound, "Not found: {}", file.path);
    source = &*stated;
  }
  const std::optional<ContentHash> expected = trusted_hash(can, source->hashes);
  // The hash checked here and those the caller wants next are computed as the content streams
  // into the copy, which is never read again for them.
  std::vector<HashKind> kinds;
  if (expected) kinds.push_back(expected->kind);
  for (const HashKind kind : also) {
    if (std::ranges::find(kinds, kind) == kinds.end()) kinds.push_back(kind);
  }
  ASSIGN_OR_RETURN(store::Download download, from.download(file, kinds));
  DownloadedCopy copy;
  copy.file.path = std::move(download.path);
  std::error_code error;
  copy.size = fs::file_size(copy.file.path, error);
  if (error) return fail("Failed to read the downloaded copy: {}", error.message());
  // A server may send less than the file holds in an answer that looks complete.
  if (source->size) {
    RETURN_IF_ERROR(store::check_arrived_size(store::Arrival::kDownload, *source->size, copy.size));
  }
  if (expected && download.hashes.front().value != expected->value) {
    return std::unexpected(store::arrival_mismatch(store::Arrival::kDownload,
                                                   hash_name(expected->kind), expected->value,
                                                   download.hashes.front().value));
  }
  // Wherever the copy goes on this disk it lands as a file the user made there would, with the
  // time the source's store gave.
  RETURN_IF_ERROR(platform::give_new_file_attributes(copy.file.path, source->modified),
                  "Failed to prepare the downloaded copy");
  copy.hashes = std::move(download.hashes);
  return copy;
}

Result<store::Entry> put_copy(const store::Store& from, const store::ItemRef& file,
                              const store::Entry* listed, const store::Store& to,
                              const store::ItemRef& folder, std::string_view name,
                              store::Replace replace, store::FolderCheck folder_check) {
  // The store puts the whole content under its name in one step; what it answers is checked
  // here for the size and hash of what was sent, and a copy that arrived short or damaged is
  // not left looking like a good one.
  const store::Capabilities can = to.capabilities();
  std::span<const HashKind> sent_kind;
  if (!can.content_hashes.empty()) sent_kind = can.content_hashes.first(1);
  // The content crosses through one private staging copy, unless it is on this disk; a copy
  // is checked against the source's size and hash before anything is sent.
  std::optional<DownloadedCopy> downloaded;
  fs::path content;
  uint64_t sent_size = 0;
  if (auto on_disk = from.local_file(file)) {
    if (!is_file_or_folder(*on_disk)) {
      return fail(ErrorCode::kInvalidArgument, "{}", kSkippedSpecialEntry);
    }
    content = std::move(*on_disk);
    std::error_code error;
    sent_size = fs::file_size(content, error);
    if (error) return fail("Failed to read local file metadata: {}", error.message());
  } else {
    ASSIGN_OR_RETURN(DownloadedCopy copy, download_checked(from, file, listed, sent_kind));
    sent_size = copy.size;
    content = downloaded.emplace(std::move(copy)).file.path;
  }
  // The hash of what is sent comes from the download, which computed it as the content arrived;
  // a file read in place is hashed on a thread of its own while the upload runs: hashing 200 MB
  // takes about a second and a quarter of processor time for Dropbox's content hash (SHA-256)
  // and half a second for MD5 here, which would otherwise add to every transfer.
  std::optional<SentHash> sent_hash;
  if (!sent_kind.empty()) {
    const ContentHash* known_sent =
        downloaded ? hash_of_kind(downloaded->hashes, sent_kind.front()) : nullptr;
    if (known_sent != nullptr) {
      sent_hash.emplace(*known_sent);
    } else {
      sent_hash.emplace(content, sent_kind.front());
    }
  }
  ASSIGN_OR_RETURN(store::Entry put, to.upload(content, folder, name, replace, folder_check));
  Status verified = store::check_arrived_size(store::Arrival::kUpload, sent_size, put.size);
  if (verified) verified = verify_content(content, put, can, sent_hash);
  if (!verified) {
    if (Status removed = to.remove(put.ref()); !removed) {
      spdlog::warn("Damaged upload {} not removed: {}", put.path, removed.error().message());
    }
    return std::unexpected(verified.error());
  }
  return put;
}

Result<ClashAnswer> answer_clash(std::optional<ConflictResolution> answer, std::string_view name,
                                 bool onto_itself,
                                 const std::function<Result<std::string>()>& free_name) {
  using Step = ClashAnswer::Step;
  if (!answer) return ClashAnswer{Step::kAsk, {}, false};
  switch (*answer) {
    case ConflictResolution::kSkip:
      return ClashAnswer{Step::kLeave, {}, false};
    case ConflictResolution::kReplace:
      // Replacing an entry with itself would lose it: that answer leaves it alone.
      if (onto_itself) return ClashAnswer{Step::kLeave, {}, false};
      return ClashAnswer{Step::kPlace, std::string(name), true};
    case ConflictResolution::kKeepBoth: {
      ASSIGN_OR_RETURN(std::string free, free_name());
      return ClashAnswer{Step::kPlace, std::move(free), false};
    }
  }
  return ClashAnswer{Step::kLeave, {}, false};
}

Result<std::optional<StoreFolder>> store_folder_of(const Destination& destination,
                                                   const store::StoreRegistry& stores,
                                                   const persistence::Database& db) {
  if (const auto* cloud = std::get_if<Destination::Cloud>(&destination.value)) {
    return StoreFolder{
        stores.for_account(cloud->provider, cloud->account_id),
        {store_folder_path(cloud->folder_path),
         cloud->folder_id.empty() ? std::nullopt : std::optional(cloud->folder_id)},
        persistence::cloud_source_id_for_account(db, cloud->account_id, cloud->provider),
        "cloud:"};
  }
  if (const auto* network = std::get_if<Destination::Network>(&destination.value)) {
    const auto source_id = static_cast<int64_t>(network->source_id);
    ASSIGN_OR_RETURN(auto store, stores.for_source(source_id));
    return StoreFolder{
        std::move(store), {store_folder_path(network->folder_path)}, source_id, "network:"};
  }
  return std::nullopt;
}

Result<FileTransferOutcome> transfer_into_store(OperationKind action, const FileRecord& file,
                                                const StoreFolder& to,
                                                const ConflictResolutions& resolutions,
                                                std::vector<models::FileConflict>& conflicts,
                                                const store::StoreRegistry& stores,
                                                const persistence::Database& db) {
  const bool move = action == OperationKind::kMove;
  ASSIGN_OR_RETURN(const store::StoredFile from, stores.for_file(file));
  const bool same_store = to.source_id == file.source_id;
  const bool onto_own_path =
      same_store && store::child_path(to.folder.path, file.name) == from.ref.path;
  ASSIGN_OR_RETURN(const auto placement,
                   settle_clash(file, to, onto_own_path, resolutions, conflicts, db));
  if (!placement) return FileTransferOutcome{};

  // Inside one store the service does it, when it can and nothing is in the way.
  const store::Capabilities can = to.store->capabilities();
  if (same_store && !placement->replace) {
    if (move && can.server_side_move) {
      ASSIGN_OR_RETURN(const store::Entry moved,
                       to.store->move(from.ref, to.folder, placement->name));
      follow_stored_row(db, file, moved);
      return FileTransferOutcome{true, file.id, std::nullopt};
    }
    if (!move && can.server_side_copy) {
      ASSIGN_OR_RETURN(const auto original, from.store->stat(from.ref));
      if (!original) return fail(ErrorCode::kNotFound, "Source file not found: {}", file.path);
      ASSIGN_OR_RETURN(const store::Entry copied,
                       to.store->copy(from.ref, to.folder, placement->name));
      // A service's own copy is checked as one made here would be.
      if (original->size && copied.size && *copied.size != *original->size) {
        if (Status removed = to.store->remove(copied.ref()); !removed) {
          spdlog::warn("Short copy {} not removed: {}", copied.path, removed.error().message());
        }
        return fail(ErrorCode::kDataLoss,
                    "Server-side copy verification failed: size mismatch ({} != {})", *copied.size,
                    *original->size);
      }
      return FileTransferOutcome{true, record_stored_file(db, *to.source_id, copied), std::nullopt};
    }
  }

  ASSIGN_OR_RETURN(
      const store::Entry put,
      put_copy(*from.store, from.ref, nullptr, *to.store, to.folder, placement->name,
               placement->replace ? store::Replace::kYes : store::Replace::kNo, to.folder_check));

  FileTransferOutcome outcome{true, std::nullopt, std::nullopt};
  // The source of a move goes only now that its copy has arrived whole.
  Status removed = move ? from.store->remove(from.ref) : Status{};
  if (!removed) {
    // A remote store's removal names its own step; one on this disk is worded here.
    outcome.source_kept =
        from.store->local_file(from.ref)
            ? fmt::format("Failed to remove source file: {}", removed.error().message())
            : removed.error().message();
  }
  if (placement->replace && to.source_id) {
    (void)persistence::delete_file_at_path(db, *to.source_id, put.path);
  }
  if (move && removed && same_store && (!put.id || put.id == file.remote_id)) {
    follow_stored_row(db, file, put);
    outcome.new_id = file.id;
    return outcome;
  }
  if (to.source_id) outcome.new_id = record_stored_file(db, *to.source_id, put);
  if (move && removed) (void)persistence::delete_files_from_index(db, {file.id});
  return outcome;
}

Result<std::string> unused_store_name(const StoreFolder& in, std::string_view name,
                                      const persistence::Database& db) {
  KeepBothCandidates candidates = file_name_candidates(name, kKeepBothLimit);
  while (auto candidate = candidates.next()) {
    const std::string path = store::child_path(in.folder.path, *candidate);
    if (in.source_id) {
      if (auto known = persistence::file_row_exists(db, *in.source_id, path); known && *known) {
        continue;
      }
    }
    ASSIGN_OR_RETURN(const auto existing, in.store->stat({path}));
    if (!existing) return std::move(*candidate);
  }
  return fail(ErrorCode::kAlreadyExists,
              "Could not find an unused name for '{}' at the destination", name);
}

std::optional<int64_t> record_stored_file(const persistence::Database& db, int64_t source_id,
                                          const store::Entry& entry) {
  const std::string name(store::base_name(entry.path));
  const auto extension = persistence::extension_of(name);
  auto id = persistence::insert_cloud_file(
      db, source_id, entry.id.value_or(entry.path), name, entry.path,
      static_cast<int64_t>(entry.size.value_or(0)), entry.modified,
      extension ? platform::mime_type_for_extension(*extension) : std::nullopt);
  if (!id) {
    spdlog::warn("Row of {} not written: {}", entry.path, id.error().message());
    return std::nullopt;
  }
  return *id;
}

}  // namespace kendrivel::operations
