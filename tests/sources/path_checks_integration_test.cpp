/*
 * Checks how a folder path is judged before it can become a source. The fixture builds a real
 * folder tree with a symbolic link and pairs it with a test catalogue, so each verdict depends on
 * both the disk and the stored sources. Results are compared as JSON, the form callers receive.
 * The last two tests need neither disk nor catalogue: they cover the root test on plain strings
 * and the JSON shape of the outcomes.
 */
#include "sources/path_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "persistence/sources.h"
#include "support/catalogue.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;
using testing::TestCatalogue;

class PathChecksTest : public ::testing::Test {
 protected:
  PathChecksTest() : root(fs::canonical(files.path()).string()) {
    // photos2 shares its first letters with photos but is a sibling, so an overlap test by bare
    // string prefix, without a "/" boundary, would wrongly match it.
    for (const char* dir : {"data/photos/2024", "data/photos2", "other"}) {
      fs::create_directories(fs::path(root) / dir);
    }
    testing::write_file(fs::path(root) / "data/notes.txt", "x");
    fs::create_directory_symlink(fs::path(root) / "data/photos", fs::path(root) / "pics");
  }

  std::string at(std::string_view relative) const { return fmt::format("{}/{}", root, relative); }

  // The outcome as the commands write it.
  Json check(std::string_view path) const {
    // A bad path still comes back as a value of type "error"; only a failure of the check itself
    // lands here, giving a test failure and null JSON.
    auto result = check_source_path(catalogue.db(), path);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? Json(*result) : Json();
  }

  TestCatalogue catalogue;
  testing::TempDir files;
  // Declared after files because members are initialised in declaration order and the constructor
  // reads files.path() for it.
  std::string root;
};

TEST_F(PathChecksTest, EachOutcomeOfTheChecks) {
  const int64_t photos = catalogue.add_local_source("Photos", at("data/photos"));
  catalogue.add_local_source("Other", at("other"));

  struct Case {
    std::string path;
    std::string type;
    // Set only for pathOverlap rows, the only ones that dereference it.
    std::optional<int64_t> overlapping = std::nullopt;
    // True when the new path contains the existing source: data holds data/photos, so "parent";
    // data/photos/2024 lies inside it, so "child".
    bool parent = false;
  };
  const std::vector<Case> cases = {
      {at("data/photos2"), "valid"},
      {at("data/photos"), "alreadyExists"},
      {at("data/photos/"), "alreadyExists"},            // trailing "/"
      {at("pics"), "alreadyExists"},                    // a link to the folder
      {at("data/photos2/../photos"), "alreadyExists"},  // ".." step
      {at("data/photos/2024"), "pathOverlap", photos, false},
      {at("pics/2024"), "pathOverlap", photos, false},
      {at("data"), "pathOverlap", photos, true},
      {at("data/notes.txt"), "notADirectory"},
      {"/", "systemRootBlocked"},
      {"//", "systemRootBlocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Json result = check(c.path);
    EXPECT_EQ(result["type"], c.type);
    if (c.type == "pathOverlap") {
      EXPECT_EQ(result["existing_source"]["id"], *c.overlapping);
      EXPECT_EQ(result["overlap_type"], c.parent ? "parent" : "child");
      // The reply repeats the path as typed, not resolved: pics/2024 stays pics/2024 although it
      // overlaps through the link.
      EXPECT_EQ(result["new_path"], c.path);
    } else if (c.type != "valid") {
      EXPECT_EQ(result["path"], c.path);
    }
  }
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources"), 2);  // checking never writes
}

TEST_F(PathChecksTest, MissingRelativeAndOverlongPathsAreErrors) {
  const std::string missing = at("nowhere");
  EXPECT_EQ(Json(check(missing)),
            (Json{{"type", "error"}, {"message", "Path does not exist: " + missing}}));
  // An empty path counts as the root for is_system_drive_root, yet here it is reported as missing.
  EXPECT_EQ(check("")["message"], "Path does not exist: ");
  const std::string overlong = "/" + std::string(5000, 'a');
  // A 5000-character name exceeds the Linux limits, so the lookup fails differently from a plain
  // absence but must give the same message.
  EXPECT_EQ(check(overlong)["message"], "Path does not exist: " + overlong);

  // The working directory belongs to the whole process, so it is put back straight after the call.
  // Moving to root makes "data" exist, leaving its being relative as the only reason to refuse it.
  const fs::path previous = fs::current_path();
  fs::current_path(root);
  const Json relative = check("data");
  fs::current_path(previous);
  EXPECT_EQ(relative["type"], "error");
  EXPECT_EQ(relative["message"], "Path is not absolute: data");
}

TEST_F(PathChecksTest, SettingAllowsTheRootAndDisconnectedSourcesDoNotOverlap) {
  const int64_t photos = catalogue.add_local_source("Photos", at("data/photos"));
  catalogue.exec("UPDATE sources SET sync_status = 'disconnected' WHERE id = ?1", photos);
  EXPECT_EQ(check(at("data"))["type"], "valid");
  EXPECT_EQ(check(at("data/photos"))["type"], "alreadyExists");  // text match ignores status

  // The link's own text is not "/", so blocking it shows that the resolved target is tested.
  fs::create_directory_symlink("/", fs::path(root) / "rootlink");
  EXPECT_EQ(check(at("rootlink"))["type"], "systemRootBlocked");

  catalogue.exec("INSERT INTO settings (key, value) VALUES ('allow_system_drive_sources', 'true')");
  // A NULL status must still count for overlap; in SQL, a bare comparison with 'disconnected'
  // yields NULL and would drop the row.
  catalogue.exec("UPDATE sources SET sync_status = NULL WHERE id = ?1", photos);
  const Json at_root = check("/");
  EXPECT_EQ(at_root["type"], "pathOverlap");  // past the root check, on to overlap
  EXPECT_EQ(at_root["overlap_type"], "parent");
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
  using R = SourceCheckResult;
  const Json overlap = R{R::PathOverlap{"/data/photos/x", existing, "child"}};
  // Comparing dumped text also pins the key order, which comparing parsed objects might not.
  EXPECT_EQ(overlap.dump(), Json({{"type", "pathOverlap"},
                                  {"new_path", "/data/photos/x"},
                                  {"existing_source", existing},
                                  {"overlap_type", "child"}})
                                .dump());
  EXPECT_EQ(Json(R{R::Valid{}}).dump(), R"({"type":"valid"})");
  EXPECT_EQ(Json(R{R::NotADirectory{"/f"}}).dump(), R"({"type":"notADirectory","path":"/f"})");
  EXPECT_EQ(Json(R{R::Success{existing}})["source"]["id"], 4);
}

}  // namespace
}  // namespace kendrivel::sources
