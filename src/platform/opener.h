// Opening an address with the user's default application for it (the browser for web pages,
// the mail program for "mailto:"), never through a shell.
#pragma once

#include <string>

#include "util/result.h"

namespace kendrivel::platform {

Status open_uri(const std::string& uri);

}  // namespace kendrivel::platform
