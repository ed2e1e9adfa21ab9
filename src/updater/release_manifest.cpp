#include "updater/release_manifest.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/expected_macros.h"

namespace kendrivel::updater {
namespace {

using nlohmann::json;

std::optional<int> digits_at(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

Result<std::string> text_field(const json& manifest, const char* key) {
  auto found = manifest.find(key);
  if (found == manifest.end() || !found->is_string()) {
    return fail(ErrorCode::kDataLoss, "the manifest has no text \"{}\"", key);
  }
  return found->get<std::string>();
}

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

std::optional<std::string> normalized_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto year = digits_at(text, 0, 4);
  auto month = digits_at(text, 5, 2);
  auto day = digits_at(text, 8, 2);
  auto hour = digits_at(text, 11, 2);
  auto minute = digits_at(text, 14, 2);
  auto second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  std::string fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') fraction += text[at++];
    if (fraction.empty()) return std::nullopt;
    fraction.resize(std::min<size_t>(fraction.size(), 9));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::string offset;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    offset = "Z";
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    auto offset_hours = digits_at(text, at + 1, 2);
    auto offset_minutes = digits_at(text, at + 4, 2);
    if (!offset_hours || !offset_minutes || text[at + 3] != ':' || *offset_hours > 23 ||
        *offset_minutes > 59) {
      return std::nullopt;
    }
    offset = *offset_hours == 0 && *offset_minutes == 0
                 ? "Z"
                 : fmt::format("{}{:02}:{:02}", text[at], *offset_hours, *offset_minutes);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{}", *year, *month, *day, *hour,
                     *minute, *second, fraction.empty() ? "" : ".", fraction, offset);
}

Result<Release> parse_release_manifest(std::string_view body,
                                       std::span<const std::string> platform_keys) {
  json manifest = json::parse(body, nullptr, false);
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
  if (auto date = manifest.find("pub_date"); date != manifest.end() && !date->is_null()) {
    std::optional<std::string> written;
    if (date->is_string()) written = normalized_rfc3339(date->get<std::string>());
    if (!written) return fail(ErrorCode::kDataLoss, "the manifest's pub_date is not RFC 3339");
    release.pub_date = std::move(written);
  }
  std::optional<std::pair<std::string, std::string>> download = download_of(manifest);
  if (auto platforms = manifest.find("platforms"); !download && platforms != manifest.end()) {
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
