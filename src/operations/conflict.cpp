/*
 * Builds keep-both names and describes clashes between a source and a destination. A
 * KeepBothCandidates object carries the state of one search: next() takes numbered names from
 * draw() and then passes to keep_both_timestamp_candidate, whose produced flag lets the last name
 * out once. The local search tries these names beside the existing file, while
 * detect_local_conflict gathers sizes, times and the same-entry test for a reply.
 */
#include "operations/conflict.h"

#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/file_system.h"
#include "util/utf8.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLocalLimit = 999;

std::string candidate_text(std::string_view stem, auto number, std::string_view extension) {
  return fmt::format("{} ({}){}", stem, number, extension);
}

// Empty and "." parts are dropped, so "a/./b/" and "a/b" give the same list; ".." is kept, since
// resolving it needs the disk.
std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part.native());
  }
  return parts;
}

std::optional<fs::path> first_unused(const fs::path& existing, KeepBothCandidates candidates) {
  const fs::path parent = existing.parent_path();
  while (auto candidate = candidates.next()) {
    fs::path path = parent / *candidate;
    if (!platform::entry_exists(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

// Adding 1 to the largest uint32_t would wrap to 0 and leave no numbers to draw. final_ copies the
// members, not the moved-from parameters, and relies on being declared after them.
KeepBothCandidates::KeepBothCandidates(std::string stem, std::string extension, uint32_t limit)
    : stem_(std::move(stem)),
      extension_(std::move(extension)),
      last_number_(limit == std::numeric_limits<uint32_t>::max() ? limit : limit + 1),
      final_{stem_, extension_, false} {}

std::optional<std::string> KeepBothCandidates::draw() {
  if (used_up_ || next_number_ > last_number_) {
    used_up_ = true;
    return std::nullopt;
  }
  std::string candidate = candidate_text(stem_, next_number_, extension_);
  // The flag ends the sequence without stepping past the last number, which would wrap to 0 at the
  // largest uint32_t.
  if (next_number_ == last_number_) {
    used_up_ = true;
  } else {
    ++next_number_;
  }
  return candidate;
}

std::optional<std::string> KeepBothCandidates::next(const Clock& clock) {
  return keep_both_timestamp_candidate(draw(), final_, clock);
}

KeepBothCandidates file_name_candidates(std::string_view name, uint32_t limit) {
  // "a.tar.gz" splits into "a.tar" and ".gz", giving "a.tar (2).gz"; ".profile" stays whole and
  // gives ".profile (2)".
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return KeepBothCandidates(std::string(name), "", limit);
  }
  return KeepBothCandidates(std::string(name.substr(0, dot)), std::string(name.substr(dot)), limit);
}

KeepBothCandidates folder_name_candidates(std::string_view name, uint32_t limit) {
  return KeepBothCandidates(std::string(name), "", limit);
}

std::optional<std::string> keep_both_timestamp_candidate(std::optional<std::string> drawn,
                                                         FinalCandidate& final_candidate,
                                                         const Clock& clock) {
  if (drawn) return drawn;
  if (final_candidate.produced) return std::nullopt;
  final_candidate.produced = true;
  const int64_t millis = clock.now_unix_millis();
  return candidate_text(final_candidate.stem, millis > 0 ? millis : 0, final_candidate.extension);
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  // The textual test comes first because it needs no disk access and also works for paths that do
  // not exist. Canonical paths are compared last, and both must resolve.
  if (path_components(a) == path_components(b)) return true;
  if (platform::same_entry(a, b, platform::Links::kFollow)) return true;
  auto first = platform::canonical_path(a);
  auto second = platform::canonical_path(b);
  return first && second && path_components(*first) == path_components(*second);
}

std::pair<uint64_t, int64_t> size_and_time(const fs::path& path) {
  auto info = platform::entry_info(path, platform::Links::kFollow);
  if (!info) return {0, 0};
  return {info->size, info->modified > 0 ? info->modified : 0};
}

std::optional<models::FileConflict> detect_local_conflict(const fs::path& source,
                                                          const fs::path& destination) {
  if (!platform::entry_exists(destination)) return std::nullopt;
  const auto [source_size, source_time] = size_and_time(source);
  // The last field is false when both paths are one entry, since replacing a file with itself
  // would destroy it.
  const auto [destination_size, destination_time] = size_and_time(destination);
  return models::FileConflict{lossy_utf8(source.native()),
                              lossy_utf8(destination.native()),
                              source_size,
                              source_time,
                              destination_size,
                              destination_time,
                              false,
                              !paths_equal(source, destination)};
}

std::optional<fs::path> unused_local_file_path(const fs::path& existing) {
  return first_unused(existing, file_name_candidates(existing.filename().native(), kLocalLimit));
}

}  // namespace kendrivel::operations
