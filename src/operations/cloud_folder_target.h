// The cloud folder that receives a folder copied or moved into a cloud account from another
// store: a folder of the name looked up, and the user's answer for a clash applied to it, with
// an empty folder of the name taken as it is when no answer was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/replies.h"
#include "store/store.h"
#include "util/result.h"

namespace kendrivel::operations {

// The folder of `name` in `parent`; nullopt when nothing has the name. A file of the name is
// kAlreadyExists "'<name>' exists but is a file, not a folder".
Result<std::optional<store::Entry>> find_cloud_folder(const store::Store& store,
                                                      const store::ItemRef& parent,
                                                      std::string_view name);

// What to do with a folder of the name that is already there; kReuseIfEmpty when the user gave
// no answer for this folder.
enum class CloudFolderPlan { kReplace, kKeepBoth, kSkip, kReuseIfEmpty };
CloudFolderPlan cloud_folder_plan(std::optional<models::ConflictResolution> resolution);

struct CloudFolderTarget {
  struct Folder {
    store::Entry folder;
    bool known_empty = false;  // just created or found empty: nothing there to merge with
  };
  struct Skipped {};
  struct NotEmpty {};  // unanswered, and the folder of the name holds items: the user decides
  std::variant<Folder, Skipped, NotEmpty> value;
};

// No folder of the name: one is created under the name, whatever the plan.
Result<CloudFolderTarget> plan_cloud_folder_target(const store::Store& store,
                                                   const store::ItemRef& parent,
                                                   std::string_view name, CloudFolderPlan plan);

// The first keep-both name ("name (n)", then the timestamp) free in the folder.
Result<std::string> unused_folder_name(const store::Store& store, const store::ItemRef& parent,
                                       std::string_view name);

}  // namespace kendrivel::operations
