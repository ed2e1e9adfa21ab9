// Test helpers for the filtered listings: a folder tree of files with varied names, extensions,
// dates and hidden entries, and questions to the catalogue asked through the sqlite3 program,
// as an outside check of what the commands answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kendrivel::testing {

// Writes `count` files below root, spread over folders whose names hold LIKE wildcards
// ("Work/a_b", "Work/50%") next to look-alikes ("Work/axb", "Work/500") and letter-case twins
// ("Photos", "photos"). Names combine words such as "report", "Budget" and "q1"; every 13th file
// and the folder ".cache" are hidden. File i is modified at kNamedTreeEpoch + i hours.
void write_named_tree(const std::filesystem::path& root, int count);

inline constexpr int64_t kNamedTreeEpoch = 1'600'000'000;

// The rows of a query run by `sqlite3 -readonly`, one text per row, columns joined with "|".
std::vector<std::string> sqlite3_rows(const std::filesystem::path& database,
                                      const std::string& sql);
// Runs statements that write, as another program beside the one that holds the catalogue.
void sqlite3_write(const std::filesystem::path& database, const std::string& sql);

}  // namespace kendrivel::testing
