#include "runtime/shutdown.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "indexer/archive_extract.h"
#include "platform/private_temp.h"
#include "support/temp_dir.h"

namespace kendrivel::runtime {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A lock of its own on the claim's file beside the folder stands for another running Kendrivel:
// locks of separate opens of one file are as separate as two processes' locks.
class OtherKendrivel {
 public:
  explicit OtherKendrivel(const fs::path& temp)
      : fd_(::open((temp.string() + ".in-use").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(::flock(fd_, LOCK_SH), 0);
  }
  ~OtherKendrivel() { end(); }
  void end() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(Shutdown, TheEndRemovesTheTemporaryCopiesOnceNoOtherKendrivelUsesThem) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto temp = platform::private_temp_dir();
  ASSERT_TRUE(temp) << temp.error().message();
  testing::write_file(*temp / "webdav-1-2-left-by-a-crash.txt", "old");
  // Another Kendrivel runs: nothing of the folder is this start's to remove.
  auto other = std::make_unique<OtherKendrivel>(*temp);
  auto claimed = platform::claim_private_temp();
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_FALSE(*claimed);
  EXPECT_TRUE(fs::exists(*temp / "webdav-1-2-left-by-a-crash.txt"));

  testing::write_file(*temp / indexer::kExtractionFolderName / "1f" / "a.txt", "a member");
  testing::write_file(*temp / "previews" / "preview_0123456789abcdef.md", "a preview");
  on_main_window_destroyed();
  EXPECT_TRUE(fs::exists(*temp / "previews" / "preview_0123456789abcdef.md"));

  // The other one has ended: this end removes everything, and no copy can be made after it.
  other.reset();
  TempDir outside;
  testing::write_file(outside.path() / "kept.txt", "not a copy");
  fs::create_directory_symlink(outside.path(), *temp / "a-link");
  on_main_window_destroyed();
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(*temp)) left.insert(entry.path().filename());
  EXPECT_EQ(left, std::set<std::string>{});
  EXPECT_TRUE(fs::exists(outside.path() / "kept.txt"));
  EXPECT_FALSE(platform::private_temp_dir());
}

TEST(Shutdown, AStartAloneRemovesWhatEndedProcessesLeft) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto temp = platform::private_temp_dir();
  ASSERT_TRUE(temp) << temp.error().message();
  testing::write_file(*temp / "kendrivel_cloud_abc123_report.pdf", "old");
  testing::write_file(*temp / "previews" / "preview_0123456789abcdef.md", "old");
  auto claimed = platform::claim_private_temp();
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_TRUE(*claimed);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(*temp)) left.insert(entry.path().filename());
  EXPECT_EQ(left, std::set<std::string>{});
  // Claimed once: a second call only answers.
  EXPECT_FALSE(*platform::claim_private_temp());
}

}  // namespace
}  // namespace kendrivel::runtime
