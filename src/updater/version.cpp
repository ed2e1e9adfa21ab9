/*
 * Parses version texts, writes them back and orders them. parse_version cuts the text from the
 * right, first the build metadata, then the pre-release part, then the three numbers, and gives
 * nothing at the first violation. The identifiers stay strings and are compared as text even when
 * numeric, so their length is not bound by an integer type. The major-number helpers work on raw
 * text and treat an unreadable version as major 0.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kendrivel::updater {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" is accepted and "01" is not. A value beyond 64 bits, such as 18446744073709551616, makes
// from_chars report an error and is refused instead of wrapping.
std::optional<uint64_t> number_part(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "rc.1" gives {"rc", "1"}. An empty part, as in "rc..1" or "rc.", voids the whole list. With
// numbers_strict, "01" does too.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numbers_strict) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    bool valid_chars = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
    if (!valid_chars) return std::nullopt;
    if (numbers_strict && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    // Equal values may still differ in leading zeros (build metadata allows them).
    std::string_view a_trim =
        std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view b_trim =
        std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer number is the larger, and equal lengths compare digit by
    // digit: "10" beats "9", and "007" is below "10". A text of zeros trims to nothing, so "0" and
    // "00" tie here and are separated by the last comparison.
    if (auto c = a_trim.size() <=> b_trim.size(); c != 0) return c;
    if (auto c = a_trim.compare(b_trim) <=> 0; c != 0) return c;
    return a.compare(b) <=> 0;
  }
  if (a_number) return std::strong_ordering::less;
  if (b_number) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) out += fmt::format("+{}", fmt::join(build, "."));
  return out;
}

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  // The build part must go first because it may contain dashes: in "1.0.0+a-b" the dash does not
  // start a pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = number_part(text.substr(0, first));
  auto minor = number_part(text.substr(first + 1, second - first - 1));
  auto patch = number_part(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its own pre-releases: 2.0.0 is above 2.0.0-rc.1.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
  // Build metadata counts in this order, so 1.0.0+2 is newer than 1.0.0+1, and both are newer than
  // 1.0.0, whose list is empty. The updater therefore accepts a rebuild of the same version.
  return compare_lists(a.build, b.build);
}

uint32_t major_number(std::string_view text) {
  auto version = parse_version(text);
  return version ? static_cast<uint32_t>(version->major) : 0;
}

bool is_major_update(std::string_view running, std::string_view offered) {
  return major_number(offered) > major_number(running);
}

}  // namespace kendrivel::updater
