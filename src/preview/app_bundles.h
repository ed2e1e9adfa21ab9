// Application bundles (folders named "*.app", the application packages of macOS) read from the
// disk, never run: their display name and icon from "Contents/Info.plist", and one folder level
// inside them listed as the file list shows a folder.
#pragma once

#include <optional>
#include <string>

#include "models/replies.h"
#include "util/result.h"

namespace kendrivel::preview {

// The display name ("CFBundleDisplayName", else "CFBundleName") and the icon as a PNG data URL,
// 64 x 64, converted once per bundle path into the "icon_cache" folder and read from there ever
// after. "Failed to parse Info.plist: {e}" for a property list that cannot be read.
Result<models::AppBundleInfo> get_bundle_info(const std::string& bundle_path);

// The entries of the bundle folder, or of `sub_path` inside it: files and bundles in listing
// order, subfolder names sorted without regard to case, hidden names left out. A `sub_path`
// that is absolute or climbs with ".." gives "Path not found: {path}" like a missing folder.
Result<models::FolderContents> browse_bundle_contents(const std::string& bundle_path,
                                                      const std::optional<std::string>& sub_path);

}  // namespace kendrivel::preview
