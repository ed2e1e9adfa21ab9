// Test helper: a cloud source's rows in the catalogue and a fake service's tree in one form, so
// that a test compares them whole: "file <path> <remote id> <size>" for each file and
// "folder <path>" for each folder.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "persistence/store.h"
#include "support/fake_dropbox.h"
#include "support/fake_graph.h"

namespace kendrivel::testing {

using RemoteRows = std::set<std::string>;

// The source's file and folder rows; the test is marked failed when they cannot be read.
RemoteRows catalogue_rows(const persistence::Database& db, int64_t source_id);
RemoteRows fake_rows(const FakeDropbox& dropbox);
RemoteRows fake_rows(const FakeGraph& graph);

}  // namespace kendrivel::testing
