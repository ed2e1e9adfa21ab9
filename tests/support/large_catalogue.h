// Test helpers that build large real catalogue files: one with many free pages, and sources
// filled with many file rows. Failures throw, which fails the calling test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "persistence/store.h"

namespace kendrivel::testing {

// A catalogue whose file holds free_mib MiB of free pages, in incremental or no auto-vacuum
// mode. The pages are written and freed without a journal before the handle opens the file.
persistence::Database catalogue_with_free_pages(const std::filesystem::path& file, bool incremental,
                                                int free_mib);

// Runs SQL on the writer connection.
void exec_sql(const persistence::Database& db, const std::string& sql);

// Adds a local source with the given status and stored file_count equal to its rows: `others`
// plain files "/d/f1" ... (the first is the archive "/a.zip" when there are members) and
// `members` rows inside that archive, plus `folders` folder rows.
void add_filled_source(const persistence::Database& db, int64_t id, const std::string& status,
                       int64_t members, int64_t others, int64_t folders = 0);

// SELECT of one integer through the read pool.
int64_t query_int(const persistence::Database& db, const std::string& sql);

}  // namespace kendrivel::testing
