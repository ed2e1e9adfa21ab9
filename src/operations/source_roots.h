// The refusal to delete, move or rename the root folder of a source: a local path as the command
// received it, a virtual cloud root "/cloud-source/<id>", or the root folder of a cloud or
// network source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/replies.h"
#include "persistence/store.h"

namespace kendrivel::operations {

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

// The refusal for a folder of a source as the folder commands name it: a local source's folder
// by its path on disk, any other source's folder by its path there (and the service's id where
// it keeps one). A source that has no row takes the path as one on disk.
std::optional<models::SourceRootRefusal> refuse_folder_root(
    const persistence::Database& db, int64_t source_id, std::string_view folder_path,
    const std::optional<std::string>& folder_id, std::string_view verb);

// The refusal of a folder on disk that no local source holds: the folder commands act on the
// folders of sources only, so a path from elsewhere is never trashed or moved into a source.
std::optional<std::string> refuse_outside_sources(const persistence::Database& db,
                                                  std::string_view folder_path,
                                                  std::string_view verb);

// The source id of a virtual source root "/cloud-source/<id>" (trailing "/" allowed).
std::optional<int64_t> cloud_source_root_id(std::string_view folder_path);

}  // namespace kendrivel::operations
