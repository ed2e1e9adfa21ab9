// The rule that keeps an account's credentials at its service: a URL taken from a service's
// answer (a next page, a delta link, a monitor, an upload address, a redirect) is sent the
// account's token only when it lies at the origin (scheme, host and port) of the account's API
// base. Every client checks such a URL here before it attaches a credential.
#pragma once

#include <string_view>

#include "util/result.h"

namespace kendrivel::net {

// Success when `url` is an absolute URL at the origin of `api_base`; otherwise
// kPermissionDenied, with both URLs redacted in the message.
Status check_credential_origin(std::string_view url, std::string_view api_base);

}  // namespace kendrivel::net
