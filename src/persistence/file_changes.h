// Changes seen on the disk of a local source applied to its rows: file rows, folder rows and the
// source's file count, which moves only together with the rows it accounts for. Everything the
// disk has to say is read before the writer lock is taken. Paths are matched byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/file_changes.h"
#include "persistence/store.h"

namespace kendrivel::persistence {

// A regular file as the disk showed it.
struct DiskFile {
  std::string name;
  std::optional<std::string> extension;
  int64_t size = 0;
  int64_t modified_at = 0;  // whole seconds since 1970
  bool is_hidden = false;
  bool is_archive = false;  // its member rows go when its time or size changed
};

// One change of a batch, with the disk already read.
struct ObservedChange {
  enum class Kind {
    kDeleted,        // the file row at the path, or else the folder with every row below it
    kFile,           // a regular file was created or modified
    kFolderCreated,  // a folder row
    kFailed,         // a file that could not be read, or one outside the source: an error
    kSkipped,        // created or modified, but no regular file: nothing to do
    kIgnored,        // a change type that means nothing here
  };
  Kind kind = Kind::kIgnored;
  std::string path;
  DiskFile file;                  // kFile only
  bool parent_is_folder = false;  // kDeleted: the parent, inside the source, is still a folder
};

// Applies a batch in one transaction on the writer. A change that fails is counted in `errors`
// and the batch goes on; only the transaction itself and the final count update fail the call,
// and then nothing of the batch remains.
Result<models::FileChangeSummary> apply_file_changes(const Database& db, int64_t source_id,
                                                     std::span<const ObservedChange> changes);

// Inserts or updates one file row in its own transaction.
Status apply_file_change(const Database& db, int64_t source_id, std::string_view path,
                         const DiskFile& file);

}  // namespace kendrivel::persistence
