/*
 * Exercises the store of source rows against a test catalogue: reading, inserting, looking up,
 * updating and resetting them. Most tests write through the store or the catalogue's helpers and
 * then read back through get_source; where that reading would hide what is stored, such as NULL,
 * they query the column in SQL. Results often have two layers, where a failed call differs from a
 * call that worked and found no row. Rows that no insert function would write are made with raw
 * SQL to show which damage is tolerated and which fails the read.
 */
#include "persistence/sources.h"

#include <gtest/gtest.h>

#include "support/catalogue.h"
#include "support/fixed_clock.h"

namespace kendrivel::persistence {
namespace {

using models::SourceKind;
using testing::FixedClock;
using testing::TestCatalogue;

class SourceStoreTest : public ::testing::Test {
 protected:
  // Inserts a row with every column given as SQL text, bypassing the CHECK on `type`.
  int64_t raw_source(std::string_view type, std::string_view columns, std::string_view values) {
    // Lifted for this one insert and restored after it, so that other writes in the test are still
    // checked.
    catalogue.exec("PRAGMA ignore_check_constraints = ON");
    // The columns and values are pasted in as SQL, so a case can pass NULL or malformed text;
    // strings need their own quotes.
    catalogue.exec(
        fmt::format("INSERT INTO sources (type, name, created_at, {}) VALUES ('{}', "
                    "'raw', 5, {})",
                    columns, type, values));
    catalogue.exec("PRAGMA ignore_check_constraints = OFF");
    // Relies on the newest row having the highest id.
    return *catalogue.scalar("SELECT max(id) FROM sources");
  }

  // Unwraps both layers of the result. A failure is recorded without ending the test, because a
  // fatal assertion cannot be used in a function that returns a value.
  Source must_get(int64_t id) {
    auto found = get_source(catalogue.db(), id);
    EXPECT_TRUE(found && *found) << (found ? "no row" : found.error().message());
    // The empty Source lets the caller go on after the recorded failure without touching an absent
    // value.
    return found && *found ? **found : Source{};
  }

  TestCatalogue catalogue;
};

TEST_F(SourceStoreTest, RowsAreReadLeniently) {
  // One row to insert and what must be read from it; type, columns and values go unchanged to
  // raw_source.
  struct Case {
    const char* label;
    const char* type;
    const char* columns;
    const char* values;
    SourceKind kind;
    models::SyncStatus status;
    std::vector<std::string> patterns;
  };
  // Damaged optional columns fall back to a default instead of failing the read. 'Syncing' does
  // not equal the lower-case name and reads as idle, while 'removing' is recognised; '[1]' is
  // valid JSON but holds no string, so the patterns come out empty.
  const Case cases[] = {
      {"capitalised status",
       "local",
       "path, sync_status",
       "'/a', 'Syncing'",
       SourceKind::kLocal,
       models::SyncStatus::kIdle,
       {}},
      {"NULL status",
       "local",
       "path, sync_status",
       "'/a', NULL",
       SourceKind::kLocal,
       models::SyncStatus::kIdle,
       {}},
      {"known status",
       "local",
       "path, sync_status",
       "'/a', 'removing'",
       SourceKind::kLocal,
       models::SyncStatus::kRemoving,
       {}},
      {"patterns",
       "local",
       "path, ignore_patterns",
       "'/a', '[\"*.tmp\"]'",
       SourceKind::kLocal,
       models::SyncStatus::kIdle,
       {"*.tmp"}},
      {"patterns not JSON",
       "local",
       "path, ignore_patterns",
       "'/a', 'nope'",
       SourceKind::kLocal,
       models::SyncStatus::kIdle,
       {}},
      {"pattern not a string",
       "local",
       "path, ignore_patterns",
       "'/a', '[1]'",
       SourceKind::kLocal,
       models::SyncStatus::kIdle,
       {}},
      {"cloud without provider",
       "cloud",
       "account_id",
       "'acct-1'",
       SourceKind::kCloud,
       models::SyncStatus::kIdle,
       {}},
      {"network without config",
       "network",
       "path, provider, account_id",
       "'https://h/', 'webdav', 'https://h/'",
       SourceKind::kNetwork,
       models::SyncStatus::kIdle,
       {}},
      {"network with broken config",
       "network",
       "path, provider, account_id, connector_config",
       "'https://g/', 's3', 'https://g/', '{oops'",
       SourceKind::kNetwork,
       models::SyncStatus::kIdle,
       {}},
  };
  // Rows of earlier cases stay in the table, so cases that set account_id need different values:
  // the column is unique.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Source source = must_get(raw_source(c.type, c.columns, c.values));
    EXPECT_EQ(source.kind(), c.kind);
    EXPECT_EQ(source.sync_status, c.status);
    EXPECT_EQ(source.ignore_patterns, c.patterns);
    // Null unless the source is a cloud one. The only such case has no provider, which reads as
    // OneDrive.
    if (const auto* cloud = source.cloud()) {
      EXPECT_EQ(cloud->provider, CloudProvider::kOneDrive);
    }
    // A config that is absent and one that does not parse ('{oops') both read as JSON null.
    if (const auto* network = source.network()) {
      EXPECT_TRUE(network->connector_config.is_null());
    }
  }
}

TEST_F(SourceStoreTest, UnreadableRowsFailTheLookupAndTheVisibleList) {
  // The provider is matched with its case: 'DROPBOX' is not recognised and gets the same default
  // as a missing one.
  const int64_t upper = raw_source("cloud", "provider, account_id", "'DROPBOX', 'a2'");
  EXPECT_EQ(must_get(upper).cloud()->provider, CloudProvider::kOneDrive);

  // A network source has no default provider, so here the missing column fails the read, and the
  // message names it.
  const int64_t no_provider = raw_source("network", "path, account_id", "'https://x/', 'x'");
  auto network = get_source(catalogue.db(), no_provider);
  ASSERT_FALSE(network);
  EXPECT_NE(network.error().message().find("provider"), std::string::npos);

  // Removed so that the list loads again; its failure at the end is then due to the archive row
  // alone.
  catalogue.exec("DELETE FROM sources WHERE id = ?1", no_provider);
  ASSERT_TRUE(load_sources(catalogue.db()));
  // The CHECK on the type would refuse this row; raw_source gets it in.
  const int64_t archive = raw_source("archive", "path", "'/x.zip'");
  auto archive_row = get_source(catalogue.db(), archive);
  ASSERT_FALSE(archive_row);
  EXPECT_NE(archive_row.error().message().find("type"), std::string::npos);
  // One unreadable row fails the whole list rather than being left out of it.
  EXPECT_FALSE(load_sources(catalogue.db()));
}

TEST_F(SourceStoreTest, InsertsAnswerTheRecordTheyStored) {
  // Milliseconds, while rows hold whole seconds: 1,234,000 is stored as 1234.
  const FixedClock clock(1'234'000);
  auto local =
      insert_local_source(catalogue.db(), "Music", "/data/Music", {"*.tmp", "cache/"}, clock);
  ASSERT_TRUE(local) << local.error().message();
  auto cloud = insert_cloud_source(catalogue.db(), "My Drive", CloudProvider::kDropbox, "dbid:1",
                                   std::string("me@example.org"), clock);
  ASSERT_TRUE(cloud) << cloud.error().message();
  auto network =
      insert_network_source(catalogue.db(), "NAS", "webdav", "https://nas/dav/", "https://nas/dav",
                            Json{{"user", "me"}}, std::string("cred-1"), clock);
  ASSERT_TRUE(network) << network.error().message();

  // Comparing the JSON text covers all the fields that the JSON form carries at once, for each of
  // the three kinds.
  for (const Source* inserted : {&*local, &*cloud, &*network}) {
    const Source stored = must_get(inserted->id);
    EXPECT_EQ(Json(stored).dump(), Json(*inserted).dump());
    EXPECT_EQ(stored.created_at, 1234);
  }
  // Pins the stored text itself, compact and without blanks, which reading the row back would not
  // show.
  EXPECT_EQ(catalogue.scalar(
                "SELECT count(*) FROM sources WHERE ignore_patterns = '[\"*.tmp\",\"cache/\"]'"),
            1);
  // Compared with literals, since the comparison above would also hold if the answer and the row
  // had both lost the value.
  EXPECT_EQ(must_get(network->id).network()->connector_config, (Json{{"user", "me"}}));
  EXPECT_EQ(must_get(network->id).network()->credential_key, "cred-1");

  // The account id is unique over every source, whatever its status.
  ASSERT_TRUE(set_sync_status(catalogue.db(), cloud->id, SyncStatus::kError));
  // Even a disconnected source keeps its account id taken, so the insert below must fail.
  catalogue.exec("UPDATE sources SET sync_status = 'disconnected' WHERE id = ?1", cloud->id);
  auto again =
      insert_cloud_source(catalogue.db(), "Again", CloudProvider::kDropbox, "dbid:1", std::nullopt);
  ASSERT_FALSE(again);
  // SQLite's own wording reaches the caller, so the cause of the refusal can be recognised.
  EXPECT_NE(again.error().message().find("UNIQUE"), std::string::npos);
  // The lookup by account still finds the disconnected source, unlike the visible list.
  auto by_account = find_source_by_account(catalogue.db(), "dbid:1");
  ASSERT_TRUE(by_account && *by_account);
  EXPECT_EQ((*by_account)->id, cloud->id);
  // A network source is found by its address in the same way, written with the slash at its end.
  auto by_endpoint = find_source_by_account(catalogue.db(), "https://nas/dav/");
  ASSERT_TRUE(by_endpoint && *by_endpoint);
  EXPECT_EQ((*by_endpoint)->id, network->id);
}

TEST_F(SourceStoreTest, LookupsByPathAndRemoteFile) {
  const int64_t music = catalogue.add_local_source("Music", "/data/Music");
  auto found = find_local_source_by_path(catalogue.db(), "/data/Music");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, music);
  // The path is compared as plain text: another case, a slash at the end or a doubled slash each
  // find nothing, and that is a success with no value, not an error.
  for (const char* other : {"/data/music", "/data/Music/", "/data//Music"}) {
    auto missing = find_local_source_by_path(catalogue.db(), other);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing) << other;
  }

  // Two sources may carry one remote id: each is found only by its own id.
  const int64_t drive = catalogue.add_remote_source("cloud", "Drive", "acct");
  // Files are added to this later source first, so a lookup that ignored the source id would
  // answer the same row for both holders and fail for one of them.
  const int64_t other = catalogue.add_remote_source("cloud", "Other", "acct-2");
  catalogue.add_file(other, "/docs/a.txt", std::nullopt, "remote-1");
  catalogue.add_file(drive, "/docs/a.txt", std::nullopt, "remote-1");
  for (int64_t holder : {drive, other}) {
    auto owner = source_of_remote_file(catalogue.db(), holder, "remote-1");
    ASSERT_TRUE(owner && *owner);
    EXPECT_EQ((*owner)->id, holder);
  }
  // Two ways to find nobody: a remote id that the source does not have, and one that exists only
  // under other sources.
  for (auto [source, remote_id] : {std::pair{drive, "remote-2"}, std::pair{music, "remote-1"}}) {
    auto nobody = source_of_remote_file(catalogue.db(), source, remote_id);
    ASSERT_TRUE(nobody);
    EXPECT_FALSE(*nobody) << remote_id;
  }

  // An unknown id is no error here, whereas get_source_brief answers kNotFound for it.
  auto unknown = get_source(catalogue.db(), 999);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

TEST_F(SourceStoreTest, VisibleSourcesAreSortedWithoutCaseAndSkipDisconnected) {
  // Added out of order. By bytes "Beta" would come before "alpha", since 'B' is 66 and 'a' is 97,
  // so the expected order needs a comparison without case.
  catalogue.add_local_source("gamma", "/g");
  const int64_t beta = catalogue.add_local_source("Beta", "/b");
  catalogue.add_local_source("alpha", "/a");
  const int64_t hidden = catalogue.add_local_source("Aardvark", "/h");
  // In SQL, NULL compared with 'disconnected' gives NULL, not true, so a plain inequality would
  // drop this row from the list.
  catalogue.exec("UPDATE sources SET sync_status = NULL WHERE id = ?1", beta);
  // "Aardvark" would stand first if it were listed.
  ASSERT_TRUE(set_sync_status(catalogue.db(), hidden, SyncStatus::kDisconnected));

  auto visible = load_sources(catalogue.db());
  ASSERT_TRUE(visible) << visible.error().message();
  std::vector<std::string> names;
  for (const Source& source : *visible) names.push_back(source.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma"}));
}

TEST_F(SourceStoreTest, UpdatesReportMissingSourcesWhereTheyMust) {
  // Added and deleted again, so the id is one that was in use but has no row any more.
  const int64_t gone = catalogue.add_local_source("Gone", "/gone");
  catalogue.exec("DELETE FROM sources WHERE id = ?1", gone);
  const Database& db = catalogue.db();

  // The four calls all run while the list is built, before the loop looks at the first status.
  for (const Status& status :
       {rename_source_row(db, gone, "x"), set_ignore_patterns(db, gone, {"a"}),
        set_sync_status(db, gone, SyncStatus::kError, std::string("boom")),
        finish_remote_sync(db, gone, std::nullopt)}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), kSourceNotFound);
  }
  // These two succeed even without a row, so a caller cannot learn from them that the source is
  // gone.
  EXPECT_TRUE(set_delta_token(db, gone, std::string("c")));
  EXPECT_TRUE(update_network_source_row(db, gone, "n", Json::object(), std::nullopt));
  // Neither the failed nor the successful updates may create a row.
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM sources"), 0);
}

TEST_F(SourceStoreTest, StatusPatternAndCursorUpdates) {
  const Database& db = catalogue.db();
  const int64_t music = catalogue.add_local_source("Music", "/m");
  const int64_t drive = catalogue.add_remote_source("cloud", "Drive", "acct");

  ASSERT_TRUE(rename_source_row(db, music, "Tunes"));
  ASSERT_TRUE(set_ignore_patterns(db, music, {"*.bak"}));
  EXPECT_EQ(must_get(music).ignore_patterns, std::vector<std::string>{"*.bak"});
  // An empty list is stored as NULL, not as '[]'; the query below answers 1 for that, which
  // reading the patterns back could not tell apart.
  ASSERT_TRUE(set_ignore_patterns(db, music, {}));
  EXPECT_EQ(catalogue.scalar("SELECT ignore_patterns IS NULL FROM sources WHERE id = ?1", music),
            1);
  EXPECT_EQ(must_get(music).name, "Tunes");

  // Set first so that the idle status after the sync is a real change.
  ASSERT_TRUE(set_sync_status(db, drive, SyncStatus::kSyncing));
  ASSERT_TRUE(set_delta_token(db, drive, std::string("cursor-1")));
  EXPECT_EQ(must_get(drive).cloud()->delta_token, "cursor-1");
  // Ends the sync in one call: the status turns idle, 777,000 ms become 777 s as the time of the
  // sync, and the nullopt token clears "cursor-1" instead of keeping it.
  ASSERT_TRUE(finish_remote_sync(db, drive, std::nullopt, FixedClock(777'000)));
  const Source finished = must_get(drive);
  EXPECT_EQ(finished.sync_status, SyncStatus::kIdle);
  EXPECT_EQ(finished.last_synced_at, 777);
  EXPECT_EQ(finished.cloud()->delta_token, std::nullopt);
}

TEST_F(SourceStoreTest, ResetTurnsOnlySyncingSourcesIdleAndKeepsTheirCheckpoint) {
  const Database& db = catalogue.db();
  const int64_t syncing = catalogue.add_remote_source("cloud", "A", "a");
  const int64_t failed = catalogue.add_remote_source("cloud", "B", "b");
  const int64_t unset = catalogue.add_remote_source("cloud", "C", "c");
  // Without a WHERE, so that all three sources start with a token that the reset must leave alone.
  catalogue.exec("UPDATE sources SET delta_token = 'tok'");
  ASSERT_TRUE(set_sync_status(db, syncing, SyncStatus::kSyncing));
  ASSERT_TRUE(set_sync_status(db, failed, SyncStatus::kError, std::string("timeout")));
  // Reads as idle through the store, but the column itself stays unset.
  catalogue.exec("UPDATE sources SET sync_status = NULL WHERE id = ?1", unset);

  auto changed = reset_sync_statuses(db);
  ASSERT_TRUE(changed);
  // Only the syncing row is counted; the failed one and the unset one are not touched.
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(must_get(syncing).sync_status, SyncStatus::kIdle);
  EXPECT_EQ(must_get(syncing).cloud()->delta_token, "tok");
  EXPECT_EQ(must_get(failed).sync_status, SyncStatus::kError);
  EXPECT_EQ(must_get(failed).cloud()->delta_token, "tok");
  // Asked in SQL, because get_source would show idle whether or not the reset had written to the
  // row.
  EXPECT_EQ(catalogue.scalar("SELECT sync_status IS NULL FROM sources WHERE id = ?1", unset), 1);
}

TEST_F(SourceStoreTest, CloudInfoAndBriefLookups) {
  const Database& db = catalogue.db();
  auto dropbox = insert_cloud_source(db, "Box", CloudProvider::kDropbox, "dbx", std::nullopt);
  ASSERT_TRUE(dropbox);
  const int64_t local = catalogue.add_local_source("Local", "/l");

  // The pair differs on a source that is not a cloud one: query_cloud_source_info fails with
  // kNotFound, while get_cloud_source_info turns that into a success with no value.
  auto info = get_cloud_source_info(db, dropbox->id);
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->account_id, "dbx");
  EXPECT_EQ((*info)->provider, CloudProvider::kDropbox);
  EXPECT_EQ(query_cloud_source_info(db, local).error().code(), ErrorCode::kNotFound);
  auto none = get_cloud_source_info(db, local);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  EXPECT_EQ(cloud_source_id_for_account(db, "dbx", CloudProvider::kDropbox), dropbox->id);
  // The account exists, but the provider has to match as well.
  EXPECT_EQ(cloud_source_id_for_account(db, "dbx", CloudProvider::kOneDrive), std::nullopt);

  // Unlike the cloud lookups, this one works for a local source and gives its type as text.
  auto brief = get_source_brief(db, local);
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->name, "Local");
  EXPECT_EQ(brief->type, "local");
  EXPECT_EQ(get_source_brief(db, 999).error().code(), ErrorCode::kNotFound);
}

TEST(SourceHasUserMetadata, TagOrLabelOnAnyFileIncludingArchiveMembers) {
  TestCatalogue catalogue;
  const int64_t id = catalogue.add_local_source("Data", "/data");
  const int64_t other = catalogue.add_local_source("Other", "/other");
  const int64_t archive = catalogue.add_file(id, "/data/a.zip");
  // The last argument ties the member to its archive. The label is later put on this nested file,
  // not on the archive itself.
  const int64_t member = catalogue.add_file(id, "/data/a.zip:inner.txt", archive);
  const int64_t foreign = catalogue.add_file(other, "/other/b.txt");
  catalogue.exec("INSERT INTO tags (name, created_at) VALUES ('work', 0)");
  const int64_t tag = *catalogue.scalar("SELECT id FROM tags");
  // The tag goes on a file of the other source, so the first check below would fail if the query
  // did not limit itself to the source asked about.
  catalogue.exec("INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, ?2, 0)", foreign,
                 tag);

  EXPECT_EQ(source_has_user_metadata(catalogue.db(), id), false);
  // An unknown source has no files and therefore answers false, not an error.
  EXPECT_EQ(source_has_user_metadata(catalogue.db(), 999), false);
  EXPECT_EQ(source_has_user_metadata(catalogue.db(), other), true);

  // Inserts no label of its own: it takes the lowest id that the catalogue already holds.
  catalogue.exec(
      "INSERT INTO file_color_labels (file_id, color_label_id, created_at) "
      "SELECT ?1, min(id), 0 FROM color_labels",
      member);
  // The label on the archive member alone turns the answer, with neither a tag nor a label on the
  // archive.
  EXPECT_EQ(source_has_user_metadata(catalogue.db(), id), true);
}

}  // namespace
}  // namespace kendrivel::persistence
