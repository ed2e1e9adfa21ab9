// Bringing archive members out onto the disk: a copy of one member in the private temporary
// folder (to open or share it), and a whole archive unpacked into a folder. Nothing is ever
// written outside the folder it goes to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "indexer/archive.h"
#include "util/result.h"

namespace kendrivel::indexer {

inline constexpr const char* kExtractionFolderName = "kendrivel-extracted";

// The folder that holds every member copy: "kendrivel-extracted" in the private temp folder.
Result<std::filesystem::path> temp_extraction_root();

// The name of a member's own folder: SipHash-1-3, keyed at random once per process, of the
// archive path, then the member path and one 0xFF byte.
uint64_t extraction_folder_hash(std::string_view archive_path, std::string_view member_path);

// Copies one member (by its exact path inside the archive) to
// <temp extraction root>/<hash in hex>/<member file name> and returns that path. The same
// member always gets the same path; a second extraction replaces the copy. The folders are
// this user's alone (0700, never followed through a link) and the copy is 0600.
Result<std::filesystem::path> extract_archive_member(const std::filesystem::path& archive_path,
                                                     std::string_view member_path);

// Unpacks every member into destination (made when missing) and returns how many files it
// produced: for ZIP the file members written, for tar every entry that is not a folder, for 7z
// every file the destination then holds (count_files_in_tree), those there before included.
// Members whose path is absolute or climbs out with ".." are passed over; links on the way are
// never followed.
// Both fail as corrupted when a member unpacks to more than 10 GB, or the output to more than
// 1000 times the archive's size.
Result<uint64_t> extract_archive_to(const std::filesystem::path& archive_path,
                                    const std::filesystem::path& destination);

// The entries below the folder, at any depth, that are not folders. A link counts as one entry
// and is never followed (one to "/" would count the whole disk); a folder that cannot be read
// counts 0, and entries that cannot be read are passed over.
uint64_t count_files_in_tree(const std::filesystem::path& folder);

}  // namespace kendrivel::indexer
