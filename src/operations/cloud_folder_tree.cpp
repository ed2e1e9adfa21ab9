/*
 * Copies a local folder tree into a cloud folder by recursion. Each call lists a whole level,
 * rejects names that would land on each other, then sends files and descends into subfolders in
 * listing order. Two counts run side by side: the returned one covers the subtree of that call,
 * while the reporter's is shared by the whole operation. The flag for a new destination is passed
 * down unchanged and decides at every depth whether existing items are looked for.
 */
#include "operations/cloud_folder_tree.h"

#include <set>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/cloud_items.h"
#include "cloud/cloud_listing.h"
#include "cloud/cloud_probes.h"
#include "cloud/cloud_transfers.h"
#include "operations/cloud_names.h"
#include "platform/file_system.h"
#include "store/cloud_store.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::CloudProvider;

std::string upload_name(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || find_invalid_utf8(name)) return "unknown";
  return name;
}

// Raises both the count of the current call and the shared progress count, then tells the
// listener.
void count_one(ProgressReporter& reporter, uint64_t& counter) {
  ++counter;
  ++reporter.current;
  emit_operation_progress(reporter, OperationStatus::kInProgress);
}

// The folder of the name under `parent`: an existing one reused unless the parent is new.
Result<CloudFolderRefs> receiving_subfolder(std::string_view account_id, std::string_view parent,
                                            const std::string& name, CloudProvider provider,
                                            bool destination_is_new) {
  // The lookup is skipped for a new destination, which saves one request per folder because
  // nothing can be there yet.
  if (!destination_is_new) {
    ASSIGN_OR_RETURN(auto found, cloud::find_cloud_folder(account_id, parent, name, provider));
    if (found) return CloudFolderRefs{found->id, found->path};
  }
  ASSIGN_OR_RETURN(auto created, cloud::create_remote_folder(provider, account_id, parent, name));
  return CloudFolderRefs{std::move(created.id), std::move(created.path)};
}

}  // namespace

Result<std::vector<UploadEntry>> collect_upload_entries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return fail(fmt::format("Failed to read local folder: {}", error.message()));
  std::vector<UploadEntry> entries;
  // On an error the iterator becomes the end iterator, so the loop stops as if the folder were
  // finished; the check after the loop tells the two apart.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) {
      return fail(fmt::format("Failed to read an entry in {}: {}", lossy_utf8(folder.native()),
                              error.message()));
    }
    const fs::path path = it->path();
    const std::string name = upload_name(path);
    if (store::is_system_file_name(name)) {
      spdlog::debug("Skipping provider-ignored entry during upload: {}", lossy_utf8(path.native()));
      continue;
    }
    // Links are followed, so a link to a folder is collected as a folder and a link to a file as a
    // file.
    auto info = platform::entry_info(path, platform::Links::kFollow);
    if (!info) {
      // An entry that cannot be inspected fails the level instead of being left out, so the caller
      // does not take a partial list for a full one.
      return fail(info.error().code(),
                  fmt::format("Failed to inspect {}: {}", lossy_utf8(path.native()),
                              info.error().message()));
    }
    if (info->kind != platform::EntryKind::kFolder && info->kind != platform::EntryKind::kFile) {
      spdlog::warn("folder upload: skipping {} — neither a file nor a folder",
                   lossy_utf8(path.native()));
      continue;
    }
    entries.push_back({info->kind == platform::EntryKind::kFolder ? UploadEntry::Kind::kFolder
                                                                  : UploadEntry::Kind::kFile,
                       path, name});
  }
  // Without this check, a listing that broke off midway would be answered as complete.
  if (error) {
    return fail(fmt::format("Failed to read an entry in {}: {}", lossy_utf8(folder.native()),
                            error.message()));
  }
  return entries;
}

std::string provider_folder_ref(const CloudFolderRefs& folder, CloudProvider provider) {
  return store::cloud_reference(provider, {folder.path, folder.id});
}

Result<uint64_t> upload_folder_to_cloud(const fs::path& local_folder, std::string_view account_id,
                                        const CloudFolderRefs& receiving,
                                        ProgressReporter& reporter, CloudProvider provider,
                                        bool destination_is_new) {
  uint64_t counter = 0;
  // The level is read in full before its first request, so an unreadable folder fails with nothing
  // of that level sent.
  ASSIGN_OR_RETURN(const auto entries, collect_upload_entries(local_folder));
  const std::string parent = provider_folder_ref(receiving, provider);
  // The providers do not tell letter case apart: two entries that differ only in it (or two
  // names that are not UTF-8) would land on one item, the second replacing the first.
  std::set<std::string> landing_names;
  for (const UploadEntry& entry : entries) {
    // The set belongs to one call, so the same name in different folders is fine. Within a folder,
    // "Photo.JPG" and "photo.jpg" both become "photo.jpg" and the second insert fails.
    if (!landing_names.insert(ascii_lower(entry.name)).second) {
      return fail(ErrorCode::kAlreadyExists,
                  fmt::format("{}: another entry of the folder is uploaded under the name '{}'",
                              lossy_utf8(entry.path.native()), entry.name));
    }
    if (entry.kind == UploadEntry::Kind::kFolder) {
      ASSIGN_OR_RETURN(
          const CloudFolderRefs sub,
          receiving_subfolder(account_id, parent, entry.name, provider, destination_is_new));
      // The folder itself counts as one item, whether created or reused, and is reported before
      // its contents.
      count_one(reporter, counter);
      ASSIGN_OR_RETURN(const uint64_t below,
                       upload_folder_to_cloud(entry.path, account_id, sub, reporter, provider,
                                              destination_is_new));
      // Added to the local count only, as the recursive call has already advanced the reporter. A
      // folder with a.txt and sub/b.txt gives 1 for a.txt, 1 for sub and 1 from below, so 3.
      counter += below;
      continue;
    }
    auto sent = cloud::upload_file_to_cloud(provider, entry.path, account_id, parent, entry.name,
                                            /*fail_if_exists=*/destination_is_new);
    // The local path is added to the error, since the provider's text alone need not say which
    // file of the tree failed.
    if (!sent) return std::unexpected(sent.error().context(lossy_utf8(entry.path.native())));
    count_one(reporter, counter);
  }
  return counter;
}

}  // namespace kendrivel::operations
