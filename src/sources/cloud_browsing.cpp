/*
 * Answers two direct questions about a cloud source by looking up its provider and account in the
 * database and passing them to the cloud layer.
 */
#include "sources/cloud_browsing.h"

#include "cloud/cloud_listing.h"
#include "cloud/web_links.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {

Result<std::vector<models::CloudFolderEntry>> list_cloud_folders(
    const persistence::Database& db, int64_t source_id,
    const std::optional<std::string>& parent_id) {
  // A failed lookup returns here, while a lookup that finds no such source gives an empty
  // optional, checked next.
  ASSIGN_OR_RETURN(auto source, persistence::get_source(db, source_id));
  if (!source) return fail(ErrorCode::kNotFound, "Source not found");
  // Points into the source above, which must stay alive until the listing returns.
  const models::CloudDetails* cloud = source->cloud();
  if (cloud == nullptr) return fail(ErrorCode::kInvalidArgument, "Source is not a cloud source");
  return cloud::list_cloud_subfolders(cloud->provider, cloud->account_id, parent_id);
}

Result<std::string> get_cloud_file_link(const persistence::Database& db, int64_t source_id,
                                        const std::string& remote_id, const std::string& path) {
  ASSIGN_OR_RETURN(auto account, persistence::query_cloud_source_info(db, source_id),
                   "Source not found or not a cloud source");
  return cloud::cloud_web_link(account.provider, account.account_id, remote_id, path);
}

}  // namespace kendrivel::sources
