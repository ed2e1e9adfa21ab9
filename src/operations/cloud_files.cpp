#include "operations/cloud_files.h"

#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/account_clients.h"
#include "cloud/cloud_probes.h"
#include "persistence/remote_delta.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

using models::CloudProvider;
using persistence::FileRecord;

std::string cloud_folder_ref(const models::Destination::Cloud& cloud) {
  return cloud.provider == CloudProvider::kDropbox ? cloud.folder_path : cloud.folder_id;
}

std::string cloud_file_ref(const FileRecord& file, CloudProvider provider) {
  return provider == CloudProvider::kDropbox ? file.path : file.remote_id.value_or("");
}

Result<persistence::CloudSourceInfo> cloud_source_of(const persistence::Database& db,
                                                     const FileRecord& file) {
  ASSIGN_OR_RETURN(auto info, persistence::get_cloud_source_info(db, file.source_id));
  if (!info) return fail(ErrorCode::kNotFound, "Cloud source not found");
  return std::move(*info);
}

Status delete_cloud_file(const persistence::CloudSourceInfo& source, const FileRecord& file) {
  const std::string ref = cloud_file_ref(file, source.provider);
  auto failure = [](const cloud::CloudError& error) {
    return std::unexpected(
        Error(error.to_error().code(),
              fmt::format("Failed to delete cloud item: {}", error.display_text())));
  };
  if (source.provider == CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(cloud::DropboxClient client, cloud::dropbox_client_for(source.account_id));
    if (auto deleted = cloud::dropbox_delete(client, ref); !deleted)
      return failure(deleted.error());
    return {};
  }
  ASSIGN_OR_RETURN(cloud::GraphClient client, cloud::graph_client_for(source.account_id));
  if (auto deleted = cloud::delete_item(client, ref); !deleted) return failure(deleted.error());
  return {};
}

Result<std::optional<RemoteEntry>> probe_cloud_entry(const std::string& account_id,
                                                     const std::string& folder_ref,
                                                     const std::string& name,
                                                     CloudProvider provider) {
  ASSIGN_OR_RETURN(auto meta, cloud::probe_cloud_item(account_id, folder_ref, name, provider));
  if (!meta) return std::nullopt;
  return RemoteEntry{meta->is_folder, meta->size, meta->modified};
}

std::optional<int64_t> record_uploaded_cloud_file(const persistence::Database& db,
                                                  const std::string& account_id,
                                                  CloudProvider provider,
                                                  const cloud::UploadedCloudFile& uploaded) {
  auto source = persistence::cloud_source_id_for_account(db, account_id, provider);
  if (!source) return std::nullopt;
  auto written = persistence::insert_cloud_file(db, *source, uploaded.id, uploaded.name,
                                                uploaded.path, static_cast<int64_t>(uploaded.size),
                                                uploaded.modified_at, uploaded.mime_type);
  if (!written) {
    spdlog::warn("insert_cloud_file: {}: {}", uploaded.path, written.error().message());
    return std::nullopt;
  }
  return *written;
}

}  // namespace kendrivel::operations
