/*
 * Reads files and folders back from a real catalogue and checks what the lookups return. The
 * fixture gives a test its own catalogue with two local sources and one remote; rows go in through
 * TestCatalogue, and raw SQL then sets particular column values. Some lookups take a Connection
 * lent by with_reader, others the Database itself. Much of the checking concerns matching by exact
 * bytes, keeping sources apart, and whether a missing or malformed row gives an empty result, a
 * skipped row or an error.
 */
#include "persistence/files.h"

#include <gtest/gtest.h>

#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using testing::TestCatalogue;

// GoogleTest constructs a new fixture for each test, so the catalogue and the source ids set in
// SetUp are not shared between tests.
class FileLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    music = catalogue.add_local_source("Music", "/data/Music");
    backup = catalogue.add_local_source("Backup", "/backup");
    drive = catalogue.add_remote_source("cloud", "Drive", "acct");
  }

  // Maps a literal row through file_entry_from_row.
  Result<FileEntry> map_literal(std::string_view select_list) {
    // The list is spliced in as SQL text, so strings need their own quotes. A SELECT without FROM
    // yields one row, which suits query_row, and the values must stand in the mapper's column
    // order, from id to the bundle flag.
    const std::string sql = fmt::format("SELECT {}", select_list);
    return catalogue.db().with_reader(
        [&](Connection& conn) { return conn.query_row(sql, file_entry_from_row); });
  }

  TestCatalogue catalogue;
  int64_t music = 0;
  int64_t backup = 0;
  int64_t drive = 0;
};

TEST_F(FileLookupTest, EntryByIdAndItsJson) {
  const int64_t id = catalogue.add_file(music, "/data/Music/song.MP3");
  auto entry =
      catalogue.db().with_reader([&](Connection& conn) { return get_file_entry(conn, id); });
  ASSERT_TRUE(entry && *entry);
  // Comparing the dumped text fixes the key order as well as the values, and requires absent
  // values to be written as null rather than left out.
  EXPECT_EQ(Json(**entry).dump(),
            fmt::format(R"({{"id":{},"sourceId":{},"name":"song.MP3","extension":"mp3",)"
                        R"("path":"/data/Music/song.MP3","size":10,"modifiedAt":100,)"
                        R"("archiveId":null,"archivePath":null,"remoteId":null,"mimeType":null,)"
                        R"("isBundle":false}})",
                        id, music));
  // An unknown id is a successful read holding an empty optional, hence the two separate checks;
  // get_file_by_id treats the same situation as an error.
  auto missing =
      catalogue.db().with_reader([&](Connection& conn) { return get_file_entry(conn, id + 100); });
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(FileLookupTest, RowMapperIsStrictButLenientOnTheBundleFlag) {
  // Fills columns 3 to 10, extension to MIME type. The calls below put id, source and name before
  // it and the bundle flag, column 11, after it.
  const std::string rest = "'e', '/p', 1, 2, NULL, NULL, NULL, NULL";
  auto null_bundle = map_literal(fmt::format("1, 2, 'n', {}, NULL", rest));
  ASSERT_TRUE(null_bundle) << null_bundle.error().message();
  EXPECT_FALSE(null_bundle->is_bundle);
  EXPECT_FALSE(map_literal(fmt::format("1, 2, 'n', {}, 'yes'", rest))->is_bundle);
  EXPECT_TRUE(map_literal(fmt::format("1, 2, 'n', {}, 7", rest))->is_bundle);

  // The index in the message counts from 0: id is 0, source_id 1, name 2.
  auto null_name = map_literal(fmt::format("1, 2, NULL, {}, 0", rest));
  ASSERT_FALSE(null_name);
  EXPECT_EQ(null_name.error().code(), ErrorCode::kInternal);
  EXPECT_EQ(null_name.error().message(), "Invalid column type NULL at index: 2, expected TEXT");
  // Text in the size column fails the whole row, whereas text in the bundle flag above just reads
  // as false.
  EXPECT_FALSE(map_literal("1, 2, 'n', 'e', '/p', 'big', 2, NULL, NULL, NULL, NULL, 0"));
}

TEST_F(FileLookupTest, RecordByIdReadsBadSizesAsZero) {
  const int64_t id = catalogue.add_file(drive, "/a.txt", std::nullopt, "r-1");
  // The record's size is unsigned. A plain 64-bit conversion would turn -5 into
  // 18446744073709551611, so a negative value has to be caught and read as 0.
  catalogue.exec("UPDATE files SET size = -5 WHERE id = ?1", id);
  auto record = get_file_by_id(catalogue.db(), id);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->size, 0u);
  EXPECT_EQ(record->remote_id, "r-1");
  EXPECT_EQ(record->modified_at, 100);
  auto missing = get_file_by_id(catalogue.db(), id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");
}

TEST_F(FileLookupTest, IdsForPathsMatchExactlyAcrossSources) {
  const int64_t in_music = catalogue.add_file(music, "/shared/A.txt");
  const int64_t in_backup = catalogue.add_file(backup, "/shared/A.txt");
  catalogue.add_file(music, "/shared/b.txt");

  // Three paths go in and two hits come out: the first path exists in both sources, the second
  // differs in case alone, and the third is unknown. Paths without a row are left out and don't
  // fail the call.
  auto found = file_ids_for_paths(catalogue.db(), {"/shared/A.txt", "/shared/a.txt", "/nowhere"});
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 2u);
  std::set<std::pair<int64_t, int64_t>> pairs;
  for (const FileIdPath& hit : *found) {
    EXPECT_EQ(hit.path, "/shared/A.txt");
    pairs.insert({hit.id, hit.source_id});
  }
  // Compared as a set, because the order of hits for one path is not part of what is checked.
  EXPECT_EQ(pairs, (std::set<std::pair<int64_t, int64_t>>{{in_music, music}, {in_backup, backup}}));
  EXPECT_EQ(Json(found->front()).dump().substr(0, 6), R"({"id":)");
}

TEST_F(FileLookupTest, ExistenceAndRemoteIds) {
  const Database& db = catalogue.db();
  catalogue.add_file(drive, "/docs/a.txt", std::nullopt, "r-a");
  // Stored without a remote id: the row exists for file_row_exists but must be missing from
  // remote_ids_of_source.
  catalogue.add_file(drive, "/docs/b.txt");
  EXPECT_TRUE(*file_row_exists(db, drive, "/docs/a.txt"));
  EXPECT_FALSE(*file_row_exists(db, drive, "/docs/A.txt"));
  EXPECT_FALSE(*file_row_exists(db, music, "/docs/a.txt"));
  EXPECT_TRUE(*file_row_exists(db, drive, "/docs/b.txt"));

  auto remote = remote_ids_of_source(db, drive);
  ASSERT_TRUE(remote);
  EXPECT_EQ(*remote, (std::vector<std::pair<std::string, std::string>>{{"/docs/a.txt", "r-a"}}));
}

TEST_F(FileLookupTest, FilesUnderAFolderMatchLiterallyAndWithCase) {
  const Database& db = catalogue.db();
  catalogue.add_file(music, "/data/Music/aXb/song.mp3");
  catalogue.add_file(music, "/data/Music/Docs/x.txt");
  catalogue.add_file(music, "/data/Music/50 percent/y.txt");
  catalogue.add_file(music, "/data/Music/a_b2/z.txt");

  struct Case {
    const char* folder;
    bool expected;
  };
  // With LIKE, "a_b" would match aXb and "50%" would match "50 percent"; with a bare prefix test,
  // "a_b" would match a_b2. Neither may count, and a file's own path has nothing under it.
  const Case cases[] = {
      {"/data/Music/a_b", false},          {"/data/Music/aXb", true},  {"/data/Music/docs", false},
      {"/data/Music/Docs", true},          {"/data/Music/50%", false}, {"/data/Music", true},
      {"/data/Music/aXb/song.mp3", false},
  };
  for (const Case& c : cases) {
    auto under = has_files_under(db, music, c.folder);
    ASSERT_TRUE(under) << under.error().message();
    EXPECT_EQ(*under, c.expected) << c.folder;
  }
}

TEST_F(FileLookupTest, ArchiveMembersAndExtensions) {
  const Database& db = catalogue.db();
  const int64_t zip = catalogue.add_file(music, "/data/Music/pack.zip");
  for (const char* member : {"z.TXT", "a.flac", "sub/m.jpg"}) {
    const int64_t id =
        catalogue.add_file(music, fmt::format("/data/Music/pack.zip/{}", member), zip);
    // The path inside the archive is set separately from the archive id. Members are inserted as
    // z, a, sub, so the sorted result below cannot come from insertion order.
    catalogue.exec("UPDATE files SET archive_path = ?1 WHERE id = ?2", member, id);
  }
  const int64_t upper = catalogue.add_file(music, "/data/Music/cover.JPG");
  // Stored in capitals on purpose: the extension list must keep JPG and jpg apart, with JPG first
  // because J (0x4A) sorts before j (0x6A).
  catalogue.exec("UPDATE files SET extension = 'JPG' WHERE id = ?1", upper);
  catalogue.add_file(music, "/data/Music/other.jpg");
  catalogue.add_file(music, "/data/Music/README");
  const int64_t dotted = catalogue.add_file(music, "/data/Music/empty.");
  catalogue.exec("UPDATE files SET extension = '' WHERE id = ?1", dotted);

  auto members = list_archive_members(db, zip);
  ASSERT_TRUE(members) << members.error().message();
  std::vector<std::string> order;
  for (const FileEntry& member : *members) order.push_back(*member.archive_path);
  EXPECT_EQ(order, (std::vector<std::string>{"a.flac", "sub/m.jpg", "z.TXT"}));

  // txt and flac belong to archive members alone and are left out; jpg is listed because of
  // other.jpg, not because of sub/m.jpg.
  auto extensions = select_extensions(db);
  ASSERT_TRUE(extensions);
  EXPECT_EQ(*extensions, (std::vector<std::string>{"JPG", "jpg", "zip"}));
}

// The extension list walks the extension index; each case is a fresh catalogue of three
// sources whose rows carry the given extension values (SQL literals), some as archive members.
TEST(ExtensionList, DistinctValuesOfFilesOutsideArchivesInByteOrder) {
  struct FileRow {
    // Index into the sources array below, 0 to 2, not a source id.
    int source;
    const char* extension;
    bool member = false;
  };
  struct Case {
    const char* name;
    std::vector<FileRow> rows;
    std::vector<std::string> expected;
  };
  // The "raw" case puts three member rows ahead of the one ordinary file, so judging a value by
  // its first row would lose it. In the last case the blob holds the bytes of "jpg" but is not
  // text, so it is not listed, and é sorts after z because its first byte is 0xC3.
  const std::vector<Case> cases = {
      {"empty catalogue", {}, {}},
      {"members only", {{0, "'flac'", true}, {1, "'txt'", true}}, {}},
      {"no extension or an empty one", {{0, "NULL"}, {1, "''"}, {2, "''"}}, {}},
      {"case kept and ordered by bytes",
       {{0, "'jpg'"}, {0, "'JPG'"}, {1, "'Jpg'"}, {2, "'jpg'"}},
       {"JPG", "Jpg", "jpg"}},
      {"one entry across sources",
       {{0, "'pdf'"}, {1, "'pdf'"}, {2, "'pdf'"}, {1, "'md'"}},
       {"md", "pdf"}},
      {"a value carried by members and by one file behind them",
       {{0, "'raw'", true}, {0, "'raw'", true}, {1, "'raw'", true}, {2, "'raw'"}},
       {"raw"}},
      {"neighbours of an excluded value stay",
       {{0, "'a'"}, {0, "'b'", true}, {0, "'c'"}},
       {"a", "c"}},
      {"bytes beyond ASCII and a blob",
       {{0, "'z'"}, {0, "'\xc3\xa9t\xc3\xa9'"}, {0, "X'6A7067'"}, {1, "'0'"}},
       {"0", "z", "\xc3\xa9t\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCatalogue catalogue;
    const int64_t sources[] = {catalogue.add_local_source("Music", "/music"),
                               catalogue.add_local_source("Backup", "/backup"),
                               catalogue.add_remote_source("cloud", "Drive", "acct")};
    // Added in each case, even "empty catalogue". Its name has no extension, so it never shows up
    // in an expected list.
    const int64_t archive = catalogue.add_file(sources[0], "/music/pack");
    int n = 0;
    for (const FileRow& row : c.rows) {
      const int64_t id = catalogue.add_file(
          sources[row.source], fmt::format("/f{}", n++),
          row.member ? std::optional<int64_t>(archive) : std::nullopt);
      // The literal is formatted into the statement because a bound string would arrive as text,
      // losing the difference between NULL, '' and a blob.
      catalogue.exec(fmt::format("UPDATE files SET extension = {} WHERE id = ?1", row.extension),
                     id);
    }
    auto extensions = select_extensions(catalogue.db());
    ASSERT_TRUE(extensions) << extensions.error().message();
    EXPECT_EQ(*extensions, c.expected);
  }
}

TEST_F(FileLookupTest, FolderPathsAndTheirParentsWithAndWithoutTheIndex) {
  const Database& db = catalogue.db();
  catalogue.exec(
      "INSERT INTO folders (source_id, path, name, created_at, parent_path) VALUES "
      "(?1, '/x', 'x', 0, '/'), (?1, '/x/y', 'y', 0, '/x'), "
      "(?1, '/x/y/z', 'z', 0, '/x'), (?1, '/w', 'w', 0, NULL), "
      "(?2, '/other', 'other', 0, '/')",
      music, backup);

  // Two rows carry a wrong parent: /x/y/z says /x instead of /x/y, and /w has NULL instead of /.
  // Without the index the lookup still returns the paths but reports none of them for fixing.
  auto plain = folder_paths_with_parents(db, music);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->all, (std::set<std::string>{"/w", "/x", "/x/y", "/x/y/z"}));
  EXPECT_TRUE(plain->needing_parent_fix.empty());

  catalogue.exec(
      "CREATE INDEX idx_folders_source_parent_name ON folders(source_id, parent_path "
      "COLLATE NOCASE, name COLLATE NOCASE)");
  // The same rows read again: the index changes only whether wrong parents are reported, not which
  // paths are found.
  auto indexed = folder_paths_with_parents(db, music);
  ASSERT_TRUE(indexed) << indexed.error().message();
  EXPECT_EQ(indexed->all, plain->all);
  EXPECT_EQ(indexed->needing_parent_fix, (std::set<std::string>{"/w", "/x/y/z"}));

  auto listed = folder_paths_of_source(db, backup);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{"/other"});
}

TEST_F(FileLookupTest, UnreadableFolderRowsAreSkippedByListingsAndFailTheParentCheck) {
  const Database& db = catalogue.db();
  // X'2FFF' is a slash followed by 0xFF, a byte that no UTF-8 text contains. The cast stores it as
  // text without checking, which gives a path that cannot be read as a valid string.
  catalogue.exec(
      "INSERT INTO folders (source_id, path, name, created_at, parent_path) VALUES "
      "(?1, '/ok', 'ok', 0, '/'), (?1, CAST(X'2FFF' AS TEXT), 'bad', 0, '/')",
      music);
  auto listed = folder_paths_of_source(db, music);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{"/ok"});
  // One unreadable path fails this call as a whole, whereas the listing above drops the row and
  // returns the rest.
  EXPECT_FALSE(folder_paths_with_parents(db, music));
}

}  // namespace
}  // namespace kendrivel::persistence
