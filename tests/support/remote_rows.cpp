/*
 * Turns catalogue rows and the trees of the fake services into the same set of strings, so that
 * two sides can be compared with one equality check. The set orders the rows, so the order in
 * which either side lists its entries has no effect.
 */
#include "support/remote_rows.h"

#include <gtest/gtest.h>

#include "util/expected_macros.h"

namespace kendrivel::testing {

RemoteRows catalogue_rows(const persistence::Database& db, int64_t source_id) {
  RemoteRows rows;
  auto read = db.with_reader([&](persistence::Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.query_rows(
        "SELECT path, remote_id, size FROM files WHERE source_id = ?1",
        [&](const persistence::Row& row) {
          // A five-byte file /a.txt with remote id x1 becomes "file /a.txt x1 5"; the fakes below
          // must keep this exact spacing and field order.
          rows.insert("file " + row.text(0) + " " + row.text(1) + " " +
                      std::to_string(row.int64(2)));
          return 0;
        },
        source_id));
    RETURN_IF_ERROR(conn.query_rows(
        "SELECT path FROM folders WHERE source_id = ?1",
        [&](const persistence::Row& row) {
          rows.insert("folder " + row.text(0));
          return 0;
        },
        source_id));
    return {};
  });
  // After a failed read the test goes on with the rows gathered so far.
  EXPECT_TRUE(read) << (read ? "" : read.error().message());
  return rows;
}

RemoteRows fake_rows(const FakeDropbox& dropbox) {
  RemoteRows rows;
  for (const auto& [key, entry] : dropbox.entries()) {
    rows.insert(entry.folder ? "folder " + entry.path_display
                             : "file " + entry.path_display + " " + entry.id + " " +
                                   std::to_string(entry.content.size()));
  }
  return rows;
}

RemoteRows fake_rows(const FakeGraph& graph) {
  RemoteRows rows;
  // The map's key is the remote id; each value pairs the item with its path.
  for (const auto& [id, item] : graph.tree()) {
    rows.insert(item.first.folder ? "folder " + item.second
                                  : "file " + item.second + " " + id + " " +
                                        std::to_string(item.first.content.size()));
  }
  return rows;
}

}  // namespace kendrivel::testing
