/*
 * Checks how a path is matched to a stored source: by containment or exactly, by overlap with
 * local sources, and by whether a remote folder is a source's root. The fixture builds a real
 * folder tree with a symbolic link and pairs it with a test catalogue, because answers depend both
 * on the text of the path and on its canonical form on disk. Each test first adds sources in an
 * order that matters, then asks for matches and compares ids.
 */
#include "persistence/source_resolution.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "persistence/sources.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

namespace fs = std::filesystem;
using testing::TestCatalogue;

// The folders "data2" and "photos-old" begin with the text of "data" and "photos", so a match by
// bare prefix would wrongly take them in.
class SourceResolutionTest : public ::testing::Test {
 protected:
  // Canonical from the start, so a link in the temporary folder's own path cannot make the text
  // and canonical forms differ.
  SourceResolutionTest() : root(fs::canonical(files.path()).string()) {
    for (const char* dir : {"data/sub/deep", "data2", "photos/2024", "photos-old"}) {
      fs::create_directories(fs::path(root) / dir);
    }
    fs::create_directory_symlink(fs::path(root) / "photos", fs::path(root) / "pics");
  }

  std::string at(std::string_view relative) const { return fmt::format("{}/{}", root, relative); }

  // Keeps only the id of the match, so a test can compare it directly with an id or with nullopt.
  std::optional<int64_t> within(std::string_view path) const {
    auto match = resolve_local_path(catalogue.db(), path, PathMatchMode::kWithin);
    return match ? std::optional(match->id) : std::nullopt;
  }

  TestCatalogue catalogue;
  testing::TempDir files;
  // Must stay declared after files, since its initialiser reads files.path() and members are
  // initialised in order of declaration.
  std::string root;
};

TEST_F(SourceResolutionTest, LowerIdWinsAndMatchesStopAtSlashBoundaries) {
  const int64_t data = catalogue.add_local_source("Data", at("data"));
  const int64_t sub = catalogue.add_local_source("Sub", at("data/sub"));
  catalogue.add_remote_source("cloud", "Drive", "acct");

  // The path lies in both sources; the deeper one, "Sub", loses to the one added first.
  EXPECT_EQ(within(at("data/sub/deep/file.txt")), data);
  EXPECT_EQ(within(at("data")), data);
  EXPECT_EQ(within(at("data/")), data);
  EXPECT_EQ(within(at("data2/x")), std::nullopt);
  EXPECT_EQ(within(at("DATA/x")), std::nullopt);
  EXPECT_EQ(within(at("data/missing/never.txt")), data);  // by text: nothing on disk

  auto exact = resolve_local_path(catalogue.db(), at("data/sub"), PathMatchMode::kExact);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, (SourceMatch{"Sub", "local", sub}));
  // The folder lies inside both sources but is the path of neither, so exact mode finds nothing.
  EXPECT_FALSE(resolve_local_path(catalogue.db(), at("data/sub/deep"), PathMatchMode::kExact));
  EXPECT_EQ(local_source_id_of(catalogue.db(), at("data/sub/x")), data);
}

TEST_F(SourceResolutionTest, SymlinksResolveAndBadPathsAnswerNothing) {
  const int64_t photos = catalogue.add_local_source("Photos", at("photos"));
  const int64_t pics_source = catalogue.add_local_source("Pics", at("pics/2024"));

  // The text equals the path of "Pics", yet "Photos" wins with its lower id through the canonical
  // form.
  EXPECT_EQ(within(at("pics/2024")), photos);  // canonical form lies inside photos
  EXPECT_EQ(within(at("photos/2024")), photos);
  // With "Photos" gone, a match below can only come from the link.
  catalogue.exec("DELETE FROM sources WHERE id = ?1", photos);
  // The file has to exist: a/b/c forms through a link can only be compared once the disk resolves
  // them, as the missing b.jpg shows.
  testing::write_file(at("photos/2024/a.jpg"), "jpeg");
  EXPECT_EQ(within(at("photos/2024/a.jpg")), pics_source);   // through the link, canonically
  EXPECT_EQ(within(at("photos/2024/b.jpg")), std::nullopt);  // missing: text alone

  // Empty, relative, climbing and overlong paths. The fourth begins with the text of "pics/2024/",
  // so a plain prefix match would answer "Pics" although the path leads to data2.
  for (const std::string& bad :
       {std::string(), std::string("photos/2024"), at("photos/2024/../../data2"),
        at("pics/2024/../../data2"), "/" + std::string(5000, 'a')}) {
    EXPECT_EQ(within(bad), std::nullopt) << bad.substr(0, 80);
  }
}

TEST_F(SourceResolutionTest, OverlapChildParentOrNone) {
  const int64_t photos = catalogue.add_local_source("Photos", at("photos"));
  struct Case {
    std::string candidate;
    std::optional<bool> is_parent;  // nullopt: no overlap
  };
  const Case cases[] = {
      {at("photos/2024"), false},
      {at("pics/2024"), false},  // a link into the source
      {root, true},
      {at("photos-old"), std::nullopt},
      {at("photos"), std::nullopt},
      {at("photos/"), std::nullopt},
      {at("pics"), std::nullopt},  // the same folder through a link
      {at("data"), std::nullopt},
      {at("photos/missing/deeper"), false},
      {at("data/../photos/2024"), false},
  };
  for (const Case& c : cases) {
    // Two layers: the outer one tells whether the lookup worked, the inner one whether an overlap
    // was found.
    auto overlap = find_overlapping_local_sources(catalogue.db(), c.candidate);
    ASSERT_TRUE(overlap) << overlap.error().message();
    // Fatal on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(overlap->has_value(), c.is_parent.has_value()) << c.candidate;
    if (*overlap) {
      EXPECT_EQ((*overlap)->is_parent, *c.is_parent) << c.candidate;
      EXPECT_EQ((*overlap)->source.id, photos);
    }
  }

  // The same candidate overlapped in the table above; a disconnected source no longer counts.
  ASSERT_TRUE(set_sync_status(catalogue.db(), photos, SyncStatus::kDisconnected));
  EXPECT_FALSE(*find_overlapping_local_sources(catalogue.db(), at("photos/2024")));

  // Unlike resolve_local_path, which answers nothing for such paths, this lookup fails with an
  // error.
  for (const char* bad : {"", "relative/folder"}) {
    auto refused = find_overlapping_local_sources(catalogue.db(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().message().find("absolute"), std::string::npos);
  }
}

TEST_F(SourceResolutionTest, RemoteRootsByFolderIdOrPath) {
  const int64_t drive = catalogue.add_remote_source("cloud", "Drive", "acct");
  const int64_t nas = catalogue.add_remote_source("network", "NAS", "https://nas/");
  const int64_t local = catalogue.add_local_source("Local", at("data"));

  // "/Documents" is no root, so the folder id alone decides here, and the blanks around it do no
  // harm.
  auto by_id = remote_source_rooted_at(catalogue.db(), drive, std::string(" root "), "/Documents");
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->name, "Drive");
  EXPECT_EQ(by_id->type, "cloud");
  // Without a folder id the path decides; the source's own "/cloud-source/<id>" counts as its
  // root, also with a slash at the end.
  auto by_path = remote_source_rooted_at(catalogue.db(), nas, std::nullopt,
                                         fmt::format("/cloud-source/{}/", nas));
  ASSERT_TRUE(by_path);
  EXPECT_EQ(by_path->type, "network");
  EXPECT_TRUE(remote_source_rooted_at(catalogue.db(), nas, std::string("/"), "/x"));
  EXPECT_TRUE(remote_source_rooted_at(catalogue.db(), nas, std::nullopt, "/"));

  EXPECT_FALSE(remote_source_rooted_at(catalogue.db(), drive, std::string("abc"), "/Documents"));
  // The path names the root of the other source, so it is no root for this one.
  EXPECT_FALSE(remote_source_rooted_at(catalogue.db(), drive, std::nullopt,
                                       fmt::format("/cloud-source/{}", nas)));
  // Both the id and the path would pass for a remote source; a local one is refused all the same.
  EXPECT_FALSE(remote_source_rooted_at(catalogue.db(), local, std::string("root"), "/"));
  EXPECT_FALSE(remote_source_rooted_at(catalogue.db(), 999, std::string("root"), "/"));
}

}  // namespace
}  // namespace kendrivel::persistence
