// Planning a batch copy or move: before anything is written, every file's landing place is
// looked at and the name clashes the user has not answered yet come back as conflicts, in the
// order of the files. Two files of one batch that land on the same name clash with each other.
// Planning only reads.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/destination.h"
#include "models/interface_enums.h"
#include "models/replies.h"
#include "operations/remote_files.h"
#include "persistence/files.h"

namespace kendrivel::operations {

using ConflictResolutions = std::map<std::string, models::ConflictResolution>;

// At most this many probes of remote destinations are under way at once.
inline constexpr size_t kMaxProbesInFlight = 8;

struct ProbeResult {
  std::string key;               // names the destination entry for clashes within the batch
  std::string destination_text;  // `destinationPath` of a conflict
  uint64_t size = 0;
  int64_t modified = 0;
  bool exists = false;
  bool can_replace = false;
};

// `remote` may be null when no network or cloud services are available: a network destination
// then plans nothing, and every cloud probe fails.
std::vector<models::FileConflict> plan_operation(const RemoteFiles* remote,
                                                 const std::vector<persistence::FileRecord>& files,
                                                 const models::Destination& destination,
                                                 const ConflictResolutions& resolutions);

// True when the folder's file system ignores letter case: the folder's name with its case
// inverted finds the folder itself.
bool probe_case_folded_name(const std::filesystem::path& folder);

ProbeResult probe_local_destination(const std::string& file_path, const std::string& name,
                                    const std::filesystem::path& folder);
Result<ProbeResult> probe_network_destination(const NetworkSource& source, uint64_t source_id,
                                              const std::string& landing_path,
                                              const std::string& file_path);
Result<ProbeResult> probe_cloud_destination(const RemoteFiles& remote,
                                            const models::Destination::Cloud& cloud,
                                            const std::string& name);

// The size and time a conflict shows for the file: its disk metadata for a local file (the
// catalogue's when that cannot be read), the catalogue's for a remote one.
std::pair<uint64_t, int64_t> source_size_and_time(const persistence::FileRecord& file);

// "/" + the folder trimmed of "/" + "/" + the name.
std::string network_landing_path(const std::string& folder_path, const std::string& name);

}  // namespace kendrivel::operations
