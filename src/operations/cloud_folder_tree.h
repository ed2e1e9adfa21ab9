// Whole folder trees between the local disk and a cloud account (OneDrive or Dropbox): a local
// tree uploaded into a cloud folder, a cloud tree downloaded into a local folder, the count of a
// cloud tree for a progress total, and the cloud folder that receives a folder copied or moved
// into an account. One level at a time, depth first, one provider request outstanding at a time;
// the first failure at any depth ends the walk and is answered, and nothing is rolled back here.
// Each finished item raises the reporter's current count by one and sends in_progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/interface_enums.h"
#include "models/source.h"
#include "operations/progress.h"
#include "util/result.h"

namespace kendrivel::operations {

// Names the providers leave alone (system metadata files, office lock files); never uploaded.
bool is_provider_ignored_name(std::string_view name);

struct UploadEntry {
  enum class Kind { kFolder, kFile };
  Kind kind = Kind::kFile;
  std::filesystem::path path;
  std::string name;  // "unknown" when the name is not valid UTF-8
};

// One level of a local folder, in the order the file system lists it, links followed; ignored
// names and entries that are neither files nor folders are left out (and logged).
Result<std::vector<UploadEntry>> collect_upload_entries(const std::filesystem::path& folder);

// A cloud folder with both of its references; the provider's own is chosen at every call.
struct CloudFolderRefs {
  std::string id;
  std::string path;
};
// The reference the provider addresses a folder by: the path for Dropbox, the id for OneDrive.
std::string provider_folder_ref(const CloudFolderRefs& folder, models::CloudProvider provider);

// Uploads what is below `local_folder` into `receiving`; answers the files uploaded plus the
// folders created or reused. When `destination_is_new` nothing can be there yet: folders are
// created without a look-up and files never overwrite. Otherwise a folder of the same name is
// merged into and a file of the same name is replaced (the provider swaps it in only once the
// new content is complete).
Result<uint64_t> upload_folder_to_cloud(const std::filesystem::path& local_folder,
                                        std::string_view account_id,
                                        const CloudFolderRefs& receiving,
                                        ProgressReporter& reporter, models::CloudProvider provider,
                                        bool destination_is_new);

// Downloads what is below the cloud folder into the existing `local_folder`: folders created
// (existing ones accepted), each file arriving whole under its name or not at all. Answers the
// files downloaded plus the folders created.
Result<uint64_t> download_cloud_folder(std::string_view account_id, std::string_view folder_ref,
                                       const std::filesystem::path& local_folder,
                                       ProgressReporter& reporter, models::CloudProvider provider);

// Files and folders at every depth below the cloud folder (the folder itself not counted).
Result<uint64_t> count_cloud_entries(std::string_view account_id, std::string_view folder_ref,
                                     models::CloudProvider provider);

// The cloud folder that receives a folder named `name` copied or moved into `parent`.
struct CloudFolderTarget {
  struct Folder {
    CloudFolderRefs folder;
    bool known_empty = false;  // just created or found empty
  };
  struct Skipped {};
  struct NotEmpty {};  // a folder of the name holds items and no answer was given
  std::variant<Folder, Skipped, NotEmpty> value;
};
// No folder of the name: one is created. One exists: replace takes it as it is, keep_both
// creates a folder under a free name, skip leaves it out, and without an answer it is taken only
// when empty.
Result<CloudFolderTarget> plan_cloud_folder_target(
    std::string_view account_id, std::string_view parent, std::string_view name,
    std::optional<models::ConflictResolution> resolution, models::CloudProvider provider);

}  // namespace kendrivel::operations
