// A copy of local bytes made for an operation the user cancelled stops at its next piece and
// leaves nothing under the target's name, nor its staging folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "util/cancellation.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;

TEST(CancelledCopy, StopsBeforeItsBytesMoveAndLeavesNothing) {
  testing::TempDir dir;
  testing::TempDir other_volume("/dev/shm");
  const fs::path source = dir.path() / "large.bin";
  testing::write_file(source, std::string(1 << 20, 'x'));
  CancellationToken operation;
  operation.cancel();
  const CancellationScope scope(operation);
  struct Case {
    const char* what;
    fs::path target;
    bool into_new_folder;
  };
  const Case cases[] = {
      {"into place, same volume", dir.path() / "copy.bin", false},
      {"into place, other volume", other_volume.path() / "copy.bin", false},
      {"into a new folder", dir.path() / "new.bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto copied = c.into_new_folder ? copy_file_into_new_folder(source, c.target)
                                    : copy_file_safely(source, c.target, Existing::kReplace);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code(), ErrorCode::kCancelled);
    EXPECT_FALSE(fs::exists(c.target));
    for (const auto& entry : fs::directory_iterator(c.target.parent_path())) {
      EXPECT_TRUE(entry.path() == source) << entry.path();
    }
  }
}

}  // namespace
}  // namespace kendrivel::platform
