#include "preview/cloud_preview.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cloud/cloud_transfers.h"
#include "network/network_source.h"
#include "persistence/remote_file_reads.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "preview/temp_files.h"
#include "store/store.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::preview {

namespace {

namespace fs = std::filesystem;

// Downloads the cloud item to the private temporary folder under `temp_name`.
Result<fs::path> download_cloud_to_temp(const models::CloudDetails& account,
                                        const std::string& remote_id,
                                        const std::string& temp_name) {
  ASSIGN_OR_RETURN(auto downloaded,
                   cloud::fetch_to_temp(account.provider, account.account_id, remote_id, temp_name));
  if (downloaded) return std::move(*downloaded);
  const Error& error = downloaded.error();
  if (cloud::cloud_failure::is_auth_required(error)) {
    return fail(ErrorCode::kPermissionDenied, "Session expired. Please re-authenticate.");
  }
  if (cloud::cloud_failure::is_missing_scope(error)) return std::unexpected(error);
  return std::unexpected(error.context("Download failed"));
}

// The download takes the copy's name only whole, since whatever stands under the name is served
// from then on. It must hold the size the catalogue gives the file (an answer cut short but
// announced as whole fails here; a size of 0 may be one the server never listed, and is not
// checked). It is complete under its own name, and on the copies' volume (both lie in the
// private temporary folder) a rename puts it in place at once; on another volume it is copied
// under a temporary name beside the copy and renamed once complete, so that a full disk or a
// failed write leaves nothing under the name.
Status place_copy(const fs::path& downloaded, const fs::path& target,
                  const std::optional<persistence::RemoteFileStamp>& stamp) {
  if (stamp && stamp->size > 0) {
    auto info = platform::entry_info(downloaded, platform::Links::kNoFollow);
    if (!info) return std::unexpected(info.error().context("Failed to copy temp file"));
    RETURN_IF_ERROR(store::check_arrived_size(store::Arrival::kDownload,
                                              static_cast<uint64_t>(stamp->size), info->size));
  }
  Status moved = platform::rename_entry(downloaded, target);
  if (moved || moved.error().code() != ErrorCode::kUnsupported) {
    return with_context(std::move(moved), "Failed to copy temp file");
  }
  auto copied = platform::copy_file_safely(downloaded, target, platform::Existing::kReplace);
  if (!copied) return std::unexpected(copied.error().context("Failed to copy temp file"));
  return {};
}

}  // namespace

Result<std::string> download_cloud_file_for_preview(const persistence::Database& db,
                                                    const network::ConnectorRegistry& registry,
                                                    int64_t source_id, const std::string& remote_id,
                                                    const std::string& file_name) {
  ASSIGN_OR_RETURN(fs::path folder, remote_copy_dir());
  ASSIGN_OR_RETURN(auto stamp, persistence::remote_file_stamp(db, source_id, remote_id));
  const std::string name =
      preview_temp_name(source_id, remote_id, file_name,
                        stamp ? ContentStamp{stamp->size, stamp->modified_at} : ContentStamp{});
  const fs::path target = folder / name;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) {
    ASSIGN_OR_RETURN(auto sources, persistence::load_sources(db));
    auto source = std::find_if(sources.begin(), sources.end(),
                               [&](const models::Source& s) { return s.id == source_id; });
    if (source == sources.end()) return fail(ErrorCode::kNotFound, "Source not found");
    fs::path downloaded;
    if (source->network()) {
      ASSIGN_OR_RETURN(auto network, network::resolve_network_source(db, registry, source_id));
      ASSIGN_OR_RETURN(downloaded, network::download_to_temp(network, remote_id));
    } else {
      const models::CloudDetails* account = source->cloud();
      if (account == nullptr || account->account_id.empty()) {
        return fail(ErrorCode::kInvalidArgument, "Source has no account ID");
      }
      // The temporary name is the copy's own, unique to this source and item.
      ASSIGN_OR_RETURN(downloaded, download_cloud_to_temp(*account, remote_id, name));
    }
    Status placed = place_copy(downloaded, target, stamp);
    std::error_code ignored;
    fs::remove(downloaded, ignored);
    RETURN_IF_ERROR(placed);
  }
  if (!is_valid_utf8(target.native())) return fail("Invalid temp path");
  return target.string();
}

}  // namespace kendrivel::preview
