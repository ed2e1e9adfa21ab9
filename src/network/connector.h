// One network storage protocol (WebDAV, S3) as everything above the connectors sees it: the
// records that cross the interface and its operations. A connector object serves every source of
// its protocol at once, from any thread, and keeps nothing about a source in memory: each call
// reads the settings it is given. The operations block until the server has answered; none
// retries by itself (retry.h is the callers' policy).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/descriptor.h"
#include "net/http_client.h"
#include "network/network_error.h"
#include "persistence/remote_delta.h"
#include "util/cancellation.h"
#include "util/content_hash.h"
#include "util/event_sink.h"

namespace kendrivel::network {

// The context of every operation: the source (absent while a connection is tested or a source
// is being added), its stored settings and its secrets (JSON null when there are none).
struct ConnectorSettings {
  std::optional<int64_t> source_id{};
  Json config{};
  Json secrets{};
  // The cancellation of the operation the call belongs to (a sync, a transfer): every request
  // sent for the call ends soon after it is cancelled.
  std::optional<CancellationToken> cancellation{};
};

// Paths of network sources are relative to the source's root, "/"-separated with a leading "/"
// and decoded component text; the root itself is the empty path. A network entry's remote id is
// its path.
struct RemoteEntry {
  std::optional<uint64_t> size{};     // absent for folders
  std::optional<int64_t> modified{};  // Unix seconds
  std::string path{};
  std::string name{};
  bool is_dir = false;
  // The server's hashes of a file's content, where it gives them.
  std::vector<ContentHash> hashes{};

  bool operator==(const RemoteEntry&) const = default;
};

// A byte count as a listing writes it: decimal digits, an optional leading "+", white space
// around. Anything else, and a count above 2^63 - 1 that the catalogue cannot hold, is unknown:
// a server's "-5", "1.5e3" or 2^64 - 1 never becomes a negative or made-up size.
std::optional<uint64_t> parse_listed_size(std::string_view text);

// The change item of an entry found by a full listing.
persistence::RemoteChange to_remote_change(const RemoteEntry& entry);

// One chunk of a full listing. `retained` names folders whose whole subtree was verified
// unchanged and not listed: the caller keeps what the catalogue holds at and below them.
struct EnumeratePage {
  std::vector<persistence::RemoteChange> entries{};
  std::vector<std::string> retained{};
  std::optional<std::string> cursor{};  // present exactly when has_more
  bool has_more = false;
  // Temporary upload names (kTemporaryUploadSuffix) that no upload has touched for
  // kAbandonedUploadAge: what an upload cut short by a crash or a dropped connection left. The
  // sync removes them once its listing is complete.
  std::vector<std::string> leftovers{};
  // Where the listing stands at the server, when the cursor carries more than that (an S3
  // continuation token beside the keys held back): a run that comes to a position twice would
  // list for ever. Without it the cursor itself is the position.
  std::optional<std::string> position{};
};

struct ConnectionTestResult {
  std::string display_endpoint{};
  std::optional<std::string> message{};
};

// {"displayEndpoint", "message"}, the message left out when absent.
Json connection_test_to_json(const ConnectionTestResult& result);

// Who a settings object points at: `canonical` is the same for every spelling of one location
// (and, for WebDAV, user) and may hold a zero byte; `display` is for people.
struct ConnectorEndpoint {
  std::string canonical{};
  std::string display{};
};

// Whether a copy or move may replace an entry at its destination. Only the caller that has
// decided to replace it (a conflict answered "replace", an upload moved over its temporary
// name's target) says kYes; otherwise an existing destination fails with kAlreadyExists.
enum class Replace { kNo, kYes };

class NetworkConnector {
 public:
  virtual ~NetworkConnector() = default;

  virtual ConnectorDescriptor descriptor() const = 0;
  // Never contacts the server and never fails.
  virtual ConnectorEndpoint endpoint(const Json& config) const = 0;
  // One read-only round trip that proves the settings and credentials.
  virtual Result<ConnectionTestResult> test_connection(
      const ConnectorSettings& settings) const = 0;
  // No cursor starts a full listing; the cursor of a page continues it. A failed call may be
  // repeated with the same cursor.
  virtual Result<EnumeratePage> enumerate(const ConnectorSettings& settings,
                                                 std::optional<std::string_view> cursor) const = 0;
  // Writes the whole remote file to a new file in local_dir under a name no other download of
  // the process uses, and answers its path; after a failure no partial file remains. `tap`, if
  // any, takes the content as it is written.
  virtual Result<std::filesystem::path> download(const ConnectorSettings& settings,
                                                 std::string_view remote_path,
                                                 const std::filesystem::path& local_dir,
                                                 net::BodyTap* tap = nullptr) const = 0;
  // The local file's bytes replace whatever is at the remote path.
  virtual Result<RemoteEntry> upload(const ConnectorSettings& settings,
                                            const std::filesystem::path& local_file,
                                            std::string_view remote_path) const = 0;
  // The entry gets the new name in its folder; an entry of that name is never replaced.
  virtual Status rename(const ConnectorSettings& settings, std::string_view path,
                               std::string_view new_name) const = 0;
  // The entry, with everything below it, ends at `to`; the source is gone afterwards.
  virtual Status move_entry(const ConnectorSettings& settings, std::string_view from,
                                   std::string_view to, Replace replace) const = 0;
  // A file, or a folder with everything below it; a missing entry is kNotFound.
  virtual Status remove(const ConnectorSettings& settings, std::string_view path) const = 0;
  // One folder whose parent exists; an existing folder is no error.
  virtual Status create_folder(const ConnectorSettings& settings,
                                      std::string_view path) const = 0;
  // The entries directly inside the folder, without temporary upload names.
  virtual Result<std::vector<RemoteEntry>> list_children(
      const ConnectorSettings& settings, std::string_view path) const = 0;
  // Absent when nothing is at the path.
  virtual Result<std::optional<RemoteEntry>> stat(const ConnectorSettings& settings,
                                                         std::string_view path) const = 0;
  // A server-side copy inside one source.
  virtual Status copy_entry(const ConnectorSettings& settings, std::string_view from,
                                   std::string_view to, Replace replace) const = 0;
  // Called once a listing was applied and reconciled completely: keeps what the listing gathered
  // for the next one.
  virtual Status commit_sync_state(const ConnectorSettings& settings) const {
    (void)settings;
    return {};
  }
  // Called when a source is removed, before its rows go.
  virtual Status disconnect(const ConnectorSettings& settings) const {
    (void)settings;
    return {};
  }
};

// Uploads to network sources go under a name with this ending and are then moved into place;
// listings leave such names out.
inline constexpr std::string_view kTemporaryUploadSuffix = ".kendrivel-tmp";

// The connectors' downloads go to the private temporary folder as
// "<prefix>-<process id>-<sequence>-<name>", one prefix per protocol, so that the files a process
// that ended left there can be told from the rest.
inline constexpr std::string_view kWebDavDownloadPrefix = "webdav";
inline constexpr std::string_view kS3DownloadPrefix = "s3";
inline constexpr std::string_view kDownloadPrefixes[] = {kWebDavDownloadPrefix, kS3DownloadPrefix};

// How long a temporary upload name must have stood unchanged before it counts as abandoned: an
// upload still under way keeps its file changing, and moves it into place once complete.
inline constexpr int64_t kAbandonedUploadAge = 3600;  // seconds

// Whether an entry is a temporary upload name left behind: unchanged for kAbandonedUploadAge at
// `now` (Unix seconds). One without a modification time is left alone.
inline bool is_abandoned_upload(std::string_view path, std::optional<int64_t> modified,
                                int64_t now) {
  return path.ends_with(kTemporaryUploadSuffix) && modified &&
         now - *modified >= kAbandonedUploadAge;
}

}  // namespace kendrivel::network
