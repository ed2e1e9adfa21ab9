// Writing extracted members below one destination folder and nowhere else. Member paths are
// first reduced to plain components; every folder on a member's way is then opened without
// following links, and files are written under a private name and renamed into place, so a
// copy is always whole and an existing file (or link) is replaced, never written through.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/archive.h"
#include "util/unique_fd.h"

namespace kendrivel::indexer {

using PathComponents = std::vector<std::string>;

// The components a member path names below the destination, or nullopt when it has none, holds
// a NUL, is absolute (unless strip_root, which drops leading "/") or has a ".." component.
std::optional<PathComponents> enclosed_components(std::string_view member_path, bool strip_root);

// A file being written; it appears under its name only when committed. Its failures, as those
// of ExtractTree, name the path they could not write.
class OutputFile {
 public:
  OutputFile(OutputFile&&) = default;
  OutputFile& operator=(OutputFile&&) = default;
  ~OutputFile();

  Result<void> write(std::string_view data);
  // Sets the modification time when given, then renames the file into place.
  Result<void> commit(std::optional<int64_t> modified_at = std::nullopt);

 private:
  friend class ExtractTree;
  OutputFile(UniqueFd folder, UniqueFd file, std::string temp_name, PathComponents path)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        temp_name_(std::move(temp_name)),
        path_(std::move(path)) {}
  UniqueFd folder_;
  UniqueFd file_;
  std::string temp_name_;
  PathComponents path_;  // below the tree's root; its last component is the file's name
};

class ExtractTree {
 public:
  // Opens the destination, making it and its parents when missing.
  static Result<ExtractTree> open(const std::filesystem::path& destination);
  // A tree for this user alone: the folder `below` a private folder, each step made 0700 when
  // missing and opened without following links; what it writes is 0600 (folders 0700).
  static Result<ExtractTree> open_private(const std::filesystem::path& private_dir,
                                          const PathComponents& below);

  Result<void> make_folder(const PathComponents& path);
  // Makes the missing parent folders, then starts the file.
  Result<OutputFile> create_file(const PathComponents& path);
  Result<void> make_symlink(const PathComponents& path, const std::string& target);
  // A hard link to a file already extracted below the destination.
  Result<void> make_hard_link(const PathComponents& path, const PathComponents& target);

 private:
  ExtractTree(UniqueFd root, mode_t folder_mode, mode_t file_mode)
      : root_(std::move(root)), folder_mode_(folder_mode), file_mode_(file_mode) {}
  // Opens the folder that holds the last component, making missing folders when asked.
  Result<UniqueFd> open_parent(const PathComponents& path, bool create) const;

  UniqueFd root_;
  mode_t folder_mode_;
  mode_t file_mode_;
};

}  // namespace kendrivel::indexer
