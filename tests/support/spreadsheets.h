// Test helper: workbooks written by real writers and hand-built packages, made at test time by
// tests/support/spreadsheet_documents.py.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace kendrivel::testing {

// Writes the named fixture to `out` (extra arguments go to the writer); fails the current test
// when the writer fails.
inline void make_spreadsheet(const std::string& fixture, const std::filesystem::path& out,
                             const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   KENDRIVEL_SOURCE_DIR "/tests/support/spreadsheet_documents.py",
                                   fixture, out.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ChildProcess writer(argv);
  ASSERT_EQ(writer.wait(std::chrono::seconds(300)), 0) << fixture << ": " << writer.stderr_text();
}

}  // namespace kendrivel::testing
