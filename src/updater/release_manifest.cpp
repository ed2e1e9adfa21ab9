/*
 * Turns the body of an update check's answer into a Release, or into a kDataLoss error that says
 * what is wrong. The fields are read one after another and the first bad one ends the parse, so a
 * returned Release has a parsed version and a url and signature that were both present as text.
 * Whether the version is newer, the address acceptable and the signature valid is left to the
 * caller.
 */
#include "updater/release_manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/expected_macros.h"
#include "util/json_text.h"
#include "util/rfc3339.h"

namespace kendrivel::updater {
namespace {

using nlohmann::json;

Result<std::string> text_field(const json& manifest, const char* key) {
  auto found = manifest.find(key);
  if (found == manifest.end() || !found->is_string()) {
    return fail(ErrorCode::kDataLoss, "the manifest has no text \"{}\"", key);
  }
  return found->get<std::string>();
}

// Url and signature count only as a pair: if either is absent or not a string, the entry offers
// nothing and the caller can look further instead of failing.
std::optional<std::pair<std::string, std::string>> download_of(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto url = entry.find("url");
  auto signature = entry.find("signature");
  if (url == entry.end() || signature == entry.end() || !url->is_string() ||
      !signature->is_string()) {
    return std::nullopt;
  }
  return std::pair{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

Result<Release> parse_release_manifest(std::string_view body,
                                       std::span<const std::string> platform_keys) {
  json manifest = parse_json_or_discarded<json>(body);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return fail(ErrorCode::kDataLoss, "the update service's answer is not a JSON object");
  }
  Release release;
  ASSIGN_OR_RETURN(std::string version_text, text_field(manifest, "version"));
  auto version = parse_version(version_text);
  if (!version) {
    return fail(ErrorCode::kDataLoss, "the manifest's version {} is not a semantic version",
                version_text);
  }
  release.version = std::move(*version);
  if (auto notes = manifest.find("notes"); notes != manifest.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail(ErrorCode::kDataLoss, "the manifest's notes are not text");
    release.notes = notes->get<std::string>();
  }
  // An explicit null counts as no date. A value that is not a string leaves `written` empty, so it
  // ends in the same error as a malformed date.
  if (auto date = manifest.find("pub_date"); date != manifest.end() && !date->is_null()) {
    std::optional<std::string> written;
    if (date->is_string()) written = normalized_rfc3339(date->get<std::string>());
    if (!written) return fail(ErrorCode::kDataLoss, "the manifest's pub_date is not RFC 3339");
    release.pub_date = std::move(written);
  }
  std::optional<std::pair<std::string, std::string>> download = download_of(manifest);
  if (auto platforms = manifest.find("platforms"); !download && platforms != manifest.end()) {
    // The order of platform_keys decides, not the order in the manifest. A key whose entry lacks a
    // usable pair is passed over, so a later key can still supply the download.
    for (const std::string& key : platform_keys) {
      if (!platforms->is_object() || !platforms->contains(key)) continue;
      if ((download = download_of((*platforms)[key]))) break;
    }
  }
  if (!download) {
    return fail(ErrorCode::kDataLoss, "the manifest offers no download for {}",
                platform_keys.empty() ? std::string("this platform") : platform_keys.front());
  }
  release.url = std::move(download->first);
  release.signature = std::move(download->second);
  return release;
}

}  // namespace kendrivel::updater
