#include "operations/local_files.h"

#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/file_system.h"
#include "platform/trash.h"
#include "util/cancellation.h"
#include "util/expected_macros.h"
#include "util/mutex.h"
#include "util/text.h"
#include "util/thread_annotations.h"
#include "util/utf8.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::Links;

constexpr auto kTrashTimeout = std::chrono::seconds(10);

std::string shown(const fs::path& path) { return lossy_utf8(path.native()); }

std::string copy_context(const fs::path& from, const fs::path& to) {
  return fmt::format("Failed to copy '{}' to '{}'", shown(from), shown(to));
}

std::vector<std::string_view> components(const std::string& path) {
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("/\\");
    std::string_view part = rest.substr(0, end);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return parts;
}

using FolderId = std::pair<uint64_t, uint64_t>;  // device, inode

Status copy_tree_below(const fs::path& from, const fs::path& to, std::set<FolderId>& on_the_way,
                       std::vector<fs::path>& skipped) {
  // The folder stays closed to others until its contents are in.
  RETURN_IF_ERROR(platform::make_folder(to, 0700),
                  fmt::format("Failed to create directory '{}'", shown(to)));
  std::error_code ec;
  fs::directory_iterator entries(from, ec);
  if (ec) return fail("Failed to read directory '{}': {}", shown(from), ec.message());
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Failed to read directory entry: {}", ec.message());
    if (current_work_cancelled()) return fail(ErrorCode::kCancelled, "Cancelled");
    const fs::path& entry = it->path();
    const fs::path target = to / entry.filename();
    auto info = platform::entry_info(entry, Links::kFollow);
    if (info && info->kind == EntryKind::kFolder) {
      const FolderId id{info->device, info->inode};
      if (!on_the_way.insert(id).second) {
        spdlog::warn("copy_tree: skipping {}, a link back into the folders being copied",
                     shown(entry));
        continue;
      }
      auto copied = copy_tree_below(entry, target, on_the_way, skipped);
      on_the_way.erase(id);
      if (!copied) return copied;
      continue;
    }
    if (info && info->kind != EntryKind::kFile) {
      log_skipped_special_entry(entry);
      skipped.push_back(entry);
      continue;
    }
    RETURN_IF_ERROR(platform::copy_file_into_new_folder(entry, target),
                    copy_context(entry, target));
  }
  if (ec) return fail("Failed to read directory entry: {}", ec.message());
  if (auto info = platform::entry_info(from, Links::kFollow)) {
    RETURN_IF_ERROR(platform::copy_folder_attributes(*info, to), copy_context(from, to));
  }
  return {};
}

// Makes the destination itself and fails on any folder that already exists. Links to folders
// are copied as folders; a link back into the folders being copied is skipped. The first
// failure ends the copy; what was copied before it stays.
Status copy_tree(const fs::path& from, const fs::path& to, std::vector<fs::path>& skipped) {
  std::set<FolderId> on_the_way;
  if (auto info = platform::entry_info(from, Links::kFollow)) {
    on_the_way.insert({info->device, info->inode});
  }
  return copy_tree_below(from, to, on_the_way, skipped);
}

// The tree is copied into a staging folder beside its target and renamed into place once
// complete and on disk, so an interrupted copy never shows part of a tree under the target's
// name.
Status copy_tree_into_place(const fs::path& from, const fs::path& to,
                            std::vector<fs::path>& skipped) {
  ASSIGN_OR_RETURN(const fs::path staging, platform::make_staging_folder(to),
                   copy_context(from, to));
  const fs::path staged = staging / "tree";
  Status placed = copy_tree(from, staged, skipped);
  if (placed) placed = with_context(platform::flush_volume(staged), copy_context(from, to));
  if (placed) {
    placed = with_context(platform::rename_no_replace(staged, to), copy_context(from, to));
  }
  (void)platform::remove_tree(staging);
  return placed;
}

// The source is a folder and the destination is free.
Status check_folder_copy(const fs::path& from, const fs::path& to) {
  auto source = platform::entry_info(from, Links::kFollow);
  if (!source) return fail(source.error().code(), "Source folder '{}' not found", shown(from));
  if (source->kind != EntryKind::kFolder) return fail("'{}' is not a folder", shown(from));
  if (platform::entry_info(to, Links::kNoFollow)) {
    return fail(ErrorCode::kAlreadyExists, "Destination '{}' already exists", shown(to));
  }
  return {};
}

}  // namespace

Status validate_file_name(std::string_view name) { return validate_name_for(name, "\\:*?\"<>|"); }

Status validate_name_for(std::string_view name, std::string_view refused_characters) {
  if (name.empty()) return fail("Filename cannot be empty");
  if (name.size() > 255) return fail("Filename cannot exceed 255 characters");
  if (name == "." || name == "..") return fail("Filename cannot be '.' or '..'");
  if (name.front() == ' ' || name.back() == ' ') {
    return fail("Filename cannot start or end with a space");
  }
  if (name.find('/') != std::string_view::npos) return fail("Filename cannot contain '/'");
  for (char c : refused_characters) {
    if (name.find(c) != std::string_view::npos) return fail("Filename cannot contain '{}'", c);
  }
  // A NUL byte would cut the name short at the system call; a name that is not UTF-8 cannot be
  // shown, journalled or sent to the interface.
  if (name.find('\0') != std::string_view::npos) return fail("Filename cannot contain '\\0'");
  if (!is_valid_utf8(name)) {
    return fail(ErrorCode::kInvalidArgument, "Filename must be valid UTF-8");
  }
  return {};
}

Status copy_local_file(const fs::path& from, const fs::path& to) {
  RETURN_IF_ERROR(platform::copy_file_safely(from, to, platform::Existing::kReplace),
                  copy_context(from, to));
  return {};
}

bool is_file_or_folder(const fs::path& path) {
  auto info = platform::entry_info(path, Links::kFollow);
  return !info || info->kind == EntryKind::kFile || info->kind == EntryKind::kFolder;
}

void log_skipped_special_entry(const fs::path& path) {
  spdlog::warn("folder upload: skipping {} — neither a file nor a folder", shown(path));
}

Result<FolderCopy> copy_local_folder(const fs::path& from, const fs::path& to) {
  RETURN_IF_ERROR(check_folder_copy(from, to));
  if (lies_within(from, to)) return fail("Cannot copy a folder into itself");
  FolderCopy copy{to, {}};
  if (auto copied = copy_tree_into_place(from, to, copy.skipped); !copied) {
    return std::unexpected(copied.error());
  }
  return copy;
}

bool is_within(const fs::path& folder, const fs::path& inside) {
  const auto outer = components(folder.native());
  const auto inner = components(inside.native());
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

bool lies_within(const fs::path& folder, const fs::path& inside) {
  if (is_within(folder, inside)) return true;
  fs::path existing = inside;
  while (!existing.empty() && !platform::entry_exists(existing)) {
    if (existing == existing.parent_path()) return false;
    existing = existing.parent_path();
  }
  // Resolved first, so that ".." and links in the path cannot make a false ancestor.
  auto resolved = platform::canonical_path(existing);
  if (!resolved) return false;
  for (fs::path step = *resolved;; step = step.parent_path()) {
    if (platform::same_entry(folder, step, Links::kFollow)) return true;
    if (step == step.parent_path()) return false;
  }
}

namespace {

Status trash_one(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (!parent.empty() && platform::entry_info(parent, Links::kFollow) &&
      !platform::folder_writable(parent)) {
    return fail("Failed to move '{}' to trash: its parent directory is not writable", shown(path));
  }
  RETURN_IF_ERROR(platform::move_to_system_trash(path),
                  fmt::format("Failed to move '{}' to trash", shown(path)));
  return {};
}

// The answers of one trash task. The caller stops waiting for it after a move that did not
// answer in time; the task then stops before its next move and its late answer is dropped.
struct TrashRun {
  Mutex mutex;  // guards answers and abandoned
  CondVar answered;
  std::vector<Status> answers GUARDED_BY(mutex);
  bool abandoned GUARDED_BY(mutex) = false;
};

}  // namespace

std::vector<Status> move_all_to_trash(TaskRunner& runner, const std::vector<fs::path>& paths) {
  std::vector<Status> answers;
  answers.reserve(paths.size());
  while (answers.size() < paths.size()) {
    const size_t first = answers.size();
    auto run = std::make_shared<TrashRun>();
    try {
      runner.post([run, rest = std::vector<fs::path>(paths.begin() + first, paths.end())] {
        for (const fs::path& path : rest) {
          {
            MutexLock lock(run->mutex);
            if (run->abandoned) return;
          }
          Status answer = trash_one(path);
          MutexLock lock(run->mutex);
          run->answers.push_back(std::move(answer));
          run->answered.notify_one();
        }
      });
    } catch (const std::system_error& e) {
      // No thread could be had for it: the task, if it was queued, must move nothing.
      MutexLock lock(run->mutex);
      run->abandoned = true;
      for (size_t i = first; i < paths.size(); ++i) {
        answers.push_back(fail("Failed to move '{}' to trash: {}", shown(paths[i]), e.what()));
      }
      break;
    }
    MutexLock lock(run->mutex);
    // The task's answers arrive in order: each move is waited for on its own.
    while (answers.size() < paths.size()) {
      const size_t taken = answers.size() - first;
      if (!run->answered.wait_for(lock, kTrashTimeout, [&]() REQUIRES(run->mutex) {
            return run->answers.size() > taken;
          })) {
        run->abandoned = true;
        answers.push_back(
            fail("Failed to move '{}' to trash: the system trash did not respond within {}s",
                 shown(paths[answers.size()]), kTrashTimeout.count()));
        break;
      }
      for (size_t i = taken; i < run->answers.size(); ++i) {
        answers.push_back(std::move(run->answers[i]));
      }
    }
  }
  return answers;
}

Status move_to_trash(TaskRunner& runner, const fs::path& path) {
  return move_all_to_trash(runner, {path}).front();
}

Status trash_folder(TaskRunner& runner, const fs::path& path) {
  auto info = platform::entry_info(path, Links::kFollow);
  if (!info) return fail(info.error().code(), "Folder '{}' not found", shown(path));
  if (info->kind != EntryKind::kFolder) return fail("'{}' is not a folder", shown(path));
  return move_to_trash(runner, path);
}

}  // namespace kendrivel::operations
