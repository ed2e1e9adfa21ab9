// A local folder tree uploaded into a cloud account's folder (OneDrive or Dropbox). One level
// at a time, depth first, one provider request outstanding at a time; the first failure at any
// depth ends the walk and is answered, and nothing is rolled back here. Each finished item raises
// the reporter's current count by one and sends in_progress.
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

}  // namespace kendrivel::operations
