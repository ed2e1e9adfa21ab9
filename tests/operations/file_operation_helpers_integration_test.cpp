/*
 * Checks the guards, effects and replies of folder deletion: reading a source id from a virtual
 * path, refusing to touch source roots, removing a local folder with its catalogue rows, and
 * folding several outcomes into one reply. The local tests share a fixture that pairs real files
 * with catalogue rows and passes in a deleter that records its calls, which shows whether a
 * request got as far as the disk. Replies are compared as JSON text, so field order and wording
 * count as well.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "operations/deletes.h"
#include "operations/path_text.h"
#include "operations/source_roots.h"
#include "support/catalogue.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::DeleteFolderResult;
using testing::TestCatalogue;
using testing::write_file;

TEST(CloudSourceRootId, ReadsOnlyAWholeSignedNumber) {
  struct Case {
    const char* path;
    std::optional<int64_t> expected;
  };
  // Either kind of slash, a closing slash and a sign are accepted. Anything left after the digits
  // voids the whole path, so 1a is not read as 1, and a number too large for 64 bits gives no id
  // instead of a wrapped one.
  const Case cases[] = {
      {"/cloud-source/12", 12},           {"/cloud-source/12/", 12},
      {"\\cloud-source\\-3", -3},         {"/cloud-source/+4", 4},
      {"/cloud-source/", std::nullopt},   {"/cloud-source/x", std::nullopt},
      {"/cloud-source/1a", std::nullopt}, {"/cloud-source/99999999999999999999", std::nullopt},
      {"/cloud-sources/1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(cloud_source_root_id(c.path), c.expected) << c.path;
}

class DeleteLocalFolder : public ::testing::Test {
 protected:
  DeleteLocalFolder() : root_(catalogue_.dir() / "Photos") {
    write_file(root_ / "trip/a.jpg", "a");
    write_file(root_ / "trip/b.jpg", "b");
    write_file(root_ / "keep.jpg", "k");
    source_ = catalogue_.add_local_source("Photos", root_.string());
    for (const char* name : {"trip/a.jpg", "trip/b.jpg", "keep.jpg"}) {
      catalogue_.add_file(source_, (root_ / name).string());
    }
    // The stored count is set by hand to match the three rows, so a later deletion has a true
    // figure to bring down.
    catalogue_.exec("UPDATE sources SET file_count = 3 WHERE id = ?1", source_);
  }

  DeleteFolderResult remove(const fs::path& folder) {
    // The path is recorded before the removal, so even a failed attempt shows in the list.
    // remove_all returns how many entries it removed, and zero is turned into a failure.
    return delete_local_folder(folder.string(), catalogue_.db(), [&](const std::string& path) {
      deleted_.push_back(path);
      return fs::remove_all(path) > 0 ? Status() : fail("nothing removed");
    });
  }

  // Must stay declared before root_, which is built from its directory: members are initialised in
  // declaration order.
  TestCatalogue catalogue_;
  fs::path root_;
  int64_t source_ = 0;
  std::vector<std::string> deleted_;
};

TEST_F(DeleteLocalFolder, RefusesSourceRootsAndWholeVolumesBeforeTheDeleter) {
  EXPECT_EQ(Json(remove(root_)).dump(),
            R"({"type":"source_root","sourceName":"Photos","message":"\"Photos\" is one of your )"
            R"(Sources. Kendrivel won't delete it — to stop using it, remove it under Sources."})");
  EXPECT_EQ(
      Json(remove("/")).dump(),
      R"({"type":"error","message":"That is a whole drive, not a folder Kendrivel can delete."})");
  EXPECT_EQ(Json(remove(root_ / "none")).dump(), R"({"type":"not_found"})");
  EXPECT_EQ(Json(remove(root_ / "keep.jpg")).dump(), R"({"type":"not_a_directory"})");
  // Covers all four requests above: a source root, a whole volume, a missing path and a plain file
  // are each turned away before the deleter runs.
  EXPECT_TRUE(deleted_.empty());
}

TEST_F(DeleteLocalFolder, DeletesTheFolderThenItsRows) {
  EXPECT_EQ(Json(remove(root_ / "trip")).dump(), R"({"type":"success"})");
  // The deleter is called once with the folder itself, not once for each file in it.
  EXPECT_EQ(deleted_, std::vector<std::string>{(root_ / "trip").string()});
  EXPECT_EQ(catalogue_.scalar("SELECT count(*) FROM files"), 1);
  // Two of the three files lay under trip, so both the rows and the stored count drop from 3 to 1.
  EXPECT_EQ(catalogue_.scalar("SELECT file_count FROM sources WHERE id = ?1", source_), 1);
  fs::create_directory(root_ / "empty");
  // The folder exists and is no source root, so the request reaches the deleter, whose own message
  // becomes the reply's.
  auto failed =
      delete_local_folder((root_ / "empty").string(), catalogue_.db(),
                          [](const std::string&) -> Status { return fail("trash full"); });
  EXPECT_EQ(Json(failed).dump(), R"({"type":"error","message":"trash full"})");
}

TEST(RefuseSourceRoot, FindsRemoteRootsByIdPathOrVirtualRoot) {
  TestCatalogue catalogue;
  const int64_t drive = catalogue.add_remote_source("cloud", "Drive", "acct");
  const std::string virtual_root = fmt::format("/cloud-source/{}/", drive);
  // The virtual path arrives as a local target, yet it is matched to the remote source. The verb
  // passed in is worked into the message.
  auto by_virtual =
      refuse_source_root(catalogue.db(), {SourceRootTarget::Local{virtual_root}}, "move");
  ASSERT_TRUE(by_virtual);
  EXPECT_EQ(by_virtual->message,
            "\"Drive\" is one of your Sources. Kendrivel won't move it — to stop using it, remove "
            "it under Sources.");
  // The id root is enough for a refusal, even beside a path that is not the top. An ordinary id
  // and path in the same source pass.
  EXPECT_TRUE(refuse_source_root(catalogue.db(), {SourceRootTarget::Remote{drive, "root", "/x"}},
                                 "rename"));
  EXPECT_FALSE(refuse_source_root(catalogue.db(),
                                  {SourceRootTarget::Remote{drive, "id-7", "/Docs"}}, "rename"));
  EXPECT_FALSE(refuse_source_root(catalogue.db(), {SourceRootTarget::Local{"/nowhere"}}, "delete"));
}

TEST(SummarizeFolderDeletes, CountsAndNamesDistinctFailures) {
  using R = DeleteFolderResult;
  auto error = [](const char* text) { return R{R::Error{text}}; };
  // One success among failures makes the result partial: only successes are counted as processed,
  // and each failure keeps its path.
  EXPECT_EQ(
      Json(summarize_folder_deletes({{"/a", R{R::Success{}}}, {"/b", R{R::NotFound{}}}})).dump(),
      R"({"type":"partial_success","filesProcessed":1,"failed":[{"path":"/b","error":)"
      R"("Folder not found"}],"newFileIds":[]})");
  // With no success the result is a plain error, and a text shared by all three is given once.
  EXPECT_EQ(
      Json(summarize_folder_deletes(
               {{"/a", R{R::NotFound{}}}, {"/b", R{R::NotFound{}}}, {"/c", R{R::NotFound{}}}}))
          .dump(),
      R"({"type":"error","message":"Folder not found"})");
  // Six failures carry five distinct texts, since e1 comes twice. The first three are named in
  // order of appearance and the other two, e4 and e5, are only counted.
  EXPECT_EQ(Json(summarize_folder_deletes({{"/1", error("e1")},
                                           {"/2", R{R::NotADirectory{}}},
                                           {"/3", error("e1")},
                                           {"/4", error("e3")},
                                           {"/5", error("e4")},
                                           {"/6", error("e5")}}))
                .dump(),
            R"({"type":"error","message":"e1; Not a folder; e3; and 2 more"})");
  EXPECT_EQ(Json(summarize_folder_deletes({{"/a", R{R::Success{}}}})).dump(),
            R"({"type":"success","filesProcessed":1,"newFileIds":[]})");
}

}  // namespace
}  // namespace kendrivel::operations
