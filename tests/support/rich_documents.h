// Test helper: structured documents and presentations written by real writers, and hand-built
// ZIPs, made at test time by tests/support/rich_documents.py.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace kendrivel::testing {

// Writes the named fixture to `out` (extra arguments go to the writer); fails the current test
// when the writer fails.
inline void make_rich_document(const std::string& fixture, const std::filesystem::path& out,
                               const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   KENDRIVEL_SOURCE_DIR "/tests/support/rich_documents.py",
                                   fixture, out.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ChildProcess writer(argv);
  ASSERT_EQ(writer.wait(std::chrono::seconds(240)), 0) << fixture << ": " << writer.stderr_text();
}

}  // namespace kendrivel::testing
