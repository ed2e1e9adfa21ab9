// The file-system calls of the file operations: metadata, renames that may or may not replace,
// folders, whole-file copies that never leave a half-written file under the target's name, tree
// removal that never follows a link, and flushing a volume. Failures carry the code of the
// system's error number (system_error.h), so callers can tell a move across volumes (EXDEV,
// unsupported) from other refusals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::platform {

enum class EntryKind { kFile, kFolder, kLink, kOther };
enum class Links { kFollow, kNoFollow };

struct EntryInfo {
  EntryKind kind = EntryKind::kOther;
  uint64_t size = 0;
  int64_t modified = 0;  // whole Unix seconds; negative before 1970
  uint32_t mode = 0;     // permission bits
  uint64_t device = 0;
  uint64_t inode = 0;
};

Result<EntryInfo> entry_info(const std::filesystem::path& path, Links links);
// True when metadata can be read at the path (links followed: a dangling link is nothing).
bool entry_exists(const std::filesystem::path& path);
// True when both paths lead to one entry on disk (same device and inode), however they are
// written: through a link, a bind mount or a second mount of the same folder.
bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b, Links links);

// rename(2): replaces an entry at the target (a file, or an empty folder for a folder).
Status rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);
// A rename that fails with EEXIST when anything is at the target. A volume without the atomic
// form gets a check before the rename.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// mkdir(2) of one folder; EEXIST when anything is there.
Status make_folder(const std::filesystem::path& path, uint32_t mode = 0777);
// The folder and its missing parents; an existing folder is fine.
Status make_folders(const std::filesystem::path& path);
// Gives a folder the mode and modification time of another entry (after its contents are in).
Status copy_folder_attributes(const EntryInfo& from, const std::filesystem::path& to);

// Gives a file brought here from another store what a file the user makes gets: the mode of a
// new file under this process's umask (0666 without its bits) and, when its origin gave one, the
// modification time it had there.
Status give_new_file_attributes(const std::filesystem::path& file, std::optional<int64_t> modified);

enum class Existing { kReplace, kRefuse };

// Copies the content, permission bits and modification time of `from` (links followed) to `to`.
// The copy is written under a temporary name in a private folder beside the target (created
// with O_EXCL | O_NOFOLLOW), its size checked against the source, flushed to disk, and only
// then renamed onto the target; a failed copy leaves the target as it was and removes the
// temporary. Answers the number of bytes copied.
Result<uint64_t> copy_file_safely(const std::filesystem::path& from,
                                  const std::filesystem::path& to, Existing existing);

// Copies a file into a folder this process has just created for itself, so nothing else can be
// at the target: written under the target's own name (O_EXCL | O_NOFOLLOW), removed again when
// the copy fails. Answers the number of bytes copied.
Result<uint64_t> copy_file_into_new_folder(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// A private folder (mode 0700) beside `target` for a copy to be completed in, named
// ".kendrivel-" and six letters. A marker inside names the process that made it (boot, process
// id and start time), so one left behind by a process that has ended can be told from anything
// else of that name.
Result<std::filesystem::path> make_staging_folder(const std::filesystem::path& target);
// Removes the staging folders in `folder` that this user's ended processes left behind, and
// empty folders of a staging folder's name (a process ended before it could mark one). Other
// entries without a valid marker of this user are never touched.
void remove_abandoned_staging(const std::filesystem::path& folder);

// Removes the files directly in `folder` that a process of this user wrote for itself and left
// behind when it ended: regular files of this user named "<prefix>-<process id>-..." for one of
// `prefixes`, whose process is no longer running. Anything else is never touched.
void remove_files_of_ended_processes(const std::filesystem::path& folder,
                                     std::span<const std::string_view> prefixes);

// Removes a file, a link or a folder with everything in it. Links are removed, never followed;
// the walk holds each folder open, so a folder swapped for a link mid-way is not entered.
Status remove_tree(const std::filesystem::path& path);
Status remove_file(const std::filesystem::path& path);

// Flushes the volume that holds the path to disk (syncfs), or one file (fsync).
Status flush_volume(const std::filesystem::path& path);
Status flush_file(const std::filesystem::path& path);

// True when this process may create entries in the folder.
bool folder_writable(const std::filesystem::path& path);

// realpath(3): links resolved, absolute; nullopt when the path cannot be resolved.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace kendrivel::platform
