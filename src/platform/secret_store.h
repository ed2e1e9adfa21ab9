// The system's store of secrets: named entries of one service, each holding bytes. On Linux it
// is the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret; there is no
// fallback to a file, so without a running service every call fails.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::platform {

// Failures: kNotFound when the entry does not exist; kUnavailable when no Secret Service can be
// reached (no session bus, no service, a locked collection that cannot be unlocked); kInternal
// for anything else the service reports. Messages carry the service's own text.
Status write_secret(std::string_view service, std::string_view name, std::string_view bytes);
Result<std::string> read_secret(std::string_view service, std::string_view name);
// Removing an entry that does not exist is a success.
Status delete_secret(std::string_view service, std::string_view name);

}  // namespace kendrivel::platform
