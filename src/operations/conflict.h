// Name clashes at a destination: the local clash test, the same-entry test behind
// `canReplace`, and the keep-both names "stem (n).ext" that every kind of destination walks
// (numbered from 2, then one name with the current Unix milliseconds), with the two local
// searches for a free name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/replies.h"
#include "util/clock.h"

namespace kendrivel::operations {

// How many numbered keep-both names a remote destination is asked about before the timestamp.
inline constexpr uint32_t kKeepBothLimit = 100;

// The timestamp candidate still to come once the numbers are used up.
struct FinalCandidate {
  std::string stem;
  std::string extension;
  bool produced = false;
};

class KeepBothCandidates {
 public:
  // Numbers 2 to limit + 1 (a limit of UINT32_MAX is kept as the last number).
  KeepBothCandidates(std::string stem, std::string extension, uint32_t limit);

  // The next numbered candidate; nullopt once the numbers are used up.
  std::optional<std::string> draw();
  FinalCandidate& final_candidate() { return final_; }

  // draw() passed through keep_both_timestamp_candidate: every candidate in turn, then nullopt.
  std::optional<std::string> next(const Clock& clock = system_clock());

 private:
  std::string stem_;
  std::string extension_;
  uint32_t next_number_ = 2;
  uint32_t last_number_;
  bool used_up_ = false;
  FinalCandidate final_;
};

// A file name splits at its last dot unless that dot is the first character.
KeepBothCandidates file_name_candidates(std::string_view name, uint32_t limit);
// A folder name is never split.
KeepBothCandidates folder_name_candidates(std::string_view name, uint32_t limit);

// A numbered candidate passes through; after the numbers, the first call gives the timestamp
// candidate and every later call nothing.
std::optional<std::string> keep_both_timestamp_candidate(std::optional<std::string> drawn,
                                                         FinalCandidate& final_candidate,
                                                         const Clock& clock = system_clock());

// True when the two paths name the same entry: equal components, equal once resolved, or one
// entry on disk (links followed), as a bind mount or a second mount of a folder shows it.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// A conflict when anything (links followed) is at the destination.
std::optional<models::FileConflict> detect_local_conflict(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination);

// The first keep-both path beside an existing file where nothing exists (numbers 2 to
// 1000, then the timestamp); nullopt when every candidate is taken.
std::optional<std::filesystem::path> unused_local_file_path(const std::filesystem::path& existing);

// Size and whole Unix seconds of an entry (links followed); zeros when it cannot be read, and a
// time of 0 before 1970.
std::pair<uint64_t, int64_t> size_and_time(const std::filesystem::path& path);

}  // namespace kendrivel::operations
