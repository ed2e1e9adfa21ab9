// Indexed items as files on the local disk, so that they can be opened or shared: a local file
// as it is, an archive member copied out into the private temporary folder, a cloud or network
// file downloaded. What can go wrong on the way is an outcome for the window to show; only a
// catalogue that cannot name the member's archive is a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/source.h"
#include "network/registry.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::sources {

// An item as the interface names it, with the fields of its file entry.
struct IndexedItem {
  std::string path;                         // the catalogue path
  std::optional<int64_t> archive_id;        // the archive's row, for a member
  std::optional<std::string> archive_path;  // the member's path inside the archive
  std::optional<std::string> remote_id;     // a cloud or network file's id
  std::optional<int64_t> source_id;         // the source that holds the remote file
};

struct LocalFileOutcome {
  struct Ready {
    std::string path;
  };
  struct FileNotFound {
    std::string path;
  };
  struct ArchiveNotFound {
    std::string archive_path;
  };
  struct ExtractionFailed {
    std::string archive_path;
    std::string error;
  };
  struct DownloadFailed {
    std::string message;
  };
  std::variant<Ready, FileNotFound, ArchiveNotFound, ExtractionFailed, DownloadFailed> value;
};

// A network file downloaded into the private temporary folder under a name of the connector's,
// unique per download; transient failures are retried. Fails with the resolution's or the
// connector's text.
Result<std::filesystem::path> download_network_file(const persistence::Database& db,
                                                    const network::ConnectorRegistry& registry,
                                                    int64_t source_id,
                                                    std::string_view remote_path);

// A local copy of a cloud or network file of `source` in the private temporary folder (the
// caller removes it): a cloud file named after `name`, a network file under the connector's
// name for it. A local source gives "File source is not a remote source".
Result<std::filesystem::path> download_source_file(const persistence::Database& db,
                                                   const network::ConnectorRegistry& registry,
                                                   const models::Source& source,
                                                   std::string_view remote_id,
                                                   std::string_view name);

// A local copy of a catalogued remote file (an archive, say), downloaded from the row's own
// source: a network path such as "/backup.zip" may be catalogued by several sources. The caller
// removes it.
Result<std::filesystem::path> download_catalogued_file(const persistence::Database& db,
                                                       const network::ConnectorRegistry& registry,
                                                       const persistence::FileLocation& file);

// download_source_file for the source when one of its catalogued files carries the remote id;
// "Remote file source not found" when none does.
Result<std::filesystem::path> download_remote_file(const persistence::Database& db,
                                                   const network::ConnectorRegistry& registry,
                                                   int64_t source_id, std::string_view remote_id,
                                                   std::string_view name);

// A member (archive id and member path both given) is copied out of its archive (a cloud or
// network archive is downloaded for it first, and that download removed again); otherwise a
// remote item is downloaded from its source (a remote id without a source id is a download that
// fails, "Remote file source not found"); otherwise the path is checked on disk. Fails only with
// "Failed to find archive: <cause>" when the member's archive has no top-level row.
Result<LocalFileOutcome> prepare_local_file(const persistence::Database& db,
                                            const network::ConnectorRegistry& registry,
                                            const IndexedItem& item);

}  // namespace kendrivel::sources
