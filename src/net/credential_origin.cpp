/*
 * Parses both addresses and compares their origins; one that does not parse is refused just like
 * one at another origin.
 */
#include "net/credential_origin.h"

#include "net/redact.h"
#include "net/url.h"

namespace kendrivel::net {

Status check_credential_origin(std::string_view url, std::string_view api_base) {
  auto base = Url::parse(api_base);
  auto target = Url::parse(url);
  if (base && target && base->same_origin(*target)) return {};
  return fail(ErrorCode::kPermissionDenied, "the address {} lies outside the service at {}",
              redact_urls(url), redact_urls(api_base));
}

}  // namespace kendrivel::net
