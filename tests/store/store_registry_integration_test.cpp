// A catalogued file is found in its source's store: a local row by its path from the source's
// folder, so that a transfer reads and removes exactly that file; a row whose path lies outside
// its source's folder names nothing there, and removing "it" touches nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "persistence/files.h"
#include "store/registry.h"
#include "support/catalogue.h"
#include "support/temp_dir.h"

namespace kendrivel::store {
namespace {

namespace fs = std::filesystem;

TEST(StoreRegistryFiles, ALocalRowIsItsPathFromTheSourceFolderAndNeverOutsideIt) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "root";
  testing::write_file(root / "sub" / "a.txt", "inside");
  testing::write_file(root.parent_path() / "rootless.txt", "outside");
  testing::TestCatalogue catalogue;
  const int64_t source = catalogue.add_local_source("Root", root.string());
  const StoreRegistry stores(catalogue.db(), nullptr);

  const int64_t inside = catalogue.add_file(source, (root / "sub" / "a.txt").string());
  auto row = persistence::get_file_by_id(catalogue.db(), inside);
  ASSERT_TRUE(row) << row.error().message();
  auto found = stores.for_file(*row);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->ref.path, "/sub/a.txt");
  EXPECT_EQ(found->store->local_file(found->ref), root / "sub" / "a.txt");

  // Rows that a damaged catalogue could hold: a sibling sharing the folder's name as a prefix,
  // and a path that climbs out of it.
  for (const fs::path& outside :
       {root.parent_path() / "rootless.txt", root / ".." / "rootless.txt"}) {
    SCOPED_TRACE(outside.string());
    const int64_t id = catalogue.add_file(source, outside.string());
    auto stray = persistence::get_file_by_id(catalogue.db(), id);
    ASSERT_TRUE(stray) << stray.error().message();
    auto refused = stores.for_file(*stray);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ErrorCode::kNotFound);
  }
  EXPECT_EQ(testing::read_file(root.parent_path() / "rootless.txt"), "outside");
}

}  // namespace
}  // namespace kendrivel::store
