// What the file commands do on a local disk beside the disk's store (store/local_store): the
// check of a new name, the copy of one file and of a folder tree, and moving entries to the
// desktop trash. Plain synchronous functions on paths; each failure is one message for the
// interface. None touches the catalogue, sends events or takes the file-operation lock.
//
// Nothing here replaces a target before its replacement is complete: copies are written aside,
// checked and renamed into place.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::operations {

// The first rule the name breaks, as its message: empty, longer than 255 bytes, "." or "..",
// a space at either end, or one of / \ : * ? " < > | (named in that order).
Status validate_file_name(std::string_view name);

// The same rules with "/" and `refused_characters` as the characters: a name's other characters
// are refused only by the stores that refuse them (a cloud service), not by a local disk, a
// WebDAV server or a bucket.
Status validate_name_for(std::string_view name, std::string_view refused_characters);

// Copies content, permission bits and modification time; an existing file is replaced.
Status copy_local_file(const std::filesystem::path& from, const std::filesystem::path& to);
// What a walk does with an entry that is neither a regular file nor a folder (a pipe, a socket,
// a device): it is never opened, and the transfer lists it as not sent with this text.
inline constexpr std::string_view kSkippedSpecialEntry = "Skipped: neither a file nor a folder";

// Whether the entry on this disk, links followed, is a regular file or a folder. A pipe would
// hold whoever opens it until a writer comes; a device may never end.
bool is_file_or_folder(const std::filesystem::path& path);
// The warning of a walk that leaves an entry out for not being a file or a folder.
void log_skipped_special_entry(const std::filesystem::path& path);

struct FolderCopy {
  std::filesystem::path path;
  std::vector<std::filesystem::path> skipped;  // neither a file nor a folder: not copied
};

// Copies a folder tree to a destination that must be free; answers the destination path. The
// tree is copied under a hidden name beside the destination and takes its name only once
// complete and on disk. Links to folders are copied as folders; a link back into the folders
// being copied is skipped, and so is every entry that is neither a file nor a folder.
Result<FolderCopy> copy_local_folder(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// True when `inside` equals `folder` or lies below it, comparing the paths' components as
// written ("/" or "\" between them; empty and "." components ignored; case significant).
bool is_within(const std::filesystem::path& folder, const std::filesystem::path& inside);
// is_within, or `inside` (its existing part, links resolved) is `folder` or lies below it on
// disk, reached through a link, a bind mount or a second mount of the same folder.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& inside);

// Moves a file or folder to the trash of its volume, waiting at most 10 seconds for it.
Status move_to_trash(TaskRunner& runner, const std::filesystem::path& path);
// move_to_trash of each path in turn, one answer per path. The moves run one after another as a
// task posted to the runner, each given at most 10 seconds; after one that did not answer, the
// rest go on as a fresh task.
std::vector<Status> move_all_to_trash(TaskRunner& runner,
                                      const std::vector<std::filesystem::path>& paths);
Status trash_folder(TaskRunner& runner, const std::filesystem::path& path);

}  // namespace kendrivel::operations
