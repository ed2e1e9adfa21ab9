#include "sources/path_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "persistence/sources.h"
#include "support/catalogue.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;
using Kind = SourceCheckResult::Kind;
using testing::TestCatalogue;

class PathChecksTest : public ::testing::Test {
 protected:
  PathChecksTest() : root(fs::canonical(files.path()).string()) {
    for (const char* dir : {"data/photos/2024", "data/photos2", "other"}) {
      fs::create_directories(fs::path(root) / dir);
    }
    testing::write_file(fs::path(root) / "data/notes.txt", "x");
    fs::create_directory_symlink(fs::path(root) / "data/photos", fs::path(root) / "pics");
  }

  std::string at(std::string_view relative) const { return fmt::format("{}/{}", root, relative); }

  SourceCheckResult check(std::string_view path) const {
    auto result = check_source_path(catalogue.db(), path);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? *result : SourceCheckResult::error("check failed");
  }

  TestCatalogue catalogue;
  testing::TempDir files;
  std::string root;
};

TEST_F(PathChecksTest, EachOutcomeOfTheChecks) {
  const int64_t photos = catalogue.add_local_source("Photos", at("data/photos"));
  catalogue.add_local_source("Other", at("other"));

  struct Case {
    std::string path;
    Kind kind;
    std::optional<int64_t> overlapping = std::nullopt;
    bool parent = false;
  };
  const std::vector<Case> cases = {
      {at("data/photos2"), Kind::kValid},
      {at("data/photos"), Kind::kAlreadyExists},
      {at("data/photos/"), Kind::kAlreadyExists},            // trailing "/"
      {at("pics"), Kind::kAlreadyExists},                    // a link to the folder
      {at("data/photos2/../photos"), Kind::kAlreadyExists},  // ".." step
      {at("data/photos/2024"), Kind::kPathOverlap, photos, false},
      {at("pics/2024"), Kind::kPathOverlap, photos, false},
      {at("data"), Kind::kPathOverlap, photos, true},
      {at("data/notes.txt"), Kind::kNotADirectory},
      {"/", Kind::kSystemRootBlocked},
      {"//", Kind::kSystemRootBlocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SourceCheckResult result = check(c.path);
    EXPECT_EQ(result.kind, c.kind);
    if (c.kind == Kind::kPathOverlap) {
      ASSERT_TRUE(result.source);
      EXPECT_EQ(result.source->id, *c.overlapping);
      EXPECT_EQ(result.overlap_parent, c.parent);
    }
    if (c.kind != Kind::kValid) {
      EXPECT_EQ(result.path, c.path);
    }
  }
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources"), 2);  // checking never writes
}

TEST_F(PathChecksTest, MissingRelativeAndOverlongPathsAreErrors) {
  const std::string missing = at("nowhere");
  EXPECT_EQ(Json(check(missing)),
            (Json{{"type", "error"}, {"message", "Path does not exist: " + missing}}));
  EXPECT_EQ(check("").message, "Path does not exist: ");
  const std::string overlong = "/" + std::string(5000, 'a');
  EXPECT_EQ(check(overlong).message, "Path does not exist: " + overlong);

  const fs::path previous = fs::current_path();
  fs::current_path(root);
  const SourceCheckResult relative = check("data");
  fs::current_path(previous);
  EXPECT_EQ(relative.kind, Kind::kError);
  EXPECT_EQ(relative.message, "Path is not absolute: data");
}

TEST_F(PathChecksTest, SettingAllowsTheRootAndDisconnectedSourcesDoNotOverlap) {
  const int64_t photos = catalogue.add_local_source("Photos", at("data/photos"));
  catalogue.exec("UPDATE sources SET sync_status = 'disconnected' WHERE id = ?1", photos);
  EXPECT_EQ(check(at("data")).kind, Kind::kValid);
  EXPECT_EQ(check(at("data/photos")).kind, Kind::kAlreadyExists);  // text match ignores status

  fs::create_directory_symlink("/", fs::path(root) / "rootlink");
  EXPECT_EQ(check(at("rootlink")).kind, Kind::kSystemRootBlocked);

  catalogue.exec("INSERT INTO settings (key, value) VALUES ('allow_system_drive_sources', 'true')");
  catalogue.exec("UPDATE sources SET sync_status = NULL WHERE id = ?1", photos);
  const SourceCheckResult at_root = check("/");
  EXPECT_EQ(at_root.kind, Kind::kPathOverlap);  // past the root check, on to overlap
  EXPECT_TRUE(at_root.overlap_parent);
}

TEST(SystemDriveRoot, OnlyTheRootInAnySpelling) {
  for (const char* path : {"", "/", "///"}) EXPECT_TRUE(is_system_drive_root(path)) << path;
  for (const char* path : {"/home", "C:\\", "C:", "\\"}) {
    EXPECT_FALSE(is_system_drive_root(path)) << path;
  }
}

TEST(SourceCheckJson, TagFirstAndSnakeCaseOverlapKeys) {
  models::Source existing;
  existing.id = 4;
  existing.name = "Photos";
  existing.details = models::LocalDetails{"/data/photos", std::nullopt};
  const Json overlap = SourceCheckResult::overlap("/data/photos/x", existing, false);
  EXPECT_EQ(overlap.dump(), Json({{"type", "pathOverlap"},
                                  {"new_path", "/data/photos/x"},
                                  {"existing_source", existing},
                                  {"overlap_type", "child"}})
                                .dump());
  EXPECT_EQ(Json(SourceCheckResult::valid()).dump(), R"({"type":"valid"})");
  EXPECT_EQ(Json(SourceCheckResult::problem(Kind::kNotADirectory, "/f")).dump(),
            R"({"type":"notADirectory","path":"/f"})");
  EXPECT_EQ(Json(SourceCheckResult::success(existing))["source"]["id"], 4);
}

}  // namespace
}  // namespace kendrivel::sources
