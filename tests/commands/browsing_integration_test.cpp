// The browsing reads through the command interface, on a real folder indexed by the real walker
// (dot folders, "_" and "%" in names, sibling and case-twin folders, an archive with its members
// indexed) and a cloud source planted by SQL. Every test runs twice: with the deferred
// (source, parent path) indexes and without them, and the answers must agree.
#include <gtest/gtest.h>

#include <filesystem>

#include "indexer/archive_members.h"
#include "runtime/dispatcher.h"
#include "persistence/deferred.h"
#include "sources/local_indexing.h"
#include "support/archive_fixtures.h"
#include "support/catalogue.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace kendrivel::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_command;
using testing::reply_text;

// (path below the root, bytes)
const std::vector<std::pair<std::string, int>> kTree = {
    {"Alpha.txt", 5},
    {"beta.TXT", 7},
    {"Cappa.md", 1},
    {".hidden.txt", 2},
    {".dotdir/inner.txt", 3},
    {"under_score/u.txt", 10},
    {"underXscore/x.txt", 20},
    {"per%cent/p.txt", 30},
    {"perXcent/q.txt", 40},
    {"photos/p1.jpg", 100},
    {"photos/2024/deep/p2.jpg", 200},
    {"photos/.thumbs/t.jpg", 50},
    {"photos2/p3.jpg", 400},
    {"photos 2/p4.jpg", 800},
    {"Case/c1.txt", 11},
    {"case/c2.txt", 12},
    {"docs/a/b/c/report.pdf", 1000},
    {"docs/readme.txt", 4},
};

// Tells SetUp whether to build or drop the two deferred indexes; tests read it only where the two
// ways of listing give different answers.
enum class Indexes { kBuilt, kDropped };

// Holds a complete catalogue for each test: a local tree indexed through the real command, an
// archive with two members and a hand-planted cloud source. SetUp fills these and then fixes the
// state of the indexes, and the tests talk to the dispatcher through call, error_of and contents.
// Paths go in absolute, and relative() shortens local ones again for comparison.
class BrowsingTest : public ::testing::TestWithParam<Indexes> {
 protected:
  void SetUp() override {
    // Resolved to its canonical form because paths are compared as text, and a temporary folder
    // reached through a symbolic link would not match the stored ones.
    root = fs::canonical(folder.path()).string() + "/Tree";
    for (const auto& [path, size] : kTree) testing::write_file(at(path), std::string(size, 'x'));
    fs::create_directories(at("empty"));
    // The folder exists only to be packed and is removed again before indexing, so its files are
    // known to the catalogue as archive members alone.
    testing::write_file(fs::path(root) / "zipped/m1.txt", "member");
    testing::write_file(fs::path(root) / "zipped/sub/m2.xyz", "member");
    testing::run_in(fs::path(root) / "zipped", "zip -qr ../pack.zip m1.txt sub");
    fs::remove_all(fs::path(root) / "zipped");
    // Has to be stored before the source is added, as the walker would otherwise leave out the dot
    // files that several counts rely on.
    catalogue.exec("INSERT INTO settings (key, value) VALUES ('index_hidden_files', 'true')");

    const Json added = call("add_local_source", {{"path", root}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    local = added["source"]["id"];
    // The command's reply does not mean that the files are indexed; the event for this source
    // does, and the lookup of pack.zip below needs that row.
    ASSERT_TRUE(events->wait_for(
        "source-counts-changed", [&](const Json& p) { return p["sourceId"] == local; }, 20s));
    const int64_t zip = *catalogue.scalar("SELECT id FROM files WHERE path = ?1", at("pack.zip"));
    auto members =
        indexer::insert_archive_members_locked(catalogue.db(), local, zip, at("pack.zip"));
    // The two members are m1.txt and sub/m2.xyz.
    ASSERT_TRUE(members && *members == 2);

    cloud = catalogue.add_remote_source("cloud", "Cloud", "account-1");
    // One path is stored as "/docs" and two as "/Docs", to test comparison without regard to
    // letter case.
    for (const char* path : {"/Docs/report.pdf", "/docs/notes.txt", "/Docs/Sub/deep.pdf",
                             "/Photos/x.jpg", "/top.txt"}) {
      catalogue.add_file(cloud, path, std::nullopt, std::string("remote:") + path);
    }
    // Only "/Docs" gets a folder row, not "/docs"; the listing of the cloud root depends on this
    // difference.
    catalogue.exec(
        "INSERT INTO folders (source_id, path, name, created_at, parent_path) VALUES "
        "(?1, '/Docs', 'Docs', 0, '/'), (?1, '/Docs/Sub', 'Sub', 0, '/Docs'), "
        "(?1, '/Photos', 'Photos', 0, '/')",
        cloud);

    // Comes last so that nothing done during indexing can change the state of the indexes
    // afterwards. Dropping with IF EXISTS works whether or not they were built before.
    ASSERT_TRUE(catalogue.db().with_writer([&](persistence::Connection& writer) {
      if (GetParam() == Indexes::kBuilt) {
        EXPECT_TRUE(persistence::build_parent_name_index(writer));
        EXPECT_TRUE(persistence::build_folder_parent_index(writer));
      } else {
        EXPECT_TRUE(
            writer.execute_batch("DROP INDEX IF EXISTS idx_files_source_parent_name; "
                                 "DROP INDEX IF EXISTS idx_folders_source_parent_name"));
      }
      return Status();
    }));
  }

  // Joins without normalising, so a trailing slash or ".." reaches the command just as the test
  // wrote it.
  std::string at(std::string_view relative) const { return fmt::format("{}/{}", root, relative); }

  // A refused command is recorded as a failure and yields a null value, so the test goes on with
  // its remaining checks.
  Json call(std::string_view command, Json arguments) {
    auto reply = call_command(dispatcher, command, std::move(arguments));
    EXPECT_TRUE(reply) << command << " " << arguments.dump() << ": " << reply_text(reply);
    return reply ? *reply : Json();
  }
  // The reverse of call(): success is the failure here, and an empty message is returned for it.
  std::string error_of(std::string_view command, Json arguments) {
    auto reply = call_command(dispatcher, command, std::move(arguments));
    EXPECT_FALSE(reply) << command;
    return reply ? std::string() : reply.error().message();
  }

  // The relative paths of a file list, in order.
  std::vector<std::string> relative(const Json& files) const {
    std::vector<std::string> paths;
    for (const Json& file : files) {
      std::string path = file["path"];
      // Paths outside the root, such as those of the cloud source, stay whole.
      paths.push_back(path.starts_with(root + "/") ? path.substr(root.size() + 1) : path);
    }
    return paths;
  }

  // The extra arguments carry sorting, filters or the hidden flag; the source and folder are set
  // last and win over entries of the same name.
  Json contents(const std::string& folder, Json extra = Json::object()) {
    extra["sourceId"] = local;
    extra["folderPath"] = folder;
    return call("get_folder_contents", extra);
  }

  // The order of these members matters: the indexing object is built from the event sink, and the
  // dispatcher from the catalogue, the sink and the indexing. Members are destroyed in reverse, so
  // the dispatcher goes first, while what it refers to still exists.
  testing::TestCatalogue catalogue;
  testing::TempDir folder;
  std::string root;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<sources::LocalIndexing> indexing =
      std::make_shared<sources::LocalIndexing>(*events);
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db(), events, {}, indexing}, 4};
  int64_t local = 0;
  int64_t cloud = 0;
};

TEST_P(BrowsingTest, PagesAddUpToTheSortedListingAndItsCount) {
  // The limit of 100 is above the number of files, so this is the whole listing in its default
  // order.
  const Json all = call("get_files", {{"sourceId", local}, {"limit", 100}, {"offset", 0}});
  EXPECT_EQ(relative(all),
            (std::vector<std::string>{
                "Alpha.txt", "beta.TXT", "Case/c1.txt", "case/c2.txt", "Cappa.md",
                ".dotdir/inner.txt", "per%cent/p.txt", "photos/p1.jpg", "photos/2024/deep/p2.jpg",
                "photos2/p3.jpg", "photos 2/p4.jpg", "pack.zip", "perXcent/q.txt",
                "docs/readme.txt", "docs/a/b/c/report.pdf", "photos/.thumbs/t.jpg",
                "under_score/u.txt", "underXscore/x.txt"}));
  // Hidden files and archive members are left out of the page and the count alike.
  EXPECT_EQ(all.size(), 18u);
  // 17 of the 18 tree files plus pack.zip. Only .hidden.txt is left out: a file counts as hidden
  // by its own name, so inner.txt and t.jpg stay although they lie in dot folders.
  EXPECT_EQ(call("get_file_count", {{"sourceId", local}}), 18);
  const Json with_hidden =
      call("get_files", {{"sourceId", local}, {"limit", 100}, {"offset", 0}, {"showHidden", true}});
  EXPECT_EQ(with_hidden.size(), 19u);
  EXPECT_EQ(call("get_file_count", {{"sourceId", local}, {"showHidden", true}}), 19);
  // No row belongs to an archive, so showing hidden files does not bring in the members either.
  for (const Json& file : with_hidden) EXPECT_TRUE(file["archiveId"].is_null()) << file.dump();

  // Names sort without regard to ASCII case.
  std::vector<std::string> names;
  for (const Json& file : all) names.push_back(file["name"]);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"Alpha.txt", "beta.TXT", "c1.txt", "c2.txt", "Cappa.md"}));

  // Three labelled files; the rest share no label, so the order must still be total.
  const std::vector<std::string> labelled = {"photos2/p3.jpg", "Cappa.md", "per%cent/p.txt"};
  // Gives label 3 to p3.jpg, 2 to Cappa.md and 1 to p.txt, so label order differs from the order
  // of the names.
  for (size_t i = 0; i < labelled.size(); ++i) {
    catalogue.exec(
        "INSERT INTO file_color_labels (file_id, color_label_id, created_at) SELECT id, ?1, 0 "
        "FROM files WHERE path = ?2",
        static_cast<int64_t>(3 - i), at(labelled[i]));
  }
  for (const char* sort : {"name", "size", "modified_at", "color_label"}) {
    for (const char* dir : {"asc", "desc"}) {
      SCOPED_TRACE(fmt::format("{} {}", sort, dir));
      const Json whole = call(
          "get_files",
          {{"sourceId", local}, {"limit", 100}, {"offset", 0}, {"sortBy", sort}, {"sortDir", dir}});
      Json paged = Json::array();
      // Seven pages of three: the offsets 0 to 15 cover the 18 files, and the page at 18 has to be
      // empty.
      for (int offset = 0; offset < 21; offset += 3) {
        for (const Json& file : call("get_files", {{"sourceId", local},
                                                   {"limit", 3},
                                                   {"offset", offset},
                                                   {"sortBy", sort},
                                                   {"sortDir", dir}})) {
          paged.push_back(file);
        }
      }
      // Holds only if ties are broken the same way in each query. With equal labels or times and
      // no tie-break, a file could show up on two pages and another on none.
      EXPECT_EQ(paged, whole);
      if (std::string_view(sort) == "color_label") {
        // Labelled by label order in the direction asked, unlabelled last by name.
        std::vector<std::string> first = relative(whole);
        // The three labelled files and the first unlabelled one, which shows where the unlabelled
        // part begins.
        first.resize(4);
        EXPECT_EQ(first, std::string_view(dir) == "asc"
                             ? (std::vector<std::string>{"per%cent/p.txt", "Cappa.md",
                                                         "photos2/p3.jpg", "Alpha.txt"})
                             : (std::vector<std::string>{"photos2/p3.jpg", "Cappa.md",
                                                         "per%cent/p.txt", "Alpha.txt"}));
      }
      if (std::string_view(sort) == "size") {
        // The smallest file is Cappa.md with 1 byte and the largest is report.pdf with 1000.
        EXPECT_EQ(whole[0]["size"], std::string_view(dir) == "asc" ? 1 : 1000);
      }
    }
  }

  EXPECT_EQ(call("get_files", {{"sourceId", local}, {"limit", 0}, {"offset", 0}}), Json::array());
  // Offset 18 is just past the last of the 18 files; like an unknown source, it gives an empty
  // list and no error.
  EXPECT_EQ(call("get_files", {{"sourceId", local}, {"limit", 5}, {"offset", 18}}), Json::array());
  EXPECT_EQ(call("get_files", {{"sourceId", 9999}, {"limit", 5}, {"offset", 0}}), Json::array());
  EXPECT_EQ(call("get_file_count", {{"sourceId", 9999}}), 0);
  EXPECT_EQ(
      error_of("get_files", {{"sourceId", local}, {"limit", 5}, {"offset", 0}, {"sortBy", "path"}}),
      "invalid args `sortBy` for command `get_files`: unknown variant `path`, expected one "
      "of `name`, `size`, `modified_at`, `color_label`");
  EXPECT_EQ(
      error_of("get_files", {{"sourceId", local}, {"limit", 5}, {"offset", 0}, {"sortDir", "up"}}),
      "invalid args `sortDir` for command `get_files`: unknown variant `up`, expected `asc` "
      "or `desc`");
}

TEST_P(BrowsingTest, FolderSizesMatchFolderPathsLiterally) {
  // "photos" is asked for twice, and some paths name no indexed folder in the form given: a
  // trailing slash, a "..", a name of 4000 characters.
  const std::vector<std::string> folders = {at("photos"),
                                            at("photos2"),
                                            at("under_score"),
                                            at("underXscore"),
                                            at("per%cent"),
                                            at("docs"),
                                            at("Case"),
                                            at("case"),
                                            at("photos/"),
                                            at("photos"),
                                            at("photos/../photos2"),
                                            at(std::string(4000, 'p')),
                                            at("empty"),
                                            root};
  const Json sizes = call("get_folder_sizes", {{"sourceId", local}, {"folderPaths", folders}});
  // at() throws on a missing key, so this also checks that the answer has an entry for each path
  // looked up.
  const auto size_of = [&](std::string_view relative_path) {
    return sizes.at(at(std::string(relative_path)));
  };
  using Totals = std::pair<int64_t, int64_t>;
  const auto totals = [](const Json& size) { return Totals{size["totalSize"], size["fileCount"]}; };
  // Hidden files count; the sibling "photos2" and "photos 2" do not.
  EXPECT_EQ(totals(size_of("photos")), (Totals{350, 3}));
  EXPECT_EQ(totals(size_of("photos2")), (Totals{400, 1}));
  EXPECT_EQ(totals(size_of("under_score")), (Totals{10, 1}));
  EXPECT_EQ(totals(size_of("underXscore")), (Totals{20, 1}));
  EXPECT_EQ(totals(size_of("per%cent")), (Totals{30, 1}));
  EXPECT_EQ(totals(size_of("docs")), (Totals{1004, 2}));
  EXPECT_EQ(totals(size_of("Case")), (Totals{11, 1}));
  EXPECT_EQ(totals(size_of("case")), (Totals{12, 1}));
  // These paths are not normalised, so they match no file; they are still answered, with zeros.
  for (const char* nothing : {"photos/", "photos/../photos2", "empty"}) {
    EXPECT_EQ(totals(size_of(nothing)), (Totals{0, 0})) << nothing;
  }
  EXPECT_EQ(totals(sizes.at(at(std::string(4000, 'p')))), (Totals{0, 0}));
  // The archive counts as one file; its members never.
  EXPECT_EQ(totals(sizes.at(root)).second, 19);
  // The answer is keyed by path, so the repeated "photos" takes up one entry only.
  EXPECT_EQ(sizes.size(), folders.size() - 1);

  // A cloud source's paths compare without regard to ASCII case, as the service does.
  const Json remote =
      call("get_folder_sizes", {{"sourceId", cloud}, {"folderPaths", {"/Docs", "/docs"}}});
  // Three files of 10 bytes each: two stored below "/Docs" and one below "/docs".
  EXPECT_EQ(totals(remote.at("/Docs")), (Totals{30, 3}));
  EXPECT_EQ(remote.at("/docs"), remote.at("/Docs"));

  EXPECT_EQ(call("get_folder_sizes", {{"sourceId", 9999}, {"folderPaths", Json::array()}}),
            Json::object());
  // An unknown source is no error: each path asked for gets zeros, and an empty list gets an empty
  // object.
  EXPECT_EQ(totals(call("get_folder_sizes", {{"sourceId", 9999}, {"folderPaths", {"/x"}}})["/x"]),
            (Totals{0, 0}));
}

TEST_P(BrowsingTest, ExtensionsLeaveOutMembersAndEmptyExtensions) {
  // "xyz" is missing because only the archive member m2.xyz has it, and beta.TXT is counted under
  // "txt".
  EXPECT_EQ(call("get_extensions", Json::object()), (Json{"jpg", "md", "pdf", "txt", "zip"}));
}

TEST_P(BrowsingTest, FolderLevelsListFilesBundlesAndSubfolders) {
  const Json top = contents(root);
  EXPECT_EQ(relative(top["files"]),
            (std::vector<std::string>{"Alpha.txt", "beta.TXT", "Cappa.md", "pack.zip"}));
  // Case twins are both listed, next to each other.
  EXPECT_EQ(top["subfolders"],
            (Json{"Case", "case", "docs", "empty", "per%cent", "perXcent", "photos", "photos 2",
                  "photos2", "under_score", "underXscore"}));
  // The field is left out entirely for a local source, not sent empty.
  EXPECT_FALSE(top.contains("cloudSubfolders"));
  EXPECT_EQ(top["bundles"], Json::array());

  const Json shown =
      contents(root, {{"showHidden", true}, {"sortBy", "size"}, {"sortDir", "desc"}});
  // By size, pack.zip comes before the files of 7, 5, 2 and 1 bytes. The sort applies to files;
  // .dotdir still leads the subfolders.
  EXPECT_EQ(relative(shown["files"]), (std::vector<std::string>{"pack.zip", "beta.TXT", "Alpha.txt",
                                                                ".hidden.txt", "Cappa.md"}));
  EXPECT_EQ(shown["subfolders"][0], ".dotdir");

  // Case twins are two folders on this file system; "_" and "%" match only themselves.
  EXPECT_EQ(relative(contents(at("Case"))["files"]), (std::vector<std::string>{"Case/c1.txt"}));
  EXPECT_EQ(relative(contents(at("case"))["files"]), (std::vector<std::string>{"case/c2.txt"}));
  EXPECT_EQ(relative(contents(at("under_score"))["files"]),
            (std::vector<std::string>{"under_score/u.txt"}));
  EXPECT_EQ(relative(contents(at("per%cent"))["files"]),
            (std::vector<std::string>{"per%cent/p.txt"}));
  const Json photos = contents(at("photos"));
  EXPECT_EQ(relative(photos["files"]), (std::vector<std::string>{"photos/p1.jpg"}));
  // The .thumbs folder is left out here, although folder sizes count the file in it.
  EXPECT_EQ(photos["subfolders"], (Json{"2024"}));
  EXPECT_EQ(contents(at("docs/a"))["subfolders"], (Json{"b"}));
  // A folder without files is answered like a path that does not exist, so the reply alone cannot
  // tell the two apart.
  EXPECT_EQ(
      contents(at("empty")),
      (Json{{"files", Json::array()}, {"subfolders", Json::array()}, {"bundles", Json::array()}}));

  // Paths are taken literally: no separator is added or removed, "\" is a character.
  const Json nothing{
      {"files", Json::array()}, {"subfolders", Json::array()}, {"bundles", Json::array()}};
  // The last path would mean the root on a cloud source; on a local one it has no special meaning
  // and lists nothing.
  for (const std::string& odd : {at("photos/"), at("docs/../photos"), root + "\\photos",
                                 at(std::string(4000, 'd')), std::string("/cloud-source/")}) {
    EXPECT_EQ(contents(odd), nothing) << odd.substr(0, 80);
  }
  EXPECT_EQ(call("get_folder_contents", {{"sourceId", 9999}, {"folderPath", "/"}}), nothing);
  EXPECT_EQ(error_of("get_folder_contents",
                     {{"sourceId", local}, {"folderPath", root}, {"sortBy", "label"}}),
            "invalid args `sortBy` for command `get_folder_contents`: unknown variant `label`, "
            "expected one of `name`, `size`, `modified_at`, `color_label`");
}

TEST_P(BrowsingTest, AnActiveFilterListsOnlySubfoldersWithAMatchBelow) {
  const auto filtered = [&](const std::string& folder, const Json& filters) {
    return contents(folder, {{"filters", filters}});
  };
  // "docs" holds its PDF three levels down; no other folder holds one.
  const Json pdf{{"typeFilters", {"pdf"}}};
  // The match three levels down keeps "docs" in the list, while the files directly in the root are
  // filtered out.
  EXPECT_EQ(filtered(root, pdf),
            (Json{{"files", Json::array()}, {"subfolders", {"docs"}}, {"bundles", Json::array()}}));
  EXPECT_EQ(filtered(at("docs"), pdf)["subfolders"], (Json{"a"}));
  EXPECT_EQ(filtered(at("docs"), pdf)["files"], Json::array());
  EXPECT_EQ(relative(filtered(at("docs/a/b/c"), pdf)["files"]),
            (std::vector<std::string>{"docs/a/b/c/report.pdf"}));

  // A name query; and a label that only a file below "photos" carries.
  EXPECT_EQ(filtered(root, {{"searchText", "p2"}})["subfolders"], (Json{"photos"}));
  EXPECT_EQ(filtered(at("photos"), {{"searchText", "p2"}})["subfolders"], (Json{"2024"}));
  catalogue.exec(
      "INSERT INTO file_color_labels (file_id, color_label_id, created_at) SELECT id, 2, 0 FROM "
      "files WHERE path = ?1",
      at("photos/2024/deep/p2.jpg"));
  const Json labelled{{"colorLabelFilter", {{"kind", "any"}}}};
  EXPECT_EQ(filtered(root, labelled)["subfolders"], (Json{"photos"}));
  EXPECT_EQ(filtered(root, labelled)["files"], Json::array());
  // Every folder with a file below it, so not "empty".
  EXPECT_EQ(filtered(root, {{"colorLabelFilter", {{"kind", "none"}}}})["subfolders"].size(), 10u);

  // A dot folder that matches is still left out unless hidden items are shown.
  const Json inner{{"searchText", "inner"}};
  EXPECT_EQ(filtered(root, inner)["subfolders"], Json::array());
  EXPECT_EQ(contents(root, {{"filters", inner}, {"showHidden", true}})["subfolders"],
            (Json{".dotdir"}));

  // Sources and path prefixes alone are no active filter: the level is the unfiltered one.
  const Json unfiltered = contents(root);
  // The answer is the same even though the source filter names the cloud source and the folder
  // belongs to the local one.
  EXPECT_EQ(filtered(root, {{"sourceIds", {cloud}}, {"pathPrefixes", {at("photos")}}}), unfiltered);
  EXPECT_EQ(filtered(root, {{"typeFilters", Json::array()}, {"sourceIds", Json::array()}}),
            unfiltered);
  // The filter's own refusals.
  EXPECT_EQ(
      error_of("get_folder_contents",
               {{"sourceId", local}, {"folderPath", root}, {"filters", {{"searchText", "a AND"}}}}),
      "INVALID_QUERY:Incomplete query");
  // A null list of sources is refused, unlike an empty one. Searching backwards from position 0
  // tests only whether the message starts with this text, leaving its ending open.
  EXPECT_EQ(
      error_of("get_folder_contents",
               {{"sourceId", local}, {"folderPath", root}, {"filters", {{"sourceIds", nullptr}}}})
          .rfind("invalid args `filters` for command `get_folder_contents`: ", 0),
      0u);

  // A cloud folder whose PDF lies one level down, matched without regard to case.
  const Json cloud_top =
      call("get_folder_contents", {{"sourceId", cloud}, {"folderPath", "/"}, {"filters", pdf}});
  // Both index states agree here: the one file stored below "/docs" is no PDF, so the filter
  // leaves no second spelling to list.
  EXPECT_EQ(cloud_top["subfolders"], (Json{"Docs"}));
  EXPECT_EQ(cloud_top["cloudSubfolders"], (Json{{{"id", "/Docs"}, {"name", "Docs"}}}));
  EXPECT_EQ(call("get_folder_contents",
                 {{"sourceId", cloud}, {"folderPath", "/docs"}, {"filters", pdf}})["subfolders"],
            (Json{"Sub"}));
}

TEST_P(BrowsingTest, CloudFoldersIgnoreLetterCaseAndMapTheirRoot) {
  const auto level = [&](const std::string& folder) {
    return call("get_folder_contents", {{"sourceId", cloud}, {"folderPath", folder}});
  };
  const Json top = level("/");
  EXPECT_EQ(relative(top["files"]), (std::vector<std::string>{"/top.txt"}));
  // The prefix strategy also names subfolders after the paths of the files below them, and
  // "/docs/notes.txt" was stored with another case than its folder's row.
  if (GetParam() == Indexes::kBuilt) {
    // With the indexes the names come from the folder rows alone, so the path spelled "/docs" adds
    // no folder of its own.
    EXPECT_EQ(top["subfolders"], (Json{"Docs", "Photos"}));
    EXPECT_EQ(top["cloudSubfolders"],
              (Json{{{"id", "/Docs"}, {"name", "Docs"}}, {{"id", "/Photos"}, {"name", "Photos"}}}));
  } else {
    EXPECT_EQ(top["subfolders"], (Json{"Docs", "docs", "Photos"}));
  }
  // Whatever follows "/cloud-source/" is ignored and the root is listed; without the slash after
  // it, the name is an ordinary path.
  EXPECT_EQ(level("/cloud-source/anything"), top);
  EXPECT_EQ(level("/cloud-source/"), top);
  EXPECT_NE(level("/cloud-source"), top);

  const Json docs = level("/docs");
  // Files stored under either spelling are merged into one level and sorted by name, so notes.txt
  // comes before report.pdf.
  EXPECT_EQ(relative(docs["files"]),
            (std::vector<std::string>{"/docs/notes.txt", "/Docs/report.pdf"}));
  EXPECT_EQ(docs["subfolders"], (Json{"Sub"}));
  // The id is the folder path as it was asked for plus the name, so it reads "/docs/Sub" although
  // the row says "/Docs/Sub".
  EXPECT_EQ(docs["cloudSubfolders"], (Json{{{"id", "/docs/Sub"}, {"name", "Sub"}}}));
  // On a cloud source a backslash is taken for a slash, while on a local one it is part of the
  // name.
  EXPECT_EQ(level("\\Docs"), level("/Docs"));
}

// Runs each test once per index state, with the state in the test's name so that a failure shows
// which one broke.
INSTANTIATE_TEST_SUITE_P(Catalogue, BrowsingTest,
                         ::testing::Values(Indexes::kBuilt, Indexes::kDropped),
                         [](const auto& info) {
                           return info.param == Indexes::kBuilt ? "WithDeferredIndexes"
                                                                : "WithoutDeferredIndexes";
                         });

}  // namespace
}  // namespace kendrivel::commands
