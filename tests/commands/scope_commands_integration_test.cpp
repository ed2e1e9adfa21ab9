// The filtered listing commands through the command interface, on a catalogue that the walker
// filled from a real folder tree; every answer is checked against the same question asked with
// the sqlite3 program. Also their refusals of bad arguments and the cancellation of their reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "runtime/dispatcher.h"
#include "sources/local_indexing.h"
#include "support/archive_fixtures.h"
#include "support/catalogue.h"
#include "support/command_call.h"
#include "support/large_catalogue.h"
#include "support/named_tree.h"
#include "support/temp_dir.h"

namespace kendrivel::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_command;
using testing::reply_text;
using testing::sqlite3_rows;
using Rows = std::vector<std::string>;

// Size of the first source's tree. The second has 100 files, so the sources' counts differ and a
// mix-up between them would show.
constexpr int kTreeFiles = 1200;

// The source ids, paths and names the commands answered, as "id|path" rows.
Rows rows_of(const Json& entries) {
  // The sqlite3 program separates columns with a bar by default, so rows in this shape compare
  // directly with its output, order included.
  Rows rows;
  for (const Json& entry : entries) {
    rows.push_back(
        fmt::format("{}|{}", entry["sourceId"].get<int64_t>(), entry["path"].get<std::string>()));
  }
  return rows;
}

// Each test gets its own catalogue and two indexed sources. The answers expected from the commands
// are computed from that same catalogue by separate SQL, so the tests need not know which names or
// ids the trees produce.
class ScopeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the sources are added, since adding one starts the walk. The comparisons
    // with and without hidden files need hidden rows to tell them apart.
    catalogue.exec("INSERT INTO settings (key, value) VALUES ('index_hidden_files', 'true')");
    // Symbolic links in the temporary path are resolved first, because the roots are later
    // compared as text with the stored paths, in prefix filters and in instr conditions.
    const fs::path base = fs::canonical(folder.path());
    work_root = (base / "one").string();
    other_root = (base / "two").string();
    testing::write_named_tree(work_root, kTreeFiles);
    testing::write_named_tree(other_root, 100);
    // Both trees must be fully indexed before the inserts below, which pick their files out of the
    // files table.
    work = add_indexed(work_root);
    other = add_indexed(other_root);
    // Tags 4 and 9 on every 5th and every 7th file of the first source; labels on every 11th.
    catalogue.exec("INSERT INTO tags (id, name, created_at) VALUES (4, 'four', 0), (9, 'nine', 0)");
    // Ids divisible by 35 get this tag and the next one. They are the files that the "and" filter
    // on tags 4 and 9 must find, while the "or" filter finds the files with either.
    catalogue.exec(
        "INSERT INTO file_tags (file_id, tag_id, created_at) SELECT id, 4, 0 FROM files WHERE "
        "source_id = ?1 AND id % 5 = 0",
        work);
    catalogue.exec(
        "INSERT INTO file_tags (file_id, tag_id, created_at) SELECT id, 9, 0 FROM files WHERE "
        "source_id = ?1 AND id % 7 = 0",
        work);
    // Not limited to one source, unlike the tags. All labelled files share a single label, so a
    // sort by colour gives just two groups, with and without a label, and rests on its tie-breaks
    // within each.
    catalogue.exec(
        "INSERT INTO file_color_labels (file_id, color_label_id, created_at) SELECT f.id, "
        "(SELECT min(id) FROM color_labels), 0 FROM files f WHERE f.id % 11 = 0");
  }

  // Adds a folder through the command and returns its id once the indexing has reported counts for
  // it. Without the wait, a test could query a half-filled catalogue.
  int64_t add_indexed(const std::string& path) {
    auto added = call_command(dispatcher, "add_local_source", {{"path", path}});
    EXPECT_TRUE(added) << reply_text(added);
    const int64_t id = (*added)["source"]["id"];
    // The predicate compares the source id, so an event for a source added earlier does not end
    // the wait for this one.
    EXPECT_TRUE(events->wait_for(
        "source-counts-changed", [&](const Json& p) { return p["sourceId"] == id; }, 60s));
    return id;
  }

  // A refused call is recorded as a failure and gives a null value, so the test goes on to its
  // comparisons.
  Json call(std::string_view command, Json arguments) {
    auto reply = call_command(dispatcher, command, std::move(arguments));
    EXPECT_TRUE(reply) << command << " " << arguments.dump() << ": " << reply_text(reply);
    return reply ? *reply : Json();
  }

  // What sqlite3 answers for files outside archives that pass `where`.
  Rows expected_rows(const std::string& where, bool show_hidden,
                     const std::string& order = "name COLLATE NOCASE, id") {
    // The condition stands in parentheses because some cases contain OR. Without them, "a OR b"
    // would let rows matching b past the archive and hidden conditions.
    return sqlite3_rows(catalogue.db().path(),
                        fmt::format("SELECT source_id, path FROM files WHERE archive_id IS NULL{} "
                                    "AND ({}) ORDER BY {}",
                                    show_hidden ? "" : " AND is_hidden = 0", where, order));
  }

  // Asks all three commands and checks them against sqlite3 and against each other.
  void check_filter(const Json& filters, const std::string& where) {
    // Each filter is checked in both modes, since the hidden condition has to reach all three
    // commands alike.
    for (bool hidden : {false, true}) {
      SCOPED_TRACE(filters.dump() + (hidden ? " with hidden files" : ""));
      const Rows expected = expected_rows(where, hidden);
      // The limit is far above the size of both trees together, so a single page holds the full
      // listing and can be compared in order with the sqlite3 rows.
      const Json page =
          call("get_filtered_files",
               {{"filters", filters}, {"limit", 100000}, {"offset", 0}, {"showHidden", hidden}});
      EXPECT_EQ(rows_of(page), expected);
      EXPECT_EQ(call("get_filtered_file_count", {{"filters", filters}, {"showHidden", hidden}}),
                expected.size());
      const Json per_source =
          call("get_filtered_counts_by_source", {{"filters", filters}, {"showHidden", hidden}});
      // Starts as an empty object and not as null, because a filter that matches nothing must be
      // answered with {}. GROUP BY gives no row for a source without matches, so such a source
      // must be absent, not present with 0.
      Json expected_per_source = Json::object();
      for (const std::string& row : sqlite3_rows(
               catalogue.db().path(),
               fmt::format("SELECT source_id, count(*) FROM files WHERE archive_id IS NULL{} AND "
                           "({}) GROUP BY source_id",
                           hidden ? "" : " AND is_hidden = 0", where))) {
        // A row such as "2|57" becomes the key "2" with the number 57. The keys are strings
        // because JSON object keys have to be.
        const size_t bar = row.find('|');
        expected_per_source[row.substr(0, bar)] = std::stoll(row.substr(bar + 1));
      }
      EXPECT_EQ(per_source, expected_per_source);
      // Ties the commands to each other as well: the counts per source must add up to the length
      // of the listing.
      int64_t sum = 0;
      for (const auto& [source, count] : per_source.items()) sum += count.get<int64_t>();
      EXPECT_EQ(sum, static_cast<int64_t>(expected.size()));
    }
  }

  testing::TestCatalogue catalogue;
  testing::TempDir folder;
  std::string work_root, other_root;
  int64_t work = 0, other = 0;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  // Takes a reference to the event sink, so the sink has to be declared first, and the dispatcher,
  // which is handed both, comes last.
  std::shared_ptr<sources::LocalIndexing> indexing =
      std::make_shared<sources::LocalIndexing>(*events);
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db(), events, {}, indexing}, 8};
};

TEST_F(ScopeCommandsTest, ListingsAndCountsAgreeWithSqlite) {
  // Guards the test itself: without hidden files the two passes of check_filter would compare the
  // same rows and prove nothing about showHidden.
  ASSERT_GT(*catalogue.scalar("SELECT count(*) FROM files WHERE is_hidden = 1"), 0);
  // The range covers 200 hours, from hour 100 to hour 300 after the epoch of the tree. BETWEEN
  // includes both ends, so the filter has to include them as well.
  const int64_t start = testing::kNamedTreeEpoch + 100 * 3600;
  const int64_t end = testing::kNamedTreeEpoch + 300 * 3600;
  // The condition is written by hand for each filter and not derived from the program's own query
  // builder, so an error there cannot hide in both sides.
  struct Case {
    Json filters;
    std::string where;
  };
  // NOT and adjacent words bind tighter than OR. Types ignore case, and the unknown source 999
  // adds nothing. The folders a_b and 50% hold LIKE wildcards that must be taken literally, hence
  // instr in the condition; its closing slash keeps out siblings that merely begin with the same
  // name. Tag 4 named twice with "and" must ask for one tag, not for two different ones.
  const Case cases[] = {
      {Json::object(), "1"},
      {{{"searchText", "report"}}, "name LIKE '%report%'"},
      {{{"searchText", "Budget OR \"q1-\" NOT old"}},
       "name LIKE '%budget%' OR (name LIKE '%q1-%' AND name NOT LIKE '%old%')"},
      {{{"searchText", "(invoice OR photo) (draft notes)"}},
       "(name LIKE '%invoice%' OR name LIKE '%photo%') AND name LIKE '%draft%' AND "
       "name LIKE '%notes%'"},
      {{{"typeFilters", {"PDF", "txt"}}}, "lower(extension) IN ('pdf', 'txt')"},
      {{{"sourceIds", {other}}}, fmt::format("source_id = {}", other)},
      {{{"sourceIds", {other, 999}}, {"typeFilters", {"jpg"}}},
       fmt::format("source_id = {} AND extension = 'jpg'", other)},
      {{{"pathPrefixes", {work_root + "/Work/a_b"}}},
       fmt::format("instr(path, '{}/Work/a_b/') = 1", work_root)},
      {{{"pathPrefixes", {work_root + "/Work/50%", other_root + "/photos"}}},
       fmt::format("instr(path, '{}/Work/50%/') = 1 OR instr(path, '{}/photos/') = 1", work_root,
                   other_root)},
      {{{"dateRange", {{"preset", "custom_range"}, {"startDate", start}, {"endDate", end}}}},
       fmt::format("modified_at BETWEEN {} AND {}", start, end)},
      {{{"dateRange", {{"preset", "last_year"}}}}, "0"},
      {{{"tagFilter", {{"tagIds", {4, 9}}, {"mode", "or"}}}},
       "id IN (SELECT file_id FROM file_tags)"},
      {{{"tagFilter", {{"tagIds", {4, 9}}, {"mode", "and"}}}},
       "id IN (SELECT file_id FROM file_tags WHERE tag_id = 4) AND id IN (SELECT file_id FROM "
       "file_tags WHERE tag_id = 9)"},
      {{{"tagFilter", {{"tagIds", {4, 4}}, {"mode", "and"}}}},
       "id IN (SELECT file_id FROM file_tags WHERE tag_id = 4)"},
      {{{"colorLabelFilter", {{"kind", "any"}}}}, "id IN (SELECT file_id FROM file_color_labels)"},
      {{{"colorLabelFilter", {{"kind", "none"}}}, {"searchText", "summary"}},
       "id NOT IN (SELECT file_id FROM file_color_labels) AND name LIKE '%summary%'"},
  };
  for (const Case& c : cases) check_filter(c.filters, c.where);
}

// A source's own count grows by the members of each archive opened; the filtered count with the
// members of the matching archives agrees with it.
TEST_F(ScopeCommandsTest, MembersOfOpenedArchivesMakeTheCountTheSourceKeeps) {
  // A source of its own with three files: one plain, one hidden and one archive. It is small
  // enough for the counts below to be written as plain numbers.
  const fs::path root = fs::canonical(folder.path()) / "three";
  fs::create_directories(root);
  testing::write_file(root / "plain.txt", "x");
  testing::write_file(root / ".hidden.txt", "x");
  // One member has a name that no file outside the archive has, so a later search can tell whether
  // member names are matched.
  testing::write_crafted_zip(root / "packs.zip", {testing::crafted("docs/readme.txt", "a"),
                                                  testing::crafted("top.txt", "b"),
                                                  testing::crafted("report-notes.txt", "c")});
  const int64_t three = add_indexed(root.string());
  // Queries the table at each call, because the stored count is expected to change between the
  // calls.
  const auto source_count = [&] {
    return *catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", three);
  };
  using Counts = std::pair<int64_t, int64_t>;  // the matching files, the members of their archives
  // Asks both commands with the same arguments, so that the two numbers of a pair belong to one
  // filter and one hidden setting.
  const auto counts = [&](const Json& filters, bool hidden) {
    const Json arguments = {{"filters", filters}, {"showHidden", hidden}};
    return Counts(call("get_filtered_file_count", arguments).get<int64_t>(),
                  call("get_filtered_member_count", arguments).get<int64_t>());
  };
  const Json of_source = {{"sourceIds", {three}}};
  // Indexing alone records the archive as one file. Its members are unknown until it is opened, so
  // they count 0 and the source keeps 3.
  EXPECT_EQ(counts(of_source, true), Counts(3, 0));
  EXPECT_EQ(source_count(), 3);

  const int64_t archive =
      *catalogue.scalar("SELECT id FROM files WHERE source_id = ?1 AND name = 'packs.zip'", three);
  // Listing the contents is what adds the three members to the catalogue, so this call must come
  // before the counts that include them.
  EXPECT_EQ(call("get_archive_contents", {{"archiveId", archive}}).size(), 3u);
  EXPECT_EQ(source_count(), 6);
  // 3 files and 3 members make the 6 that the source now keeps. Without hidden files the next pair
  // drops to 2, but the members stay at 3 because packs.zip itself is visible.
  EXPECT_EQ(counts(of_source, true), Counts(3, 3));
  EXPECT_EQ(counts(of_source, false), Counts(2, 3));
  // Only the members of archives that match count, whatever their own names.
  EXPECT_EQ(counts({{"sourceIds", {three}}, {"searchText", "packs"}}, false), Counts(1, 3));
  // The text occurs only in the name of a member. No file outside an archive matches, so no
  // archive does either, and both counts are 0.
  EXPECT_EQ(counts({{"sourceIds", {three}}, {"searchText", "report-notes"}}, false), Counts(0, 0));
  EXPECT_EQ(counts({{"sourceIds", {other}}}, true).second, 0);
  // Search text is parsed here as in the other commands. Only the prefix is compared, so the
  // wording behind it may change.
  EXPECT_TRUE(testing::call_error(dispatcher, "get_filtered_member_count",
                                  {{"filters", {{"searchText", "(open"}}}})
                  .starts_with("INVALID_QUERY:"));
}

TEST_F(ScopeCommandsTest, PagesFollowTheSortWithoutRepeatsOrGaps) {
  const Json filters{{"typeFilters", {"pdf", "jpg"}}};
  const std::string where = "lower(extension) IN ('pdf', 'jpg')";
  struct Case {
    Json sort;
    std::string order;
  };
  // Each order ends in the id, which makes it total: with ties left open, rows could change places
  // between two queries and show up on two pages or on none. The tie-break on id follows the
  // direction for size, but for colour the name and id stay ascending under "desc", and files
  // without a label come last.
  const Case cases[] = {
      {Json::object(), "name COLLATE NOCASE, id"},
      {{{"sortBy", "size"}, {"sortDir", "desc"}}, "size DESC, id DESC"},
      {{{"sortBy", "modified_at"}, {"sortDir", "asc"}}, "modified_at, id"},
      {{{"sortBy", "color_label"}, {"sortDir", "desc"}},
       "(SELECT cl.sort_order FROM file_color_labels l JOIN color_labels cl ON cl.id = "
       "l.color_label_id WHERE l.file_id = files.id) DESC NULLS LAST, name COLLATE NOCASE, id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    Rows paged;
    // Reads pages until one is shorter than 37. A hundred matches would come as 37, 37 and 26; an
    // exact multiple of 37 ends with an empty page.
    for (int offset = 0;; offset += 37) {
      // A copy of the sort keys, to which the paging arguments are added. For the first case it
      // starts empty, so the default order is tested with no sort keys sent at all.
      Json arguments = c.sort;
      arguments.update(Json{{"filters", filters}, {"limit", 37}, {"offset", offset}});
      const Rows page = rows_of(call("get_filtered_files", arguments));
      paged.insert(paged.end(), page.begin(), page.end());
      if (page.size() < 37) break;
    }
    // Comparing the joined pages with the full sorted list catches a repeated, a missing and a
    // misplaced row at once.
    EXPECT_EQ(paged, expected_rows(where, false, c.order));
  }
  EXPECT_EQ(call("get_filtered_files", {{"filters", filters}, {"limit", 0}, {"offset", 0}}),
            Json::array());
  // The largest unsigned 64-bit offset does not fit SQLite's signed integers. It still has to mean
  // "past the end" and must not wrap round to a negative offset.
  EXPECT_EQ(
      call("get_filtered_files", {{"filters", filters}, {"limit", 10}, {"offset", UINT64_MAX}}),
      Json::array());
}

TEST_F(ScopeCommandsTest, BadArgumentsAreRefusedAndChangeNothing) {
  const std::string before =
      sqlite3_rows(catalogue.db().path(),
                   "SELECT count(*), sum(id), sum(length(path)) FROM files; SELECT count(*) FROM "
                   "file_tags; SELECT count(*) FROM sources")[0];
  // The parentheses are balanced, so only the depth of 100,000 levels can be the reason for the
  // refusal. A parser that recursed without a limit could run out of stack here.
  const std::string deep = std::string(100'000, '(') + "a" + std::string(100'000, ')');
  // Ends at 1,000,000 bytes, which makes 200,000 words of five bytes each, blank included. The
  // same text behind an opening quote is used again below and must be reported as an unterminated
  // quote, not as too complex.
  std::string many_words;
  while (many_words.size() < 1'000'000) many_words += "word ";
  struct Case {
    const char* command;
    Json arguments;
    std::string expected;
  };
  const Json none = Json::object();
  // The first group fails while the arguments are read, and the text names the command and the
  // top-level argument: a bad value deep inside the filters is still reported under `filters`. The
  // cases after it have well-formed arguments and fail on their search text, with INVALID_QUERY
  // from the query parser or, for the single long word, with SQLite's own message.
  const Case cases[] = {
      {"get_filtered_files",
       {{"limit", 1}, {"offset", 0}},
       "invalid args `filters` for command `get_filtered_files`: command get_filtered_files "
       "missing required key filters"},
      {"get_filtered_files",
       {{"filters", none}, {"offset", 0}},
       "invalid args `limit` for command `get_filtered_files`: command get_filtered_files "
       "missing required key limit"},
      {"get_filtered_files",
       {{"filters", none}, {"limit", -1}, {"offset", 0}},
       "invalid args `limit` for command `get_filtered_files`: invalid value: integer `-1`, "
       "expected u64"},
      {"get_filtered_files",
       {{"filters", none}, {"limit", 1}, {"offset", 2.5}},
       "invalid args `offset` for command `get_filtered_files`: invalid type: floating point "
       "`2.5`, expected u64"},
      {"get_filtered_files",
       {{"filters", none}, {"limit", 1}, {"offset", 0}, {"sortBy", "date"}},
       "invalid args `sortBy` for command `get_filtered_files`: unknown variant `date`, expected "
       "one of `name`, `size`, `modified_at`, `color_label`"},
      {"get_filtered_files",
       {{"filters", none}, {"limit", 1}, {"offset", 0}, {"sortDir", "ASC"}},
       "invalid args `sortDir` for command `get_filtered_files`: unknown variant `ASC`, expected "
       "`asc` or `desc`"},
      {"get_filtered_file_count",
       {{"filters", "{}"}},
       "invalid args `filters` for command `get_filtered_file_count`: invalid type: string "
       "\"{}\", expected struct FilterCriteria"},
      {"get_filtered_file_count",
       {{"filters", {{"sourceIds", {1, -2}}}}},
       "invalid args `filters` for command `get_filtered_file_count`: invalid value: integer "
       "`-2`, expected u64"},
      {"get_filtered_file_count",
       {{"filters", {{"tagFilter", {{"tagIds", {1}}, {"mode", "xor"}}}}}},
       "invalid args `filters` for command `get_filtered_file_count`: unknown variant `xor`, "
       "expected `or` or `and`"},
      {"get_filtered_file_count",
       {{"filters", none}, {"showHidden", "yes"}},
       "invalid args `showHidden` for command `get_filtered_file_count`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"get_filtered_counts_by_source",
       {{"filters", none}, {"cancelGen", -1}},
       "invalid args `cancelGen` for command `get_filtered_counts_by_source`: invalid value: "
       "integer `-1`, expected u64"},
      {"get_filtered_counts_by_source",
       {{"filters", none}, {"cancelGroup", 7}},
       "invalid args `cancelGroup` for command `get_filtered_counts_by_source`: invalid type: "
       "integer `7`, expected a string"},
      {"get_filtered_files",
       {{"filters", {{"searchText", "a AND"}}}, {"limit", 1}, {"offset", 0}},
       "INVALID_QUERY:Incomplete query"},
      {"get_filtered_file_count",
       {{"filters", {{"searchText", deep}}}},
       "INVALID_QUERY:Query too complex"},
      {"get_filtered_counts_by_source",
       {{"filters", {{"searchText", many_words}}}},
       "INVALID_QUERY:Query too complex"},
      {"get_filtered_file_count",
       {{"filters", {{"searchText", "\"" + many_words}}}},
       "INVALID_QUERY:Unterminated quote"},
      // One word of a megabyte: SQLite refuses so long a LIKE pattern.
      {"get_filtered_file_count",
       {{"filters", {{"searchText", std::string(1'000'000, 'w')}}}},
       "LIKE or GLOB pattern too complex"},
  };
  for (const Case& c : cases) {
    // The reply is compared as text, so an unexpected success fails as well. The arguments are cut
    // to 200 characters in the message because some of them run to a megabyte.
    EXPECT_EQ(reply_text(call_command(dispatcher, c.command, c.arguments)), c.expected)
        << c.command << " " << c.arguments.dump().substr(0, 200);
  }

  // Ten thousand source ids, most of them unknown, are one long list of parameters.
  Json ids = Json::array();
  // Even positions repeat the second source 5,000 times, odd ones are ids from 100,001 to 109,999
  // that no source has. The repeats must not count a file more than once, so the answer is the
  // plain count of that one source.
  for (int i = 0; i < 10'000; ++i) ids.push_back(i % 2 == 0 ? other : 100'000 + i);
  EXPECT_EQ(call("get_filtered_file_count", {{"filters", {{"sourceIds", ids}}}}),
            std::stoll(sqlite3_rows(catalogue.db().path(),
                                    fmt::format("SELECT count(*) FROM files WHERE source_id = {} "
                                                "AND is_hidden = 0 AND archive_id IS NULL",
                                                other))[0]));

  EXPECT_EQ(sqlite3_rows(catalogue.db().path(),
                         "SELECT count(*), sum(id), sum(length(path)) FROM files; SELECT count(*) "
                         "FROM file_tags; SELECT count(*) FROM sources")[0],
            before);
}

// A catalogue large enough that a search over every name runs for seconds.
class CancelFilteredReadsTest : public ::testing::Test {
 protected:
  // The number of rows is what makes the reads slow enough to interrupt, and the last check of the
  // test expects exactly this count.
  void SetUp() override { testing::add_filled_source(catalogue.db(), 1, "idle", 0, 400'000); }

  // Sixty words no name holds: every row is compared sixty times.
  static Json slow_filters() {
    // Builds "zz0 OR zz1 OR zz2 ..." up to zz59. OR matters: a row can be rejected only after all
    // the words have failed, whereas with AND the first failure would settle it.
    std::string text;
    for (int i = 0; i < 60; ++i) text += fmt::format("{}zz{} ", i == 0 ? "" : "OR ", i);
    return {{"searchText", text}};
  }

  // Launched with std::launch::async, so the read runs on its own thread while the test sends
  // cancels. The destructor of such a future waits for its task, so even a test that stops early
  // does not tear down the fixture under a running read. The command is captured as a view, so
  // pass string literals.
  std::future<std::string> start(std::string_view command, Json arguments) {
    return std::async(std::launch::async, [this, command, arguments] {
      return reply_text(call_command(dispatcher, command, arguments));
    });
  }

  testing::TestCatalogue catalogue;
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db()}, 8};
};

TEST_F(CancelFilteredReadsTest, CancelStopsOnlyLowerGenerationsOfTheGroup) {
  const Json filters = slow_filters();
  // One load of generation 5 (a page and its count), the next load's count, the same group name
  // in other letter case, and a read without a generation.
  auto page = start("get_filtered_files", {{"filters", filters},
                                           {"limit", 100},
                                           {"offset", 0},
                                           {"cancelGroup", "pane:files"},
                                           {"cancelGen", 5}});
  // Shares group and generation with the page, so one cancel has to stop both reads.
  auto count = start("get_filtered_file_count",
                     {{"filters", filters}, {"cancelGroup", "pane:files"}, {"cancelGen", 5}});
  // Generation 6 is the border: the cancel below asks for generations under 6, so a read of
  // exactly 6 must run to its end.
  auto newer = start("get_filtered_counts_by_source",
                     {{"filters", filters}, {"cancelGroup", "pane:files"}, {"cancelGen", 6}});
  // Its generation 1 is below the limit, so only the different group name keeps this read alive.
  // It would fail if group names were compared without regard to case.
  auto other_case = start("get_filtered_file_count",
                          {{"filters", filters}, {"cancelGroup", "PANE:files"}, {"cancelGen", 1}});
  // With no generation there is nothing to compare with the limit, so naming the group alone must
  // not make the read cancellable.
  auto untagged =
      start("get_filtered_file_count", {{"filters", filters}, {"cancelGroup", "pane:files"}});

  // The reads register once they hold a connection; a superseding load repeats its cancel.
  std::this_thread::sleep_for(300ms);
  // If the page had already finished, the cancels would have nothing to stop and the results below
  // would mean nothing, so the test ends here with that reason.
  ASSERT_EQ(page.wait_for(0s), std::future_status::timeout) << "the read is too fast to cancel";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // One cancel is not enough, because a read that has not registered yet is not reached by it. The
  // loop repeats the cancel until both reads have ended; the 10 ms wait paces it, and the deadline
  // keeps a cancel that never works from looping forever.
  while ((page.wait_for(10ms) == std::future_status::timeout ||
          count.wait_for(0s) == std::future_status::timeout) &&
         std::chrono::steady_clock::now() < deadline) {
    // The reply is null each time, so the caller is not told whether a read was actually stopped.
    EXPECT_EQ(reply_text(call_command(dispatcher, "cancel_reads",
                                      {{"group", "pane:files"}, {"belowGen", 6}})),
              "<ok> null");
  }
  EXPECT_EQ(page.get(), "READ_CANCELLED");
  EXPECT_EQ(count.get(), "READ_CANCELLED");
  // An empty object is the true answer, as no name holds any of the words. Together with the two
  // zero counts it shows that the other reads finished normally beside the cancelled ones.
  EXPECT_EQ(newer.get(), "<ok> {}");
  EXPECT_EQ(other_case.get(), "<ok> 0");
  EXPECT_EQ(untagged.get(), "<ok> 0");

  // Nothing stays registered: the connections serve later reads normally.
  EXPECT_EQ(catalogue.db().interrupt_reads("pane:files", UINT64_MAX), 0u);
  // Uses generation 1 in the group that was just cancelled below 6 and then below the maximum. It
  // must still count all the rows: a cancel acts on reads that are running and is not remembered
  // against later ones.
  EXPECT_EQ(reply_text(call_command(
                dispatcher, "get_filtered_file_count",
                {{"filters", Json::object()}, {"cancelGroup", "pane:files"}, {"cancelGen", 1}})),
            "<ok> 400000");
}

}  // namespace
}  // namespace kendrivel::commands
