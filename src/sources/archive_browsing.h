// Archives of the catalogue opened like folders and unpacked next to themselves: the member list
// (read into the catalogue the first time the archive is opened) and the extraction into a new
// folder beside the archive, which then joins the local source that holds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "models/file_entry.h"
#include "models/replies.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::sources {

// The most members one answer lists: each costs the reply about a quarter of a kilobyte of
// text and several times that while it is built.
inline constexpr int64_t kMaxListedMembers = 100'000;

// The members already in the catalogue, ordered by their path inside the archive. Reads only.
// An archive of more than kMaxListedMembers members is refused, unread, as unsupported.
Result<std::vector<models::FileEntry>> list_archive_entries(const persistence::Database& db,
                                                            int64_t archive_id);

// The members, indexed first when the catalogue has none ("source-counts-changed" follows).
// Requests for one archive that arrive while it is being indexed wait for that indexing and
// answer from the catalogue.
Result<std::vector<models::FileEntry>> get_archive_contents(
    const persistence::Database& db, const network::ConnectorRegistry& registry, EventSink& events,
    int64_t archive_id);

// Unpacks the archive into a new folder beside it, named after it ("photos" for photos.zip,
// "photos (2)" when that exists: an existing folder is never written into), indexes the folder
// and announces "local-files-changed". A cloud or network archive is downloaded first and
// unpacked into a folder of its own in the private temporary folder, which is then opened. A
// folder made here is removed again when the extraction does not succeed.
Result<models::ExtractArchiveResult> extract_archive(const persistence::Database& db,
                                                     const network::ConnectorRegistry& registry,
                                                     EventSink& events, int64_t archive_id);

// The folder name for an archive: backup.tar.gz gives "backup" (the compound endings are matched
// with letter case), photos.zip "photos", and a name with no stem "extracted".
std::string extract_destination_name(const std::filesystem::path& archive_path);

}  // namespace kendrivel::sources
