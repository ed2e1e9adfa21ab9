// Renames, new folders and deletes in cloud sources through the end-to-end bridge of the real
// executable, against the fake Graph and Dropbox services: each reply with its texts, the
// provider's tree after it, the catalogue as the interface lists it, and the events in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/cloud_app.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::CloudApp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Events = std::vector<RecordedEvent>;

// Tests seed the fake providers and the catalogue first and then call start, so the executable
// finds everything in place. After that they act only through commands and compare the replies
// with the provider's state and the catalogue.
class CloudEditsEndToEnd : public testing::CloudAppTest {
 protected:
  void start() { cloud_.start(KENDRIVEL_EXECUTABLE); }

  // The count event a command sends once its lock is released, awaited after the reply.
  // Waits for `announced` more count announcements than `seen_before`: one per changed source.
  void await_counts(size_t seen_before, size_t announced) {
    // The predicate recounts the whole event list each time, so events that arrived before the
    // wait began are included. Using at least, not exactly, tolerates extra announcements. On a
    // timeout the events are dumped.
    EXPECT_TRUE(cloud_.events().wait_until(
        [&](const Events& all) {
          size_t counts = 0;
          for (const auto& e : all) counts += e.name == "source-counts-changed";
          return counts >= seen_before + announced;
        },
        10s))
        << cloud_.events().dump();
  }
  // Take this count before sending the command. Taken afterwards, it could already include the
  // events await_counts is meant to wait for.
  size_t counts_seen() const {
    size_t counts = 0;
    for (const auto& e : cloud_.events().sink().events())
      counts += e.name == "source-counts-changed";
    return counts;
  }

  // Asks the running application rather than the database, so the answer is what the interface
  // would show.
  std::vector<std::string> subfolders(int64_t source, const std::string& path) {
    const Json contents =
        cloud_.result_of("get_folder_contents", {{"sourceId", source}, {"folderPath", path}});
    return contents["subfolders"].get<std::vector<std::string>>();
  }
};

TEST_F(CloudEditsEndToEnd, RenamesFilesAndFoldersAtTheProviderThenInTheCatalogue) {
  auto& graph = cloud_.graph();
  // The Graph fake hands out item ids that survive a rename, so the same id is used later to look
  // up the new name.
  const std::string docs = graph.add_folder("/", "Docs");
  const std::string notes = graph.add_file("/Docs", "notes.txt", "n");
  // This file exists only at the provider and has no catalogue row, so the conflict tested below
  // cannot be found from the catalogue alone.
  graph.add_file("/Docs", "taken.txt", "t");
  const std::string inner = graph.add_file("/Docs", "inner.md", "i");
  cloud_.dropbox().add_file("/Work/plan.txt", "p");
  const int64_t od = cloud_.onedrive_source();
  const int64_t db = cloud_.dropbox_source();
  const int64_t notes_row = cloud_.add_file(od, "/Docs/notes.txt", notes);
  cloud_.add_file(od, "/Docs/inner.md", inner);
  cloud_.add_folder(od, "/Docs");
  // A Dropbox row uses the path itself as its remote id, unlike the item ids on OneDrive.
  const int64_t plan_row = cloud_.add_file(db, "/Work/plan.txt", "/Work/plan.txt");
  start();

  Json reply = cloud_.result_of("rename_file", {{"fileId", notes_row}, {"newName", "Plan.MD"}});
  EXPECT_EQ(reply, Json::parse(R"({"type":"success","newPath":"/Docs/Plan.MD"})"));
  EXPECT_EQ(graph.item(notes)->name, "Plan.MD");

  reply = cloud_.result_of("rename_file", {{"fileId", plan_row}, {"newName", "done.txt"}});
  EXPECT_EQ(reply, Json::parse(R"({"type":"success","newPath":"/Work/done.txt"})"));
  // Dropbox entries are looked up by path, so a rename has to be checked at both the new path and
  // the old one.
  EXPECT_TRUE(cloud_.dropbox().entry_at("/Work/done.txt"));
  EXPECT_FALSE(cloud_.dropbox().entry_at("/Work/plan.txt"));

  // A taken name is a conflict, as on every kind of source, and nothing changes on either side.
  reply = cloud_.result_of("rename_file", {{"fileId", notes_row}, {"newName", "taken.txt"}});
  EXPECT_EQ(reply, Json::parse(R"({"type":"conflict","existingPath":"/Docs/taken.txt"})"));
  EXPECT_EQ(graph.item(notes)->name, "Plan.MD");

  // A change of letter case only is no clash with the item itself.
  reply = cloud_.result_of("rename_file", {{"fileId", notes_row}, {"newName", "plan.md"}});
  EXPECT_EQ(reply, Json::parse(R"({"type":"success","newPath":"/Docs/plan.md"})"));
  EXPECT_EQ(graph.item(notes)->name, "plan.md");

  reply = cloud_.result_of(
      "rename_folder",
      {{"folderPath", "/Docs"}, {"newName", "Papers"}, {"cloudFolderId", docs}, {"sourceId", od}});
  EXPECT_EQ(reply, Json::parse(R"({"type":"success","newPath":"/Papers"})"));
  EXPECT_EQ(graph.item(docs)->name, "Papers");
  // Renaming the folder must also rewrite the paths of the rows below it, including the file
  // renamed earlier: /Docs/plan.md becomes /Papers/plan.md.
  EXPECT_THAT(cloud_.listed_paths(od), ElementsAre("/Papers/inner.md", "/Papers/plan.md"));
  EXPECT_THAT(subfolders(od, "/"), ElementsAre("Papers"));
  EXPECT_THAT(cloud_.listed_paths(db), ElementsAre("/Work/done.txt"));

  // The account's root is refused before the provider is asked.
  const size_t requests = graph.requests().size();
  reply = cloud_.result_of(
      "rename_folder",
      {{"folderPath", "/"}, {"newName", "x"}, {"cloudFolderId", "root"}, {"sourceId", od}});
  EXPECT_EQ(reply["type"], "source_root");
  // An unchanged request count proves that the refusal was made locally.
  EXPECT_EQ(graph.requests().size(), requests);

  // An unknown source is a command error, not a typed result, so this goes through invoke and
  // reads the error field.
  const Json missing = cloud_.app().invoke(
      "rename_folder",
      {{"folderPath", "/A"}, {"newName", "B"}, {"cloudFolderId", "x"}, {"sourceId", 999}});
  EXPECT_EQ(missing["error"], "Source not found");
}

TEST_F(CloudEditsEndToEnd, CreatesFoldersAndRecordsThem) {
  auto& graph = cloud_.graph();
  const std::string docs = graph.add_folder("/", "Docs");
  const int64_t od = cloud_.onedrive_source();
  const int64_t db = cloud_.dropbox_source();
  start();

  // (parent reference and path as the interface sends them, path the reply gives) on OneDrive:
  // the root, a drive path, an item id.
  const struct {
    std::string parent;
    std::string parent_path;
    std::string name;
    std::string path;
  } onedrive_cases[] = {{"/", "/", "Top", "/Top"},
                        {"/Docs", "/Docs", "Sub", "/Docs/Sub"},
                        {docs, "/Docs", "ById", "/Docs/ById"}};
  // The same parent can be given as a path or as an item id. The reply's path is built from
  // parentPath in each case, so the /Docs and id forms both land below /Docs.
  for (const auto& c : onedrive_cases) {
    const Json reply = cloud_.result_of("create_cloud_folder", {{"sourceId", od},
                                                                {"parentFolderId", c.parent},
                                                                {"parentPath", c.parent_path},
                                                                {"folderName", c.name}});
    ASSERT_EQ(reply["type"], "success") << c.parent << " " << reply.dump();
    EXPECT_EQ(reply["path"], c.path);
    // The returned folderId is looked up at the provider, which shows that it is a real item id
    // and not an echo of the request.
    const auto made = graph.item(reply["folderId"]);
    ASSERT_TRUE(made) << reply.dump();
    EXPECT_TRUE(made->folder);
    EXPECT_EQ(made->name, c.name);
  }
  EXPECT_EQ(graph.item_at("/Docs/ById")->name, "ById") << "an item id parent is the item itself";

  // For Dropbox the root is an empty parent id, while the path beside it is still a slash.
  Json reply = cloud_.result_of(
      "create_cloud_folder",
      {{"sourceId", db}, {"parentFolderId", ""}, {"parentPath", "/"}, {"folderName", "New"}});
  ASSERT_EQ(reply["type"], "success") << reply.dump();
  EXPECT_EQ(reply["path"], "/New");
  EXPECT_TRUE(cloud_.dropbox().entry_at("/New")->folder);
  EXPECT_THAT(subfolders(db, "/"), ElementsAre("New"));
  // Docs was seeded at the provider only, so it is absent here. Creating a child records that
  // child and not its parent.
  EXPECT_THAT(subfolders(od, "/"), ElementsAre("Top"));
  EXPECT_THAT(subfolders(od, "/Docs"), ElementsAre("ById", "Sub"));

  // Taken names on both providers answer already_exists and announce nothing. (The catalogue's
  // own background work may announce itself meanwhile: only the files' changes count.)
  auto files_changes = [&] {
    const auto& events = cloud_.events().sink().events();
    return std::count_if(events.begin(), events.end(),
                         [](const auto& e) { return e.name == "cloud-files-changed"; });
  };
  const auto before_taken = files_changes();
  // The root is written as a slash for OneDrive and as an empty string for Dropbox. Docs has no
  // folder row of its own, so its clash has to come from the provider.
  for (const auto& [source, parent] :
       {std::pair{od, std::string("/")}, std::pair{db, std::string("")}}) {
    const std::string name = source == od ? "Docs" : "New";
    reply = cloud_.result_of("create_cloud_folder", {{"sourceId", source},
                                                     {"parentFolderId", parent},
                                                     {"parentPath", "/"},
                                                     {"folderName", name}});
    EXPECT_EQ(reply, Json::parse(R"({"type":"already_exists"})")) << source;
  }
  // The absence of an event cannot be awaited, so the test allows a short time for a stray one to
  // arrive before counting again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(files_changes(), before_taken) << cloud_.events().dump();

  std::vector<Json> changed;
  for (const auto& e : cloud_.events().sink().events()) {
    if (e.name == "cloud-files-changed") changed.push_back(e.payload["account_id"]);
  }
  // Three folders on OneDrive and one on Dropbox make four announcements. The Dropbox folder was
  // created last, so its account comes last.
  EXPECT_EQ(changed.size(), 4u);
  EXPECT_EQ(changed.back(), CloudApp::kDropboxAccount);

  const Json local = cloud_.app().invoke(
      "create_cloud_folder",
      {{"sourceId", 999}, {"parentFolderId", "/"}, {"parentPath", "/"}, {"folderName", "x"}});
  EXPECT_EQ(local["error"], "Cloud source not found");
}

TEST_F(CloudEditsEndToEnd, DeletesFilesByAccountGroupAndAFailedGroupKeepsItsRows) {
  auto& graph = cloud_.graph();
  const int64_t od = cloud_.onedrive_source();
  const int64_t db = cloud_.dropbox_source();
  const std::string a = graph.add_file("/", "a.txt", "a");
  const std::string c = graph.add_file("/", "c.txt", "c");
  cloud_.dropbox().add_file("/x.txt", "x");
  cloud_.dropbox().add_file("/y.txt", "y");
  const int64_t a_row = cloud_.add_file(od, "/a.txt", a);
  // b went at the provider after the last sync.
  const int64_t b_row = cloud_.add_file(od, "/b.txt", "F00DCAFE12345678!999");
  const int64_t c_row = cloud_.add_file(od, "/c.txt", c);
  const int64_t x_row = cloud_.add_file(db, "/x.txt", "/x.txt");
  const int64_t y_row = cloud_.add_file(db, "/y.txt", "/y.txt");
  start();

  const size_t counts_before = counts_seen();
  // Remembers where the delete's events begin, so that the trail built below ignores what start-up
  // had already sent.
  const size_t first = cloud_.events().sink().events().size();
  const Json reply =
      cloud_.result_of("delete_files", {{"fileIds", {a_row, b_row, c_row, x_row, y_row}}});
  // The files belong to two sources, so two count events are due. Without this wait the trail
  // could be read before the last of them arrived.
  await_counts(counts_before, 2);

  // Each file on its own: the one gone at the provider is named, the others go with their rows.
  ASSERT_EQ(reply["type"], "partial_success") << reply.dump();
  // Five files were requested and b failed, which leaves four. One failure does not undo or block
  // the other deletes in its account.
  EXPECT_EQ(reply["filesProcessed"], 4);
  ASSERT_EQ(reply["failed"].size(), 1u);
  EXPECT_EQ(reply["failed"][0]["path"], "/b.txt");
  EXPECT_THAT(reply["failed"][0]["error"].get<std::string>(),
              HasSubstr("Failed to delete cloud file: API error (404)"));
  EXPECT_FALSE(graph.item(a));
  EXPECT_FALSE(graph.item(c));
  EXPECT_FALSE(cloud_.dropbox().entry_at("/x.txt"));
  EXPECT_FALSE(cloud_.dropbox().entry_at("/y.txt"));
  // The row of the failed file stays in the catalogue, while the rows of deleted files are gone.
  EXPECT_THAT(cloud_.listed_paths(od), ElementsAre("/b.txt"));
  EXPECT_THAT(cloud_.listed_paths(db), ElementsAre());

  // The delete's own events only: start-up work, such as the deferred migrations, may announce
  // itself meanwhile.
  std::vector<std::string> trail;
  const Events all = cloud_.events().sink().events();
  for (size_t i = first; i < all.size(); ++i) {
    const auto& e = all[i];
    if (e.name == "file-operation-progress") {
      // The first progress event names no file and gives a bare in_progress; later ones append the
      // name, as in in_progress:a.txt.
      const Json& file = e.payload["currentFile"];
      trail.push_back(e.payload["status"].get<std::string>() +
                      (file.is_string() ? ":" + file.get<std::string>() : ""));
    } else if (e.name == "cloud-files-changed" || e.name == "source-counts-changed") {
      trail.push_back(e.name);
    }
  }
  // The order is part of the contract: progress per file, then one change event for each account,
  // then completed, and the count events last.
  EXPECT_THAT(trail, ElementsAre("in_progress", "in_progress:a.txt", "in_progress:b.txt",
                                 "in_progress:c.txt", "in_progress:x.txt", "in_progress:y.txt",
                                 "cloud-files-changed", "cloud-files-changed", "completed",
                                 "source-counts-changed", "source-counts-changed"))
      << cloud_.events().dump();
}

TEST_F(CloudEditsEndToEnd, DeletesFoldersAtTheProviderFirstAndOnlyTheirOwnRows) {
  auto& dropbox = cloud_.dropbox();
  const int64_t db = cloud_.dropbox_source();
  dropbox.add_file("/Photos/a.jpg", "a");
  dropbox.add_file("/Photos/deep/b.jpg", "b");
  // This folder and Photos.zip begin with the same text as /Photos without lying inside it, so
  // matching rows by a bare text prefix would remove too much.
  dropbox.add_file("/Photos 2019/c.jpg", "c");
  dropbox.add_file("/Photos.zip", "z");
  dropbox.add_folder("/100%_done");
  // In an SQL LIKE pattern the percent sign and underscore are wildcards, so /100%_done used
  // unescaped would also match /100a_done. The last two files exist only as catalogue rows, and
  // the e.txt row must survive.
  for (const char* path : {"/Photos/a.jpg", "/Photos/deep/b.jpg", "/Photos 2019/c.jpg",
                           "/Photos.zip", "/100%_done/d.txt", "/100a_done/e.txt"}) {
    cloud_.add_file(db, path, path);
  }
  for (const char* path : {"/Photos", "/Photos/deep", "/Photos 2019", "/100%_done", "/100a_done"}) {
    cloud_.add_folder(db, path);
  }
  start();

  // The list mixes objects with a two-element array, and both forms are accepted. It also includes
  // a folder the provider does not have and the account's root.
  const Json reply = cloud_.result_of(
      "delete_cloud_folders",
      {{"sourceId", db}, {"folders", Json::parse(R"([{"folderId":"/Photos","folderPath":"/Photos"},
                                   ["/Gone","/Gone"],
                                   {"folderId":"/100%_done","folderPath":"/100%_done"},
                                   {"folderId":"root","folderPath":"/"}])")}});
  ASSERT_EQ(reply["type"], "partial_success") << reply.dump();
  // Photos and 100%_done are deleted. The missing folder and the root are each reported as
  // failures without stopping the rest.
  EXPECT_EQ(reply["filesProcessed"], 2);
  ASSERT_EQ(reply["failed"].size(), 2u);
  EXPECT_EQ(reply["failed"][0], Json::parse(R"({"path":"/Gone","error":"Folder not found"})"));
  EXPECT_EQ(reply["failed"][1]["path"], "/");
  EXPECT_THAT(reply["failed"][1]["error"].get<std::string>(),
              HasSubstr("\"Dropbox\" is one of your Sources. Kendrivel won't delete it"));

  EXPECT_FALSE(dropbox.entry_at("/Photos"));
  EXPECT_TRUE(dropbox.entry_at("/Photos 2019/c.jpg"));
  // Three rows are gone: both files below /Photos, including the one in the nested folder, and
  // d.txt below /100%_done.
  EXPECT_THAT(cloud_.listed_paths(db),
              ElementsAre("/100a_done/e.txt", "/Photos 2019/c.jpg", "/Photos.zip"));
  EXPECT_THAT(subfolders(db, "/"), ElementsAre("100a_done", "Photos 2019"));

  // One folder, missing at the provider: not_found.
  const Json one =
      cloud_.result_of("delete_cloud_folder",
                       {{"sourceId", db}, {"folderId", "/Photos"}, {"folderPath", "/Photos"}});
  EXPECT_EQ(one, Json::parse(R"({"type":"not_found"})"));
  // An empty list succeeds even with an unknown source id, whereas the single delete below reports
  // that same id as an error.
  const Json empty =
      cloud_.result_of("delete_cloud_folders", {{"sourceId", 999}, {"folders", Json::array()}});
  EXPECT_EQ(empty["type"], "success");
  const Json wrong = cloud_.app().invoke(
      "delete_cloud_folder", {{"sourceId", 999}, {"folderId", "/a"}, {"folderPath", "/a"}});
  EXPECT_EQ(wrong["error"], "Cloud source not found");
}

}  // namespace
}  // namespace kendrivel
