// Indexed items made local files: plain files checked on disk, archive members copied into the
// private temporary folder, remote items without a remote source to download them from.
#include "sources/local_copies.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/archive_fixtures.h"
#include "support/catalogue.h"
#include "support/temp_dir.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;
using O = LocalFileOutcome;
using testing::read_file;
using testing::run_in;
using testing::write_file;

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The mask
// keeps the permission bits and drops the file type.
mode_t mode_of(const fs::path& path) {
  struct stat metadata {};
  EXPECT_EQ(lstat(path.c_str(), &metadata), 0) << path;
  return metadata.st_mode & 0777;
}

// The outcome as a line of text, so that a table of cases reads at a glance.
std::string describe(const Result<LocalFileOutcome>& outcome) {
  // A failure of the call itself is kept apart from the outcomes it can return, such as a missing
  // file, which arrive in a successful result.
  if (!outcome) return "failure: " + outcome.error().message();
  if (const auto* v = std::get_if<O::Ready>(&outcome->value)) return "ready: " + v->path;
  if (const auto* v = std::get_if<O::FileNotFound>(&outcome->value)) return "not found: " + v->path;
  if (const auto* v = std::get_if<O::ArchiveNotFound>(&outcome->value)) {
    return "archive not found: " + v->archive_path;
  }
  if (const auto* v = std::get_if<O::ExtractionFailed>(&outcome->value)) {
    return fmt::format("extraction failed: {}: {}", v->archive_path, v->error);
  }
  // The last alternative is fetched unchecked: std::get throws if the outcome holds something
  // else, so a new alternative needs its own branch above.
  return "download failed: " + std::get<O::DownloadFailed>(outcome->value).message;
}

// Each test starts with one local source holding pack.zip, whose two members share the name
// readme.txt but differ in folder and text. Only the archive has a row; members are asked for by
// the archive's id and their path inside it.
class LocalCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(folder.path());
    source_id = catalogue.add_local_source("Files", root.string());
    write_file(scratch.path() / "one" / "readme.txt", "first readme");
    write_file(scratch.path() / "two" / "readme.txt", "second readme");
    // Runs inside the scratch folder so that the member paths are relative, as in
    // "one/readme.txt".
    run_in(scratch.path(), fmt::format("zip -qr {} one two", (root / "pack.zip").string()));
    archive_id = catalogue.add_file(source_id, (root / "pack.zip").string());
  }

  std::string prepare(IndexedItem item) {
    return describe(prepare_local_file(catalogue.db(), registry, item));
  }
  fs::path copies() const { return runtime.path() / "com.kendrivel" / "kendrivel-extracted"; }

  // The runtime folder comes before the variable that points at it, and both before the rest, so
  // that copies made in a test land here and not in the user's own runtime folder.
  testing::TempDir runtime;
  testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
  testing::TestCatalogue catalogue;
  network::ConnectorRegistry registry;
  testing::TempDir folder;
  testing::TempDir scratch;
  fs::path root;
  int64_t source_id = 0;
  int64_t archive_id = 0;
};

TEST_F(LocalCopies, MembersAreCopiedPrivatelyAndNeverShareACopy) {
  // The fields are path, archive id, member path, remote id and source id. With both member fields
  // set the path plays no part, hence "ignored".
  auto first =
      prepare_local_file(catalogue.db(), registry, {"ignored", archive_id, "one/readme.txt", {}, {}});
  auto second =
      prepare_local_file(catalogue.db(), registry, {"ignored", archive_id, "two/readme.txt", {}, {}});
  ASSERT_TRUE(first && second);
  const fs::path one = std::get<O::Ready>(first->value).path;
  const fs::path two = std::get<O::Ready>(second->value).path;
  EXPECT_NE(one, two);
  EXPECT_EQ(one.filename(), "readme.txt");
  EXPECT_EQ(read_file(one), "first readme");
  EXPECT_EQ(read_file(two), "second readme");
  // Each copy sits in a folder of its own below copies(), as copies()/<folder>/readme.txt. That
  // lets both copies keep the member's name without one overwriting the other.
  EXPECT_EQ(one.parent_path().parent_path(), copies());
  EXPECT_EQ(mode_of(one), 0600u);
  EXPECT_EQ(mode_of(one.parent_path()), 0700u);
  EXPECT_EQ(mode_of(copies()), 0700u);
}

TEST_F(LocalCopies, ALinkPlantedForTheCopyFolderIsNotFollowed) {
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // Only the last step of the path is a link; its parent is a real folder.
  fs::create_directories(copies().parent_path());
  fs::create_directory_symlink(elsewhere, copies());
  const std::string outcome = prepare({"ignored", archive_id, "one/readme.txt", {}, {}});
  // The copy must fail rather than be written through the link. Only the start of the message is
  // compared, as the rest is the reason for the failure.
  EXPECT_TRUE(outcome.starts_with("extraction failed: " + (root / "pack.zip").string())) << outcome;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(LocalCopies, EveryBranchAndItsFailures) {
  write_file(root / "notes.txt", "n");
  fs::create_directories(root / "folder");
  // A row for a member, whose id is then given as if it were an archive's: the lookup finds no row
  // for it.
  const int64_t member =
      catalogue.add_file(source_id, (root / "pack.zip:one/readme.txt").string(), archive_id);
  // A row whose archive was never written to disk.
  const int64_t gone = catalogue.add_file(source_id, (root / "gone.zip").string());
  run_in(scratch.path(),
         fmt::format("zip -q -P secret {} one/readme.txt", (root / "locked.zip").string()));
  const int64_t locked = catalogue.add_file(source_id, (root / "locked.zip").string());
  // A row with a remote id in a local source: the lookup finds it, and the kind of the source then
  // refuses it.
  catalogue.add_file(source_id, (root / "synced.txt").string(), std::nullopt, "local-remote-id");
  const int64_t cloud = catalogue.add_remote_source("cloud", "Cloud", "account");
  catalogue.add_file(cloud, "/Docs/r.pdf", std::nullopt, "cloud-id");
  const std::string pack = (root / "pack.zip").string();

  // The cases follow the order of the choice: member, then remote item, then plain path. A remote
  // id alone is enough to leave the plain path, so "cloud-id" without a source fails as a
  // download. The id and the source must also belong together: "cloud-id" with the local source is
  // not found.
  const std::vector<std::pair<IndexedItem, std::string>> cases{
      {{(root / "notes.txt").string(), {}, {}, {}, {}}, "ready: " + (root / "notes.txt").string()},
      {{(root / "folder").string(), {}, {}, {}, {}}, "ready: " + (root / "folder").string()},
      {{(root / "missing.txt").string(), {}, {}, {}, {}},
       "not found: " + (root / "missing.txt").string()},
      // Half a member is no member: the path decides.
      {{(root / "notes.txt").string(), archive_id, {}, {}, {}},
       "ready: " + (root / "notes.txt").string()},
      {{"/x", member, "a", {}, {}}, "failure: Failed to find archive: Query returned no rows"},
      {{"/x", gone, "a.txt", {}, {}}, "archive not found: " + (root / "gone.zip").string()},
      {{"/x", locked, "one/readme.txt", {}, {}},
       fmt::format("extraction failed: {}: Archive is password protected",
                   (root / "locked.zip").string())},
      {{"/x", archive_id, "no/such.txt", {}, {}},
       fmt::format("extraction failed: {}: Archive is corrupted: File not found in archive: "
                   "specified file not found in archive",
                   pack)},
      {{"/Docs/r.pdf", {}, {}, "unknown-id", cloud}, "download failed: Remote file source not found"},
      {{"/Docs/r.pdf", {}, {}, "cloud-id", {}}, "download failed: Remote file source not found"},
      {{"/Docs/r.pdf", {}, {}, "cloud-id", source_id}, "download failed: Remote file source not found"},
      {{"/x", {}, {}, "local-remote-id", source_id},
       "download failed: File source is not a remote source"},
  };
  for (const auto& [item, expected] : cases) {
    EXPECT_EQ(prepare(item), expected) << item.path;
  }
  // A cloud file is downloaded from its account; this one has no credentials to do it with.
  const std::string download = prepare({"/Docs/r.pdf", {}, {}, "cloud-id", cloud});
  // The failure must come from the download, not from the lookup, whose message contains "source
  // not found".
  EXPECT_TRUE(download.starts_with("download failed: ")) << download;
  EXPECT_EQ(download.find("source not found"), std::string::npos) << download;
  // The member branch wins over a remote id.
  EXPECT_TRUE(prepare({"/x", archive_id, "one/readme.txt", "cloud-id", cloud}).starts_with("ready: "));
}

}  // namespace
}  // namespace kendrivel::sources
