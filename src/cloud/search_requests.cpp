/*
 * Fits a search request into the time its deadline leaves, and filters found names by extension.
 */
#include "cloud/search_requests.h"

#include <algorithm>

#include "cloud/provider_requests.h"

namespace kendrivel::cloud {

namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Folds A to Z only, whatever the locale; other bytes, including those of UTF-8 letters, must
    // match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

Result<void> bound_by_deadline(net::Request& request, SearchDeadline deadline) {
  // The cast drops fractions, so less than 1 ms left counts as passed and a time-out of 0 is never
  // set.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::unexpected(cloud_failure::network("Search deadline passed"));
  // With 90 s left the request gets 60 s, with 5 s left it gets 5 s.
  request.timeouts.total = std::min<std::chrono::milliseconds>(left, kProviderRequestTimeout);
  return {};
}

bool passes_extensions(std::string_view name,
                       const std::optional<std::vector<std::string>>& extensions) {
  if (!extensions) return true;
  const size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz"; a name without a dot is compared whole, so "Makefile" passes for
  // "makefile". An empty list lets nothing through, unlike an absent one.
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return std::any_of(extensions->begin(), extensions->end(), [&](const std::string& wanted) {
    return ascii_equal_ignoring_case(wanted, extension);
  });
}

}  // namespace kendrivel::cloud
