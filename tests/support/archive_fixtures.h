// Test helpers for archives: running the real archive tools in a folder, a ZIP writer in Python
// for members that the tools cannot make (chosen MS-DOS stamps, code page 437 names, duplicates,
// XZ and Zstandard methods), and one in C++ for archives of very many members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "indexer/archive.h"

namespace kendrivel::testing {

// Runs a shell command in dir; fails the current test when it exits non-zero.
void run_in(const std::filesystem::path& dir, const std::string& command);

struct CraftedMember {
  std::string name_hex;  // the stored name bytes, in hexadecimal
  std::string content;
  int method = 0;         // 0 stored, 8 deflate, 12 bzip2, 14 LZMA, 93 Zstandard, 95 XZ
  std::string date_time;  // "Y,M,D,h,m,s" as stored in MS-DOS form
  bool utf8_flag = false;
  long declared_size = -1;  // the uncompressed size the headers claim; -1 for the true one
};

// A member named by its raw bytes.
CraftedMember crafted(const std::string& name, const std::string& content, int method = 0,
                      const std::string& date_time = "2020,1,1,0,0,0", bool utf8_flag = false);

// Writes a ZIP with exactly these members, in order.
void write_crafted_zip(const std::filesystem::path& path,
                       const std::vector<CraftedMember>& members);

std::string hex(const std::string& bytes);

// Writes a ZIP64 archive of `count` empty stored members "f0000000", "f0000001", ... straight
// from C++: a million members take about a second.
void write_empty_members_zip(const std::filesystem::path& path, uint32_t count);

// Every member the listing hands on, or its error.
Result<std::vector<indexer::ArchiveEntry>> listed_entries(const std::filesystem::path& archive);

}  // namespace kendrivel::testing
