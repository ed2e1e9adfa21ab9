// URLs made safe to log: tokens travel in user information and queries (OAuth codes, signed
// S3 addresses, WebDAV credentials), so a text that may carry a URL is redacted before it is
// written anywhere.
#pragma once

#include <string>
#include <string_view>

namespace kendrivel::net {

// A copy of the text with every URL in it masked. A URL begins at its scheme before a "://" and
// runs up to the next white space, double quote, single quote or ")". Its user information (up
// to an "@" of the authority) becomes "<redacted>@" and its query, from "?" to the URL's end,
// becomes "?<redacted>". Everything else is copied unchanged.
std::string redact_urls(std::string_view text);

}  // namespace kendrivel::net
