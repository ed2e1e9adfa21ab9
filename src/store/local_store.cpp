/*
 * Answers store calls from a folder on disk. A store path first goes through on_disk, which checks
 * it part by part and joins it to root_; the resulting disk path is what the file-system calls
 * get. Upload, create_folder, rename and move then read the entry back with entry_at, so the Entry
 * they return describes what is on disk after the change. Errors for missing entries are reworded
 * with the store path the caller knows. The object's only state is root_; the two counters for
 * temporary names are shared by the whole process and atomic.
 */
#include "store/local_store.h"

#include <atomic>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "platform/file_system.h"
#include "platform/private_temp.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::store {

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::Links;

// Takes the store path, not the disk path, and derives the name from it. A folder's size is left
// unset, whatever the platform reports for it.
Entry entry_of(std::string path, const platform::EntryInfo& info) {
  Entry entry{.path = path, .name = std::string(base_name(path))};
  entry.is_folder = info.kind == EntryKind::kFolder;
  if (!entry.is_folder) entry.size = info.size;
  entry.modified = info.modified;
  return entry;
}

// Passes a successful look-up, rewords kNotFound with the store path, and hands on other errors
// unchanged, so a failure to look is not mistaken for absence.
Status refuse_missing(const Result<platform::EntryInfo>& info, std::string_view path) {
  if (info) return {};
  if (info.error().code() == ErrorCode::kNotFound) {
    return fail(ErrorCode::kNotFound, "Not found: {}", path);
  }
  return std::unexpected(info.error());
}

// The temporary sibling of an entry whose name changes only in letter case.
constexpr std::string_view kCaseRenamePrefix = ".kendrivel-rename-";

// A name for a download's copy that no other download of this process or another one takes.
std::string download_name(std::string_view name) {
  // The process id separates processes and the counter separates calls within one: in process 4120
  // the third download of a.txt gets kendrivel_local_4120_2_a.txt.
  static std::atomic<uint64_t> counter{0};
  return fmt::format("kendrivel_local_{}_{}_{}", getpid(), counter.fetch_add(1), name);
}

}  // namespace

// The methods that take a new name pass this set to check_name before they touch the disk.
Capabilities LocalStore::capabilities() const {
  // A copy on this disk passes the content through this process: not server-side.
  return {.server_side_copy = false,
          .server_side_move = true,
          .atomic_rename = true,
          .change_feed = false,
          .web_link = false,
          .trash = true,
          .refused_name_characters = {}};
}

// Splits the path at slashes and appends each part to root_. Empty and "." parts are dropped, so
// "a//./b" becomes root_/a/b, and an empty path gives root_ itself. A ".." is refused wherever it
// stands, even in "a/../b", which would end below the root.
Result<fs::path> LocalStore::on_disk(std::string_view path) const {
  fs::path disk = root_;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return fail(ErrorCode::kInvalidArgument, "Path leaves its folder: {}", path);
    // A part holds no slash, so /= can only append it; an absolute operand would replace the root
    // instead.
    if (!part.empty() && part != ".") disk /= part;
    start = end + 1;
  }
  return disk;
}

// Links are followed, so a link is described by the kind, size and time of its target but keeps
// its own path and name.
Result<Entry> LocalStore::entry_at(std::string_view path) const {
  ASSIGN_OR_RETURN(const fs::path disk, on_disk(path));
  auto info = platform::entry_info(disk, Links::kFollow);
  RETURN_IF_ERROR(refuse_missing(info, path));
  return entry_of(std::string(path), *info);
}

// Absence is a successful answer with no value. Other failures, a refused path among them, stay
// errors, so a caller can tell "not there" from "could not look".
Result<std::optional<Entry>> LocalStore::stat(const ItemRef& item) const {
  auto entry = entry_at(item.path);
  if (!entry && entry.error().code() == ErrorCode::kNotFound) return std::nullopt;
  if (!entry) return std::unexpected(entry.error());
  return std::move(*entry);
}

// Lists one level, in the order the directory iterator gives, which is unspecified. Apart from
// entries that vanish meanwhile, one whose metadata cannot be read fails the whole call instead of
// being left out silently.
Result<std::vector<Entry>> LocalStore::list(const ItemRef& folder) const {
  ASSIGN_OR_RETURN(const fs::path disk, on_disk(folder.path));
  std::error_code error;
  fs::directory_iterator it(disk, error);
  if (error == std::errc::no_such_file_or_directory) {
    return fail(ErrorCode::kNotFound, "Not found: {}", folder.path);
  }
  if (error) return fail("Failed to read folder {}: {}", folder.path, error.message());
  std::vector<Entry> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string path = child_path(folder.path, it->path().filename().native());
    auto info = platform::entry_info(it->path(), Links::kFollow);
    // An entry removed between the listing and its metadata is no longer in the folder.
    if (!info && info.error().code() == ErrorCode::kNotFound) continue;
    if (!info) return std::unexpected(info.error());
    entries.push_back(entry_of(path, *info));
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop; without this
  // check a listing cut short would pass as complete.
  if (error) return fail("Failed to read folder {}: {}", folder.path, error.message());
  return entries;
}

// Returns the path of a new copy in the private temporary folder, not of the file itself.
Result<Download> LocalStore::download(const ItemRef& file,
                                     std::span<const HashKind> hashes) const {
  ASSIGN_OR_RETURN(const fs::path disk, on_disk(file.path));
  ASSIGN_OR_RETURN(const fs::path temp, platform::private_temp_dir());
  const fs::path copy = temp / download_name(base_name(file.path));
  auto copied = platform::copy_file_safely(disk, copy, platform::Existing::kRefuse);
  if (!copied && copied.error().code() == ErrorCode::kNotFound) {
    return fail(ErrorCode::kNotFound, "Not found: {}", file.path);
  }
  if (!copied) return std::unexpected(copied.error());
  // The kernel makes the copy without its bytes passing here, so hashes asked for are read from
  // it; a transfer reads a file of this disk in place instead (local_file) and never asks.
  if (hashes.empty()) return Download{copy};
  // If hashing fails the caller never learns the copy's path, so the copy is removed here. The
  // removal has its own error code, and the hashing error is the one returned.
  auto hashed = hash_file(copy, hashes);
  if (!hashed) {
    std::error_code ignored;
    fs::remove(copy, ignored);
    return std::unexpected(hashed.error());
  }
  return Download{copy, std::move(*hashed)};
}

Result<Entry> LocalStore::upload(const fs::path& local_file, const ItemRef& folder,
                                 std::string_view name, Replace replace,
                                 FolderCheck folder_check) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  const std::string path = child_path(folder.path, name);
  // Asking first reports a missing folder under its own store path before any content is copied.
  if (folder_check == FolderCheck::kAsk) {
    ASSIGN_OR_RETURN(const fs::path parent, on_disk(folder.path));
    RETURN_IF_ERROR(refuse_missing(platform::entry_info(parent, Links::kFollow), folder.path));
  }
  ASSIGN_OR_RETURN(const fs::path target, on_disk(path));
  // The copy is written beside the target and renamed onto it once complete and checked.
  ASSIGN_OR_RETURN(const uint64_t written,
                   platform::copy_file_safely(local_file, target,
                                              replace == Replace::kYes
                                                  ? platform::Existing::kReplace
                                                  : platform::Existing::kRefuse));
  ASSIGN_OR_RETURN(Entry entry, entry_at(path));
  // The size read back must equal the byte count the copy reported: 5000 written but 4096 found is
  // kDataLoss.
  if (entry.size != written) {
    return fail(ErrorCode::kDataLoss, "Upload verification failed: size mismatch for {}", path);
  }
  return entry;
}

Result<Entry> LocalStore::create_folder(const ItemRef& parent, std::string_view name) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  const std::string path = child_path(parent.path, name);
  ASSIGN_OR_RETURN(const fs::path disk, on_disk(path));
  // The new folder need not exist beforehand, so kNotFound is reported as the parent missing,
  // under the parent's path.
  if (auto made = platform::make_folder(disk); !made) {
    if (made.error().code() == ErrorCode::kNotFound) {
      return fail(ErrorCode::kNotFound, "Not found: {}", parent.path);
    }
    return std::unexpected(made.error());
  }
  return entry_at(path);
}

Status LocalStore::remove(const ItemRef& item) const {
  ASSIGN_OR_RETURN(const fs::path disk, on_disk(item.path));
  if (item.path.empty()) return fail(ErrorCode::kInvalidArgument, "The root cannot be removed");
  // Links are not followed: a link counts as present by itself, whatever has become of its target.
  RETURN_IF_ERROR(refuse_missing(platform::entry_info(disk, Links::kNoFollow), item.path));
  return platform::remove_tree(disk);
}

// The entry stays in its parent folder, and a name already taken there is refused, not replaced.
Result<Entry> LocalStore::rename(const ItemRef& item, std::string_view new_name) const {
  RETURN_IF_ERROR(check_name(capabilities(), new_name));
  const std::string path = child_path(parent_path(item.path), new_name);
  ASSIGN_OR_RETURN(const fs::path from, on_disk(item.path));
  ASSIGN_OR_RETURN(const fs::path to, on_disk(path));
  RETURN_IF_ERROR(refuse_missing(platform::entry_info(from, Links::kNoFollow), item.path));
  // On a volume that ignores letter case the new name of a case change finds the entry itself,
  // and a rename onto itself changes nothing: a case change goes through a temporary name, and
  // neither step replaces an entry that is there.
  const std::string_view old_name = base_name(item.path);
  // "Report.txt" to "report.txt" enters here: the names differ but their lower-case forms match.
  // Identical names go to the plain rename below.
  if (old_name != new_name && unicode_lower(old_name) == unicode_lower(new_name)) {
    static std::atomic<uint64_t> counter{0};
    const fs::path temporary =
        from.parent_path() /
        fmt::format("{}{}-{}", kCaseRenamePrefix, getpid(), counter.fetch_add(1));
    RETURN_IF_ERROR(platform::rename_no_replace(from, temporary), "Rename failed (step 1)");
    // When the second step fails, the entry is moved back to its old name. The result of that is
    // ignored, since the caller needs the error of the step that failed.
    if (auto second = platform::rename_no_replace(temporary, to); !second) {
      (void)platform::rename_no_replace(temporary, from);
      return std::unexpected(second.error().context("Rename failed (step 2)"));
    }
    return entry_at(path);
  }
  if (auto renamed = platform::rename_no_replace(from, to); !renamed) {
    if (renamed.error().code() == ErrorCode::kAlreadyExists) {
      return fail(ErrorCode::kAlreadyExists, "Already exists: {}", path);
    }
    return std::unexpected(renamed.error().context(
        fmt::format("Failed to rename '{}' to '{}'", from.native(), new_name)));
  }
  return entry_at(path);
}

// No look-up precedes the rename, which itself refuses a taken target.
Result<Entry> LocalStore::move(const ItemRef& item, const ItemRef& folder,
                               std::string_view name) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  const std::string path = child_path(folder.path, name);
  ASSIGN_OR_RETURN(const fs::path from, on_disk(item.path));
  ASSIGN_OR_RETURN(const fs::path to, on_disk(path));
  if (auto moved = platform::rename_no_replace(from, to); !moved) {
    if (moved.error().code() == ErrorCode::kNotFound) {
      // kNotFound may mean the item or the target folder. If the item proves missing this returns;
      // getting past it means the item is there, so the folder is named.
      RETURN_IF_ERROR(refuse_missing(platform::entry_info(from, Links::kNoFollow), item.path));
      return fail(ErrorCode::kNotFound, "Not found: {}", folder.path);
    }
    return std::unexpected(moved.error());
  }
  return entry_at(path);
}

// Only the path is checked, not whether a file is there; a path on_disk refuses gives no value.
std::optional<fs::path> LocalStore::local_file(const ItemRef& item) const {
  auto disk = on_disk(item.path);
  if (!disk) return std::nullopt;
  return *disk;
}

}  // namespace kendrivel::store
