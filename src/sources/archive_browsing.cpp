#include "sources/archive_browsing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "indexer/archive_extract.h"
#include "indexer/archive_members.h"
#include "indexer/copied_folder.h"
#include "indexer/source_counts.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "persistence/archive_members.h"
#include "persistence/files.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/opener.h"
#include "sources/local_copies.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::sources {
namespace {

using models::ExtractArchiveResult;

// Numbered names are tried up to this many before the folder counts as impossible to make.
constexpr int kMaxFolderNumber = 10000;

bool exists_on_disk(const std::string& path) {
  struct stat metadata;
  return ::stat(path.c_str(), &metadata) == 0;
}

void strip_all(std::string& name, std::string_view suffix) {
  while (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
}

// Makes a folder that did not exist before: "name", else "name (2)", "name (3)", ...
Result<std::filesystem::path> make_fresh_folder(const std::filesystem::path& parent,
                                                const std::string& name) {
  for (int number = 1; number <= kMaxFolderNumber; ++number) {
    std::filesystem::path candidate =
        parent / (number == 1 ? name : fmt::format("{} ({})", name, number));
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) return fail(std::strerror(errno));
  }
  return fail(std::strerror(EEXIST));
}

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) spdlog::warn("extract_archive: failed to remove {}: {}", folder.string(), ec.message());
}

// The first-time indexing of each archive now under way, by catalogue file and archive id. A
// request that finds one running waits for it and answers what it wrote, so that an archive
// opened several times at once is read once.
class IndexingInFlight {
 public:
  static IndexingInFlight& instance() {
    static IndexingInFlight runs;
    return runs;
  }

  // Answers read() as the catalogue holds the archive with no run of it under way. A run writes
  // its members in batches, so a read that overlapped one may hold part of them: it waits for
  // the run and reads again.
  template <typename Read>
  auto read_settled(const persistence::Database& db, int64_t archive_id, const Read& read)
      -> decltype(read()) {
    const Key key{db.path().native(), archive_id};
    for (;;) {
      std::shared_future<Status> running;
      uint64_t started_before = 0;
      {
        std::lock_guard lock(mutex_);
        if (auto run = runs_.find(key); run != runs_.end()) running = run->second;
        started_before = runs_started_;
      }
      if (running.valid()) {
        RETURN_IF_ERROR(running.get());
        continue;
      }
      auto answer = read();
      std::lock_guard lock(mutex_);
      if (runs_started_ == started_before) return answer;
    }
  }

  // Runs index, or waits for the run of the same archive under way and answers its status.
  Status run_once(const persistence::Database& db, int64_t archive_id,
                  const std::function<Status()>& index) {
    const Key key{db.path().native(), archive_id};
    std::promise<Status> promise;
    std::shared_future<Status> running;
    {
      std::lock_guard lock(mutex_);
      auto [run, first] = runs_.try_emplace(key);
      if (first) {
        run->second = promise.get_future().share();
        ++runs_started_;
      } else {
        running = run->second;
      }
    }
    if (running.valid()) return running.get();
    Status status = index();
    promise.set_value(status);
    std::lock_guard lock(mutex_);
    runs_.erase(key);
    return status;
  }

 private:
  using Key = std::pair<std::string, int64_t>;
  std::mutex mutex_;  // guards runs_ and runs_started_
  std::map<Key, std::shared_future<Status>> runs_;
  uint64_t runs_started_ = 0;  // of any archive: a read that saw none start saw no batch land
};

Status index_members(const persistence::Database& db, const network::ConnectorRegistry& registry,
                     EventSink& events, const persistence::FileLocation& archive,
                     int64_t archive_id) {
  if (archive.remote_id) {
    ASSIGN_OR_RETURN(auto copy, download_catalogued_file(db, registry, archive));
    // The members name the archive by its own row's path, not by the copy read here.
    auto inserted = indexer::insert_archive_members_locked(db, archive.source_id, archive_id, copy,
                                                           archive.path);
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    if (!inserted) {
      return std::unexpected(inserted.error().context("Failed to index cloud archive"));
    }
  } else {
    if (!exists_on_disk(archive.path)) {
      return fail(ErrorCode::kNotFound, "Archive file not found: {}", archive.path);
    }
    RETURN_IF_ERROR(
        indexer::insert_archive_members_locked(db, archive.source_id, archive_id, archive.path),
        "Failed to index archive");
  }
  indexer::emit_source_count(events, db, archive.source_id);
  return {};
}

// A folder of its own for each extraction of a remote archive, inside the temporary extraction
// folder (this user's alone, and removed with the window like the member copies).
Result<std::filesystem::path> make_private_extraction_folder() {
  ASSIGN_OR_RETURN(auto root, indexer::temp_extraction_root());
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat metadata;
  if (::lstat(root.c_str(), &metadata) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(metadata.st_mode) || metadata.st_uid != ::geteuid()) {
    return fail("{} is not a private folder", root.string());
  }
  std::string pattern = (root / "archive-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
  return std::filesystem::path(pattern);
}

// A cloud or network archive has no folder beside it on this disk: it is downloaded into the
// private temporary folder, unpacked into a new folder there (which is opened for the user, as
// nothing of it joins a source), and the downloaded copy is removed whatever happens.
Result<ExtractArchiveResult> extract_remote_archive(const persistence::Database& db,
                                                    const network::ConnectorRegistry& registry,
                                                    const persistence::FileLocation& archive) {
  ASSIGN_OR_RETURN(auto copy, download_catalogued_file(db, registry, archive));
  auto remove_copy = [&] {
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
  };
  auto folder = make_private_extraction_folder();
  if (!folder) {
    remove_copy();
    return ExtractArchiveResult{ExtractArchiveResult::Error{
        fmt::format("Failed to create destination directory: {}", folder.error().message())}};
  }
  const std::filesystem::path destination =
      *folder / extract_destination_name(std::filesystem::path(archive.path));
  auto extracted = indexer::extract_archive_to(copy, destination);
  remove_copy();
  if (!extracted) {
    remove_folder(*folder);
    return ExtractArchiveResult{
        ExtractArchiveResult::ExtractionFailed{extracted.error().message()}};
  }
  if (auto opened = platform::open_path(destination); !opened) {
    spdlog::warn("extract_archive: cannot open {}: {}", destination.string(),
                 opened.error().message());
  }
  return ExtractArchiveResult{
      ExtractArchiveResult::Success{*extracted, lossy_utf8(destination.native())}};
}

// The members of a remote archive that an earlier version named after the copy it read them
// from are named after the archive again (a member's path shows which archive holds it).
Result<std::vector<models::FileEntry>> members_named_after_archive(
    const persistence::Database& db, int64_t archive_id, std::vector<models::FileEntry> members) {
  ASSIGN_OR_RETURN(auto archive, persistence::file_location_by_id(db, archive_id),
                   "Archive not found");
  const std::string prefix = archive.path + ":";
  const bool named = std::all_of(members.begin(), members.end(), [&](const models::FileEntry& m) {
    return m.path.starts_with(prefix);
  });
  if (named) return members;
  ASSIGN_OR_RETURN(auto renamed,
                   persistence::name_members_after_archive(db, archive_id, archive.path));
  spdlog::info("archive {}: {} member(s) named after it again", archive_id, renamed);
  return list_archive_entries(db, archive_id);
}

}  // namespace

Result<std::vector<models::FileEntry>> list_archive_entries(const persistence::Database& db,
                                                            int64_t archive_id) {
  auto count = persistence::count_archive_members(db, archive_id);
  if (!count) return std::unexpected(count.error());
  if (*count > kMaxListedMembers) {
    return fail(ErrorCode::kUnsupported, "Archive has too many members to list: {} (at most {})",
                *count, kMaxListedMembers);
  }
  return persistence::list_archive_members(db, archive_id);
}

Result<std::vector<models::FileEntry>> get_archive_contents(
    const persistence::Database& db, const network::ConnectorRegistry& registry, EventSink& events,
    int64_t archive_id) {
  // The batches of a run under way are in the catalogue already: they are not the answer.
  auto members = IndexingInFlight::instance().read_settled(
      db, archive_id, [&] { return list_archive_entries(db, archive_id); });
  if (!members) return members;
  if (!members->empty()) return members_named_after_archive(db, archive_id, std::move(*members));
  // A catalogue that cannot answer is not a missing archive: the cause's code is kept.
  ASSIGN_OR_RETURN(auto archive, persistence::file_location_by_id(db, archive_id),
                   "Archive not found");
  auto indexed = IndexingInFlight::instance().run_once(db, archive_id, [&]() -> Status {
    // A run that ended since the first read has written the members already.
    auto present = persistence::count_archive_members(db, archive_id);
    if (!present) return std::unexpected(present.error());
    if (*present > 0) return {};
    return index_members(db, registry, events, archive, archive_id);
  });
  if (!indexed) return std::unexpected(indexed.error());
  return IndexingInFlight::instance().read_settled(
      db, archive_id, [&] { return list_archive_entries(db, archive_id); });
}

std::string extract_destination_name(const std::filesystem::path& archive_path) {
  const std::string file_name = archive_path.filename().native();
  if (is_valid_utf8(file_name) &&
      (file_name.ends_with(".tar.gz") || file_name.ends_with(".tar.bz2") ||
       file_name.ends_with(".tar.xz"))) {
    std::string name = file_name;
    for (std::string_view suffix : {".gz", ".bz2", ".xz", ".tar"}) strip_all(name, suffix);
    return name.empty() ? "extracted" : name;
  }
  const std::string stem = archive_path.filename().stem().native();
  return stem.empty() || !is_valid_utf8(stem) ? "extracted" : stem;
}

Result<ExtractArchiveResult> extract_archive(const persistence::Database& db,
                                             const network::ConnectorRegistry& registry,
                                             EventSink& events, int64_t archive_id) {
  ASSIGN_OR_RETURN(auto archive, persistence::file_location_by_id(db, archive_id),
                   "Archive not found");
  if (archive.remote_id) return extract_remote_archive(db, registry, archive);
  const std::filesystem::path archive_path(archive.path);
  const std::filesystem::path parent = archive_path.parent_path();
  if (parent.empty() || !archive_path.has_filename()) return fail("Cannot get parent directory");
  // Checked before the folder is made, so that a missing archive leaves nothing behind.
  if (!exists_on_disk(archive.path)) {
    return ExtractArchiveResult{ExtractArchiveResult::ArchiveNotFound{archive.path}};
  }
  auto destination = make_fresh_folder(parent, extract_destination_name(archive_path));
  if (!destination) {
    return ExtractArchiveResult{ExtractArchiveResult::Error{
        fmt::format("Failed to create destination directory: {}", destination.error().message())}};
  }
  auto extracted = indexer::extract_archive_to(archive_path, *destination);
  if (!extracted) {
    remove_folder(*destination);
    return ExtractArchiveResult{
        ExtractArchiveResult::ExtractionFailed{extracted.error().message()}};
  }
  indexer::insert_copied_folder_to_db(db, *destination);
  if (auto source_id = persistence::local_source_id_of(db, destination->native())) {
    events.emit(models::kLocalFilesChangedEvent, Json(models::LocalFilesChanged{*source_id}));
  }
  return ExtractArchiveResult{
      ExtractArchiveResult::Success{*extracted, lossy_utf8(destination->native())}};
}

}  // namespace kendrivel::sources
