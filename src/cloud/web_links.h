// The address of a cloud item on its provider's web site, for "Copy Link" and "Open in
// Browser": a OneDrive item's webUrl asked of Microsoft Graph, a Dropbox item's home address
// built from its path without any request.
#pragma once

#include <string>
#include <string_view>

#include "models/source.h"
#include "util/result.h"

namespace kendrivel::cloud {

// `remote_id` names a OneDrive item (a drive path when it begins with "/"); `path` a Dropbox one.
// A OneDrive 401 answers "Session expired. Please re-authenticate.", a 429 "Rate limited. Please
// try again later.", anything else "Failed to get link: <cause>"; tokens that cannot be had
// answer the client's own text.
Result<std::string> cloud_web_link(models::CloudProvider provider, std::string_view account_id,
                                   std::string_view remote_id, std::string_view path);

}  // namespace kendrivel::cloud
