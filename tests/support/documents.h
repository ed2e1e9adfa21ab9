// Test helper: the content-search fixture tree (Docs/ with txt, md, docx, odt, pdf and xlsx
// files that each hold the word "kestrel", a file dated 1960, one to delete, a name-only match,
// and a sibling folder Docs2/), written by tests/support/make_documents.py.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.h"

namespace kendrivel::testing {

inline void make_document_tree(const std::filesystem::path& root) {
  ChildProcess writer(
      {"/usr/bin/python3", KENDRIVEL_SOURCE_DIR "/tests/support/make_documents.py", root.string()});
  ASSERT_EQ(writer.wait(std::chrono::seconds(60)), 0) << writer.stderr_text();
}

}  // namespace kendrivel::testing
