// The tag commands called through the dispatcher with JSON, on a real catalogue file with its
// foreign keys and cascades.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dispatcher.h"
#include "support/catalogue.h"
#include "support/command_call.h"

namespace kendrivel::commands {
namespace {

using testing::call_command;
using testing::repeat;
using testing::reply_text;

// Each test has its own catalogue with one source, to which the file rows belong. The files exist
// as rows alone; nothing is created on disk. Tests often set `created_at` to a small fixed number
// first, so that a row written again with the current time would show up.
class TagCommandsTest : public ::testing::Test {
 protected:
  TagCommandsTest() : source(catalogue.add_local_source("Docs", "/docs")) {}

  Json ok(std::string_view command, Json arguments = Json::object()) {
    return testing::call_ok(dispatcher, command, std::move(arguments));
  }

  std::string error(std::string_view command, Json arguments) {
    return testing::call_error(dispatcher, command, std::move(arguments));
  }

  // Goes through the command and not through SQL, so the name is trimmed and matched as in real
  // use: a name that already exists gives the id of the existing tag.
  int64_t tag(std::string_view name) { return ok("create_tag", {{"name", name}})["id"]; }
  int64_t file(std::string_view path) { return catalogue.add_file(source, path); }

  // Every row of tags and file_tags, to show that a refused call changed nothing.
  std::string rows() const {
    // The creation times are part of the text, so a row that was deleted and added again, or
    // merely stamped anew, counts as a change.
    auto text = catalogue.db().with_writer([](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT 'tag ' || id || ' ' || name || ' ' || created_at FROM tags UNION ALL "
          "SELECT 'file_tag ' || file_id || ' ' || tag_id || ' ' || created_at FROM file_tags",
          persistence::text_column);
    });
    // A failed query fails the test here and is not mistaken for empty tables.
    EXPECT_TRUE(text);
    std::string joined;
    for (const std::string& row : text.value_or(std::vector<std::string>{})) joined += row + "\n";
    return joined;
  }

  // (file, tag, time) of every assignment, in id order.
  std::vector<std::tuple<int64_t, int64_t, int64_t>> assignments() const {
    auto found = catalogue.db().with_writer([](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT file_id, tag_id, created_at FROM file_tags ORDER BY file_id, tag_id",
          [](const persistence::Row& row) {
            return std::tuple(row.int64(0), row.int64(1), row.int64(2));
          });
    });
    EXPECT_TRUE(found);
    return found.value_or(std::vector<std::tuple<int64_t, int64_t, int64_t>>{});
  }

  // Seeds `count` file rows in one statement; answers their ids in order.
  std::vector<int64_t> many_files(int count) {
    // The answered ids rest on SQLite numbering the rows of one INSERT upwards from the highest
    // id: in an empty table 40,000 files get 1 to 40000. `count` must be at least 1, because the
    // recursive query yields its first row before it looks at the limit.
    const int64_t first = *catalogue.scalar("SELECT COALESCE(MAX(id), 0) + 1 FROM files");
    catalogue.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
        "INSERT INTO files (source_id, name, path, size, modified_at, parent_path) "
        "SELECT ?1, 'f' || i, '/bulk/f' || i, 1, 1, '/bulk' FROM n",
        source, count);
    std::vector<int64_t> ids(count);
    for (int i = 0; i < count; ++i) ids[i] = first + i;
    return ids;
  }

  testing::TestCatalogue catalogue;
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db()}, 4};
  int64_t source;
};

// Each name goes to create_tag and, as a new name, to rename_tag of a tag that does not exist:
// the name is checked first, so a refused name gives its text there too.
TEST_F(TagCommandsTest, NameRulesOfCreateAndRename) {
  // The rules apply in the order trim, empty, comma, length; the cases below that break two rules
  // at once depend on it.
  constexpr std::string_view kEmpty = "Tag name must not be empty";
  constexpr std::string_view kComma = "Tag name must not contain commas";
  constexpr std::string_view kLong = "Tag name exceeds maximum length of 100 characters";
  struct Case {
    std::string name;
    std::string stored;  // the tag's name, or the error text when `refused`
    bool refused;
  };
  // Length is counted in characters after trimming, not in bytes: a hundred three-byte characters,
  // 300 bytes, are accepted, and one more is refused. White space at the ends goes, also the
  // Unicode kinds, while the same characters would not be touched inside a name.
  const std::vector<Case> cases = {
      {"", std::string(kEmpty), true},
      {" \t\r\n ", std::string(kEmpty), true},
      {"\u3000\u00a0\u2028\u0085", std::string(kEmpty), true},  // Unicode white space only
      {"a,b", std::string(kComma), true},
      {"  ,  ", std::string(kComma), true},
      {repeat("x", 101) + ",", std::string(kComma), true},  // the comma is reported first
      {repeat("a", 101), std::string(kLong), true},
      {repeat("\u754c", 101), std::string(kLong), true},      // 3 bytes each
      {repeat("\U0001F600", 101), std::string(kLong), true},  // 4 bytes each
      {"  Work  ", "Work", false},
      {repeat("b", 100), repeat("b", 100), false},
      {repeat("\u754c", 100), repeat("\u754c", 100), false},
      {repeat("\U0001F600", 100), repeat("\U0001F600", 100), false},
      {"\u3000" + repeat("c", 100) + "\t", repeat("c", 100), false},  // trimmed, then counted
      {"full\uff0cwidth", "full\uff0cwidth", false},                  // only U+002C is a comma
      {"\u0085\tnel\u2029", "nel", false},
      {"ctl\x01inside\x7f", "ctl\x01inside\x7f", false},  // controls that are no white space stay
      {"\x01", "\x01", false},
  };
  for (const Case& c : cases) {
    // Prints the name with escapes, since several of them are invisible or hold control
    // characters.
    SCOPED_TRACE(::testing::PrintToString(c.name));
    // Taken anew for each case, because accepted names add tags as the loop goes on.
    const std::string before = rows();
    if (c.refused) {
      EXPECT_EQ(error("create_tag", {{"name", c.name}}), c.stored);
      // The tag 999 does not exist, so getting the name's error text and not "Tag not found"
      // proves that the name is checked first.
      EXPECT_EQ(error("rename_tag", {{"tagId", 999}, {"newName", c.name}}), c.stored);
      EXPECT_EQ(rows(), before);
    } else {
      const Json created = ok("create_tag", {{"name", c.name}});
      EXPECT_EQ(created["name"], c.stored);
      // Looks the tag up by its id and trimmed name, so the stored row is checked and not just the
      // reply.
      EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM tags WHERE id = ?1 AND name = ?2",
                                  created["id"].get<int64_t>(), c.stored),
                1);
      // The same call with an accepted name gets past the name check and then fails on the missing
      // tag.
      EXPECT_EQ(error("rename_tag", {{"tagId", 999}, {"newName", c.name}}), "Tag not found");
    }
  }
}

TEST_F(TagCommandsTest, CreateFindsTheNameWithoutAsciiCase) {
  const Json first = ok("create_tag", {{"name", "Work"}});
  // Three fields and no more: the id, the name and the creation time.
  EXPECT_EQ(first.size(), 3u);
  EXPECT_TRUE(first["createdAt"].is_number_integer());
  // A fixed time tells the existing row from a new one, which would carry the current time.
  catalogue.exec("UPDATE tags SET created_at = 7");
  const std::string before = rows();
  // The name is trimmed and then found again in another letter case. The reply is the existing tag
  // with its stored spelling, and neither its name nor its time is written.
  EXPECT_EQ(ok("create_tag", {{"name", " WORK "}}),
            (Json{{"id", first["id"]}, {"name", "Work"}, {"createdAt", 7}}));
  EXPECT_EQ(rows(), before);
  // NOCASE folds ASCII letters only: names that differ in a non-ASCII letter are two tags.
  EXPECT_NE(tag("\u00c9t\u00e9"), tag("\u00e9t\u00e9"));
}

TEST_F(TagCommandsTest, RenameInPlaceKeepsIdAndTime) {
  const int64_t work = tag("work");
  catalogue.exec("UPDATE tags SET created_at = 5");
  // The new name matches the tag itself when case is ignored. This has to count as a rename in
  // place; treated as a merge, the tag would be merged into itself.
  EXPECT_EQ(ok("rename_tag", {{"tagId", work}, {"newName", "Work"}}),
            (Json{{"tag", {{"id", work}, {"name", "Work"}, {"createdAt", 5}}}, {"merged", false}}));
  // A new name is trimmed like that of a new tag.
  EXPECT_EQ(ok("rename_tag", {{"tagId", work}, {"newName", " Job "}})["tag"]["name"], "Job");
  EXPECT_EQ(error("rename_tag", {{"tagId", work + 1}, {"newName", "Other"}}), "Tag not found");
}

// Renaming a tag to the name of another one merges the two: its files move to the other tag and it
// disappears. A file that had both keeps one assignment with the earlier of the two times.
TEST_F(TagCommandsTest, MergeKeepsTheEarliestAttachmentOnce) {
  const int64_t a = tag("Alpha");
  const int64_t b = tag("Beta");
  // Gives each tag its own recognisable time, so the reply shows whether the target's time was
  // kept.
  catalogue.exec("UPDATE tags SET created_at = 1000 + id");
  const int64_t both_a_first = file("/one.txt");
  const int64_t both_b_first = file("/two.txt");
  const int64_t only_a = file("/three.txt");
  const int64_t only_b = file("/four.txt");
  // The first file got Alpha before Beta, at 100 and 200, and the second got Beta first, at 50
  // against 300. Whichever tag came first, the smaller time must win, so 100 and 50 remain. The
  // other two files have one tag each and keep their times, 400 and 60.
  for (auto [file_id, tag_id, at] :
       std::vector<std::tuple<int64_t, int64_t, int64_t>>{{both_a_first, a, 100},
                                                          {both_a_first, b, 200},
                                                          {both_b_first, a, 300},
                                                          {both_b_first, b, 50},
                                                          {only_a, a, 400},
                                                          {only_b, b, 60}}) {
    catalogue.exec("INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, ?2, ?3)",
                   file_id, tag_id, at);
  }

  // The target keeps its stored name and time; the new name's letter case is not written.
  EXPECT_EQ(
      ok("rename_tag", {{"tagId", a}, {"newName", " BETA "}}),
      (Json{{"tag", {{"id", b}, {"name", "Beta"}, {"createdAt", 1000 + b}}}, {"merged", true}}));
  EXPECT_EQ(assignments(),
            (std::vector<std::tuple<int64_t, int64_t, int64_t>>{
                {both_a_first, b, 100}, {both_b_first, b, 50}, {only_a, b, 400}, {only_b, b, 60}}));
  EXPECT_EQ(ok("get_tags"), Json::array({{{"id", b}, {"name", "Beta"}, {"createdAt", 1000 + b}}}));
  // The merged tag's id is gone, so it can't be renamed a second time.
  EXPECT_EQ(error("rename_tag", {{"tagId", a}, {"newName", "Beta"}}), "Tag not found");
}

TEST_F(TagCommandsTest, DeleteRemovesTheTagFromEveryFile) {
  const int64_t gone = tag("gone");
  const int64_t kept = tag("kept");
  const int64_t f1 = file("/a");
  const int64_t f2 = file("/b");
  // Both files get both tags, so the counts below show that one tag's assignments go while the
  // other's stay.
  ok("apply_tags", {{"fileIds", {f1, f2}}, {"tagIds", {gone, kept}}});
  EXPECT_EQ(ok("delete_tag", {{"tagId", gone}}), Json(nullptr));
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_tags WHERE tag_id = ?1", gone), 0);
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_tags WHERE tag_id = ?1", kept), 2);
  // Deleting is not silent the second time: an id without a tag is an error.
  EXPECT_EQ(error("delete_tag", {{"tagId", gone}}), "Tag not found");
}

// Tag and file ids are unsigned: a negative or fractional one is refused before anything runs,
// naming the argument; an id past the catalogue's signed ids names nothing.
TEST_F(TagCommandsTest, IdsAreReadAsUnsigned) {
  // A valid pair is attached first, so the rows compared below would show if a refused removal or
  // deletion had taken effect.
  const int64_t t = tag("t");
  const int64_t f = file("/f");
  ok("apply_tags", {{"fileIds", {f}}, {"tagIds", {t}}});
  const std::string before = rows();
  struct Case {
    const char* command;
    Json arguments;
    const char* key;
    const char* cause;
  };
  // One bad element refuses the whole call, even next to valid ids, and the error names the
  // argument, not the position in the list.
  const Case cases[] = {
      {"apply_tags", {{"fileIds", {f, -1}}, {"tagIds", {t}}}, "fileIds", "integer `-1`"},
      {"apply_tags", {{"fileIds", {f}}, {"tagIds", {-4}}}, "tagIds", "integer `-4`"},
      {"apply_tags", {{"fileIds", {f}}, {"tagIds", {1.5}}}, "tagIds", "floating point `1.5`"},
      {"remove_tags", {{"fileIds", {f}}, {"tagIds", {-1}}}, "tagIds", "integer `-1`"},
      {"remove_tags", {{"fileIds", {0.5}}, {"tagIds", {t}}}, "fileIds", "floating point `0.5`"},
      {"get_file_tags", {{"fileIds", {-7}}}, "fileIds", "integer `-7`"},
      {"delete_tag", {{"tagId", -1}}, "tagId", "integer `-1`"},
      {"delete_tag", {{"tagId", 2.5}}, "tagId", "floating point `2.5`"},
      {"rename_tag", {{"tagId", -1}, {"newName", "x"}}, "tagId", "integer `-1`"},
  };
  for (const Case& c : cases) {
    // The text differs by cause: a negative integer is an invalid value of the right type, a
    // fraction is an invalid type.
    const std::string kind = std::string(c.cause).starts_with("integer") ? "value" : "type";
    EXPECT_EQ(error(c.command, c.arguments),
              fmt::format("invalid args `{}` for command `{}`: invalid {}: {}, expected u64", c.key,
                          c.command, kind, c.cause))
        << c.arguments;
  }
  EXPECT_EQ(rows(), before);
  // 2^63 is 9223372036854775808, one more than the largest signed 64-bit number. It still fits an
  // unsigned argument, so it is not refused as malformed but treated as an id that nothing has:
  // deleting reports a missing tag and reading answers an empty map.
  const Json beyond = Json(uint64_t{1} << 63);
  EXPECT_EQ(error("delete_tag", {{"tagId", beyond}}), "Tag not found");
  EXPECT_EQ(ok("get_file_tags", {{"fileIds", {beyond}}}), Json::object());
  EXPECT_EQ(rows(), before);
}

// Covers repeated, unknown, empty and malformed lists. Applying is strict about unknown ids while
// removing ignores them, and either one does nothing when a list is empty.
TEST_F(TagCommandsTest, ApplyAndRemoveActOnEveryPairOrNone) {
  const int64_t t1 = tag("one");
  const int64_t t2 = tag("two");
  const int64_t f10 = file("/ten");
  const int64_t f11 = file("/eleven");

  EXPECT_EQ(ok("apply_tags", {{"fileIds", {f10, f11}}, {"tagIds", {t1, t2}}}), Json(nullptr));
  const auto attached = assignments();
  ASSERT_EQ(attached.size(), 4u);
  // All pairs of one call get the same time.
  for (const auto& row : attached) EXPECT_EQ(std::get<2>(row), std::get<2>(attached[0]));
  catalogue.exec("UPDATE file_tags SET created_at = 3");
  const std::string before = rows();
  // Applying the same pairs again, in another order and with a file listed twice, must keep the
  // existing rows and their time of 3.
  ok("apply_tags", {{"fileIds", {f11, f10, f10}}, {"tagIds", {t2, t1}}});
  EXPECT_EQ(rows(), before);

  // A file or tag that does not exist fails the call naming it; no pair of it is attached, also
  // those listed before the unknown id.
  const int64_t f12 = file("/twelve");
  const std::string unattached = rows();
  // Files are checked before tags: the last case has an unknown id in both lists and reports the
  // file.
  const std::pair<Json, std::string> unknown[] = {
      {{{"fileIds", {f12, 999999}}, {"tagIds", {t1}}}, "File not found: id 999999"},
      {{{"fileIds", {f12}}, {"tagIds", {t1, 999999}}}, "Tag not found"},
      {{{"fileIds", {f12, 777}}, {"tagIds", {t1, 999999}}}, "File not found: id 777"},
  };
  for (const auto& [arguments, text] : unknown) {
    EXPECT_EQ(error("apply_tags", arguments), text) << arguments;
    EXPECT_EQ(rows(), unattached);
  }
  // An empty list makes no pairs, so the call succeeds and changes nothing. This differs from
  // leaving the list out, which is refused as a missing argument.
  for (const char* command : {"apply_tags", "remove_tags"}) {
    EXPECT_EQ(ok(command, {{"fileIds", Json::array()}, {"tagIds", {t1}}}), Json(nullptr));
    EXPECT_EQ(ok(command, {{"fileIds", {f10}}, {"tagIds", Json::array()}}), Json(nullptr));
    EXPECT_EQ(rows(), unattached);
    EXPECT_EQ(error(command, {{"fileIds", {f10}}}),
              fmt::format("invalid args `tagIds` for command `{0}`: command {0} missing required "
                          "key tagIds",
                          command));
    // A text among the ids refuses the call, although the id before it is valid.
    EXPECT_EQ(error(command, {{"fileIds", {f10, "x"}}, {"tagIds", {t1}}}),
              fmt::format("invalid args `fileIds` for command `{}`: invalid type: string \"x\", "
                          "expected u64",
                          command));
  }

  // Pairs that are not there are no failure; the others go.
  EXPECT_EQ(ok("remove_tags", {{"fileIds", {f10, f12, 999999}}, {"tagIds", {t1, 888888}}}),
            Json(nullptr));
  // Of the four pairs just the one of the first file with the first tag is gone. The others keep
  // their time of 3, and the unknown file and tag in the call did no harm.
  EXPECT_EQ(assignments(), (std::vector<std::tuple<int64_t, int64_t, int64_t>>{
                               {f10, t2, 3}, {f11, t1, 3}, {f11, t2, 3}}));
}

TEST_F(TagCommandsTest, ReadsListInNameOrderWithoutAsciiCase) {
  // Created and applied out of name order. "Apple" and later "Date" start with capitals, so a
  // plain byte order would put "Date" before "banana" and fail.
  const int64_t banana = tag("banana");
  const int64_t apple = tag("Apple");
  const int64_t cherry = tag("cherry");
  catalogue.exec("UPDATE tags SET created_at = 9");
  const int64_t f1 = file("/1");
  const int64_t f2 = file("/2");
  const int64_t untagged = file("/3");
  ok("apply_tags", {{"fileIds", {f1}}, {"tagIds", {cherry, banana, apple}}});
  ok("apply_tags", {{"fileIds", {f2}}, {"tagIds", {banana}}});

  auto tag_json = [](int64_t id, std::string_view name) {
    return Json{{"id", id}, {"name", name}, {"createdAt", 9}};
  };
  EXPECT_EQ(ok("get_tags"), Json::array({tag_json(apple, "Apple"), tag_json(banana, "banana"),
                                         tag_json(cherry, "cherry")}));
  const int64_t unused = tag("Date");
  // Again for the new tag, since the earlier update ran before it existed.
  catalogue.exec("UPDATE tags SET created_at = 9");
  auto counted = [](int64_t id, std::string_view name, int count) {
    return Json{{"id", id}, {"name", name}, {"createdAt", 9}, {"fileCount", count}};
  };
  // A tag without files is listed with a count of 0 and not left out.
  EXPECT_EQ(ok("get_tags_with_counts"),
            Json::array({counted(apple, "Apple", 1), counted(banana, "banana", 2),
                         counted(cherry, "cherry", 1), counted(unused, "Date", 0)}));

  // The map is keyed by the file id written as text. The untagged file and the unknown id get no
  // entry at all, not an empty list, and each list is in name order whatever the order of
  // applying.
  const Json map = ok("get_file_tags", {{"fileIds", {untagged, f2, f1, 424242}}});
  EXPECT_EQ(
      map,
      (Json{{std::to_string(f1),
             {tag_json(apple, "Apple"), tag_json(banana, "banana"), tag_json(cherry, "cherry")}},
            {std::to_string(f2), {tag_json(banana, "banana")}}}));
  EXPECT_EQ(ok("get_file_tags", {{"fileIds", Json::array()}}), Json::object());
}

// An id listed again after more than one IN list's worth of other ids still gets its tags once.
TEST_F(TagCommandsTest, IdRepeatedAcrossChunksGetsItsTagsOnce) {
  const int64_t t = tag("t");
  const int64_t f = file("/f");
  ok("apply_tags", {{"fileIds", {f}}, {"tagIds", {t}}});
  // The same file stands first and last with 1,200 unknown ids between, so its tag would be listed
  // twice if the second mention were read again.
  Json ids = Json::array({f});
  for (int i = 0; i < 1200; ++i) ids.push_back(1'000'000 + i);
  ids.push_back(f);
  const Json map = ok("get_file_tags", {{"fileIds", ids}});
  // ASSERT, because the next line looks up the file's entry in the map.
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[std::to_string(f)].size(), 1u) << map;
}

// Far more ids than SQLite binds in one statement (32,766): writes and reads still run, all in
// one transaction each.
TEST_F(TagCommandsTest, HundredThousandIdsInOneCall) {
  const int64_t t = tag("bulk");
  // The files are real rows and the next 60,000 ids are not, which gives the call its hundred
  // thousand ids.
  const std::vector<int64_t> files = many_files(40'000);
  Json ids(files);
  for (int i = 0; i < 60'000; ++i) ids.push_back(10'000'000 + i);  // no such files

  // One unknown id among 100,000: nothing attached.
  EXPECT_EQ(error("apply_tags", {{"fileIds", ids}, {"tagIds", {t}}}),
            "File not found: id 10000000");
  // The 40,000 valid files came before the unknown one in the list, and still none of them may
  // keep the tag.
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_tags"), 0);

  ok("apply_tags", {{"fileIds", files}, {"tagIds", {t}}});
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_tags WHERE tag_id = ?1", t), 40'000);
  // Reading accepts the unknown ids that applying refused; they simply have no entry, so the map
  // has the size of the real files.
  const Json map = ok("get_file_tags", {{"fileIds", ids}});
  EXPECT_EQ(map.size(), 40'000u);
  // The last file stands for the ones far down the list, which a read that stopped early would
  // miss.
  EXPECT_EQ(map[std::to_string(files.back())][0]["name"], "bulk");
  EXPECT_EQ(ok("get_tags_with_counts")[0]["fileCount"], 40'000);

  // Removing accepts the unknown ids too and still clears all the real assignments.
  ok("remove_tags", {{"fileIds", ids}, {"tagIds", {t}}});
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_tags"), 0);
}

TEST_F(TagCommandsTest, RemovedFileRowsTakeTheirTags) {
  const int64_t t = tag("t");
  const int64_t archive = file("/a.zip");
  // The last argument makes the archive the parent of this row, and deleting the archive takes the
  // member with it.
  const int64_t member = catalogue.add_file(source, "/a.zip/inner.txt", archive);
  const int64_t kept = file("/kept");
  ok("apply_tags", {{"fileIds", {archive, member, kept}}, {"tagIds", {t}}});

  // The archive row goes; its member row goes with it by the files' own cascade.
  catalogue.exec("DELETE FROM files WHERE id = ?1", archive);
  // Both deleted rows are asked for as well; only the kept file still has an entry.
  EXPECT_EQ(ok("get_file_tags", {{"fileIds", {archive, member, kept}}}).size(), 1u);
  EXPECT_EQ(ok("get_tags_with_counts")[0]["fileCount"], 1);
  // The whole source goes: its files and their tags; the tag itself stays.
  catalogue.exec("DELETE FROM sources WHERE id = ?1", source);
  // The tag is still listed, now with a count of 0, so removing a source does not delete tags.
  EXPECT_EQ(ok("get_tags_with_counts")[0]["fileCount"], 0);
}

TEST_F(TagCommandsTest, TagFilterModeIsStoredAsGiven) {
  // With nothing stored yet the mode is "or".
  EXPECT_EQ(ok("get_tag_filter_mode"), "or");
  // The mode is not checked against a list: an unknown word, an empty text and another letter case
  // all come back as given. The empty text in particular does not fall back to "or".
  for (const char* mode : {"and", "xyz", "", "OR"}) {
    EXPECT_EQ(ok("set_tag_filter_mode", {{"mode", mode}}), Json(nullptr));
    EXPECT_EQ(ok("get_tag_filter_mode"), mode);
  }
  // The column's text affinity turns numbers into text; NULL and blobs stay what they are.
  for (const char* stored : {"NULL", "x'6f72'"}) {
    // Written into the statement as a literal, because "NULL" and the blob have to reach SQLite as
    // such and not as text. The loop above has left the row that this updates.
    catalogue.exec(
        fmt::format("UPDATE settings SET value = {} WHERE key = 'tag_filter_mode'", stored));
    // A stored value that is not text reads as the default and is not an error.
    EXPECT_EQ(ok("get_tag_filter_mode"), "or") << stored;
  }
  // A number is refused as an argument and not turned into text.
  EXPECT_EQ(error("set_tag_filter_mode", {{"mode", 1}}),
            "invalid args `mode` for command `set_tag_filter_mode`: invalid type: integer `1`, "
            "expected a string");
}

}  // namespace
}  // namespace kendrivel::commands
