// The release manifest with which the update service answers a check: the offered version, its
// notes and date, and where this platform's signed archive is and its signature.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/version.h"
#include "util/result.h"

namespace kendrivel::updater {

struct Release {
  Version version;
  std::optional<std::string> notes;
  // The release date in RFC 3339 form, in the offset the manifest gave; none without a date.
  std::optional<std::string> pub_date;
  std::string url;        // of the signed archive
  std::string signature;  // minisign signature of the archive (the .minisig text, or its base64)
};

// The manifest: "version" (required), "notes", "pub_date", and either "url" and "signature" at
// the top or a "platforms" object, of which the first key of `platform_keys` holding both is
// taken. A body that is not such a manifest, or offers nothing for these keys, fails with
// kDataLoss and the reason.
Result<Release> parse_release_manifest(std::string_view body,
                                       std::span<const std::string> platform_keys);

}  // namespace kendrivel::updater
