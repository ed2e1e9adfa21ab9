// The shared table of MIME types by file-name extension (shared-mime-info on Linux), for files
// known only by name, such as the items of a cloud listing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kendrivel::platform {

// The first type the table lists for the extension (without its dot: "pdf"); none when the
// table knows no type for it.
std::optional<std::string> mime_type_for_extension(std::string_view extension);

}  // namespace kendrivel::platform
