/*
 * Exercises the two-step storage of folder tags, staged as pending and then promoted to committed,
 * and the state row kept for each source. Both hang on a source row, so each test adds a remote
 * source first, and deleting that source clears them.
 */
#include "persistence/webdav_journal.h"

#include <gtest/gtest.h>

#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using Etags = std::map<std::string, std::string>;

TEST(WebDavJournal, StagedTagsArePromotedAndTagsOfVanishedFoldersDropped) {
  testing::TestCatalogue catalogue;
  const Database& db = catalogue.db();
  const int64_t source = catalogue.add_remote_source("network", "dav", "journal");
  catalogue.exec(
      "INSERT INTO folders (source_id, path, name, created_at, parent_path) VALUES (?1, '/a', 'a', 0, '')",
      source);

  // Only /a has a folder row; /gone has none. The four entries make three distinct paths, since /a
  // is staged twice, and the promotion counts those three even though /gone is then missing from
  // the committed tags.
  ASSERT_TRUE(stage_folder_etags(db, source, {{"", "r"}, {"/a", "1"}, {"/gone", "g"}, {"/a", "2"}}));
  EXPECT_TRUE(read_committed_folder_etags(db, source)->empty()) << "pending until promoted";
  auto promoted = promote_folder_etags(db, source);
  ASSERT_TRUE(promoted);
  EXPECT_EQ(*promoted, 3);
  EXPECT_EQ(*read_committed_folder_etags(db, source), (Etags{{"", "r"}, {"/a", "2"}}))
      << "the later tag of a folder staged twice; the root kept though no folder row names it";

  ASSERT_TRUE(stage_folder_etags(db, source, {{"/a", "3"}}));
  catalogue.exec("DELETE FROM folders WHERE source_id = ?1", source);
  // Clearing discards the staged "3", so the next promotion returns 0 and not 1. By then the
  // committed tag of /a has gone too, as its folder row was deleted, while the root stays.
  ASSERT_TRUE(clear_pending_folder_etags(db, source));
  EXPECT_EQ(*promote_folder_etags(db, source), 0);
  EXPECT_EQ(*read_committed_folder_etags(db, source), (Etags{{"", "r"}}));
}

TEST(WebDavJournal, StateRowKeepsItsCountAndGoesWithItsSource) {
  testing::TestCatalogue catalogue;
  const Database& db = catalogue.db();
  const int64_t source = catalogue.add_remote_source("network", "dav", "state");
  // A source without a state row gives a successful read holding no value.
  EXPECT_EQ(*read_webdav_source_state(db, source), std::nullopt);
  ASSERT_TRUE(set_syncs_since_full_walk(db, source, 3)) << "no row: no effect";
  ASSERT_TRUE(upsert_webdav_source_state(db, source, "{}", "f1", "2026-01-01T00:00:00Z"));
  ASSERT_TRUE(set_syncs_since_full_walk(db, source, 7));
  // The second upsert replaces the fingerprint f1 with f2 but must leave the count at 7.
  ASSERT_TRUE(upsert_webdav_source_state(db, source, "{\"x\":1}", "f2", "2026-01-02T00:00:00Z"));
  auto state = read_webdav_source_state(db, source);
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->identity_fingerprint, "f2");
  EXPECT_EQ((*state)->syncs_since_full_walk, 7u);
  // The count is read as unsigned, so a negative stored value comes back as 0 and does not wrap to
  // a huge number.
  catalogue.exec("UPDATE webdav_source_state SET syncs_since_full_walk = -5");
  EXPECT_EQ((*read_webdav_source_state(db, source))->syncs_since_full_walk, 0u);

  // Promoting one tag and leaving another staged puts a row in both tag tables; otherwise the zero
  // counts after the delete would prove nothing.
  ASSERT_TRUE(stage_folder_etags(db, source, {{"", "r"}}));
  ASSERT_TRUE(promote_folder_etags(db, source));
  ASSERT_TRUE(stage_folder_etags(db, source, {{"", "s"}}));
  catalogue.exec("DELETE FROM sources WHERE id = ?1", source);
  for (const char* table : {"webdav_source_state", "webdav_folder_etags", "webdav_folder_etags_pending"}) {
    EXPECT_EQ(catalogue.scalar(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
  }
}

}  // namespace
}  // namespace kendrivel::persistence
