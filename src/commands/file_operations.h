// Helpers shared by the delete, rename and folder-move commands: the refusal to touch the root
// folder of a source, deleting one local folder with its catalogue rows, the summary of several
// folder deletions, the path of a renamed remote folder; and of the rename dialog's commands:
// the stored batch-rename presets (one settings row, neither parsed nor checked) and the lookup
// of catalogued file ids by path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "models/replies.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::commands {

// A folder to test against the roots of sources: a local path as the command received it, or a
// folder of a cloud or network source.
struct SourceRootTarget {
  struct Local {
    std::string path;
  };
  struct Remote {
    int64_t source_id = 0;
    std::optional<std::string> folder_id;
    std::string folder_path;
  };
  std::variant<Local, Remote> value;
};

// The refusal when the folder is the root of a source; `verb` names the action ("delete").
std::optional<models::SourceRootRefusal> refuse_source_root(const persistence::Database& db,
                                                            const SourceRootTarget& target,
                                                            std::string_view verb);

// The source id of a virtual source root "/cloud-source/<id>" (trailing "/" allowed).
std::optional<int64_t> cloud_source_root_id(std::string_view folder_path);

// Removes a folder from the disk with the caller's deleter (the delete commands move it to the
// trash), then its rows from the catalogue. A source root or a whole volume is refused first.
using FolderDeleter = std::function<Status(const std::string& folder_path)>;
models::DeleteFolderResult delete_local_folder(const std::string& folder_path,
                                               const persistence::Database& db,
                                               const FolderDeleter& deleter);

// One reply for several folder deletions, in the order they were handled.
models::OperationResult summarize_folder_deletes(
    const std::vector<std::pair<std::string, models::DeleteFolderResult>>& outcomes);

// The path of a "/"-separated folder after a rename in place: "/a/b" renamed "c" is "/a/c".
std::string join_virtual_path(std::string_view folder_path, std::string_view new_name);

// A failed catalogue write as "Failed to update database: <cause>".
template <typename T>
Result<T> db_update_error(Result<T> written) {
  if (!written) return fail("Failed to update database: {}", written.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*written);
  }
}

// The stored presets text, or "[]" when none is stored or it cannot be read; fails only when no
// read connection can be had.
Result<std::string> load_rename_presets(const persistence::Database& db);

// Stores the text exactly as given.
Status store_rename_presets(std::string_view presets, const persistence::Database& db);

// (id, source id, path) of every catalogued file, of any source, whose path is one of the paths.
// An empty list answers an empty list without touching the catalogue.
Result<std::vector<persistence::FileIdPath>> lookup_file_ids_by_paths(
    const std::vector<std::string>& paths, const persistence::Database& db);

}  // namespace kendrivel::commands
