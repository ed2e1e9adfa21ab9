// libarchive readers for the tar family and 7z, opened for exactly one archive kind: a tar
// whose name says gzip must be gzip-compressed, and the reader's refusals are sorted into
// archive error kinds.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "indexer/archive.h"
#include "util/unique_fd.h"

namespace kendrivel::indexer {

class ArchiveStream {
 public:
  // Opens a tar-family or 7z archive. A tar file that cannot be opened is an I/O error; every
  // refusal of the reader is corrupted, or password-protected when it is about encryption.
  static Result<ArchiveStream> open(const std::filesystem::path& path, ArchiveKind kind);

  // The next entry, or nullptr after the last one.
  Result<archive_entry*> next();

  // Streams the current entry's data into sink.
  Result<void> read_data(const std::function<Result<void>(std::string_view)>& sink);

  // The reader's last failure as an archive error.
  Error reader_error(archive_entry* entry = nullptr) const;

 private:
  ArchiveStream() : reader_(archive_read_new(), archive_read_free) {}
  UniqueFd file_;  // declared first: the reader is freed before its file is closed
  std::unique_ptr<archive, int (*)(archive*)> reader_;
  std::optional<int> expected_filter_;
  archive_entry* current_ = nullptr;
};

// The entry's path as text (invalid UTF-8 replaced), or nullopt when the reader has none.
std::optional<std::string> entry_path_text(archive_entry* entry);

// The entry's raw path bytes, for writing it to disk.
std::optional<std::string> entry_path_bytes(archive_entry* entry);

}  // namespace kendrivel::indexer
