// The head of a text file: limits, cut characters, text that is not UTF-8, and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "preview/text_file.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of its statement and the bytes
// are in the file before the path is returned.
std::string write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(TextFilePreview, ReadsUpToTheLimitAndReportsTheWholeSize) {
  testing::TempDir folder;
  const std::string text = write(folder / "a.txt", "caf\u00e9 au lait");  // é is 2 bytes
  const std::string bom = write(folder / "bom.txt", "\xEF\xBB\xBFhi");
  // The length is given because the bytes hold zeros: built from the bare literal, the string
  // would end after the h.
  const std::string utf16 = write(folder / "wide.txt", std::string("\xFF\xFEh\0i\0", 6));
  const std::string empty = write(folder / "empty.txt", "");
  struct Case {
    std::string path;
    std::optional<uint64_t> limit;
    std::string content;
    bool truncated;
    uint64_t size;
  };
  // The limit counts bytes of the file, not characters: 12 of the 13 bytes drop the final t, and 4
  // bytes keep caf and half of the é, which becomes U+FFFD. A limit equal to the size cuts
  // nothing, so 13 of 13 and 0 of 0 are not truncated. In the last case the bytes FF and FE each
  // become a three-byte U+FFFD, so 6 bytes read give 10 bytes of content while the size stays 6.
  const std::vector<Case> cases = {
      {text, std::nullopt, "caf\u00e9 au lait", false, 13},
      {text, 13, "caf\u00e9 au lait", false, 13},
      {text, 12, "caf\u00e9 au lai", true, 13},
      {text, 4, "caf\uFFFD", true, 13},  // the first byte of é alone
      {text, 0, "", true, 13},
      {empty, 0, "", false, 0},
      {bom, std::nullopt, "\uFEFFhi", false, 5},
      {utf16, std::nullopt, std::string("\uFFFD\uFFFDh\0i\0", 10), false, 6},
  };
  for (const Case& c : cases) {
    auto preview = read_text_file_preview(c.path, c.limit);
    ASSERT_TRUE(preview) << c.path << ": " << preview.error().message();
    EXPECT_EQ(preview->content, c.content) << c.path << " limit " << c.limit.value_or(0);
    EXPECT_EQ(preview->truncated, c.truncated) << c.path;
    EXPECT_EQ(preview->total_size, c.size) << c.path;
  }
}

TEST(TextFilePreview, ADeviceWithoutSizeIsReadOnlyUpToTheLimit) {
  auto preview = read_text_file_preview("/dev/zero", 10);
  ASSERT_TRUE(preview) << preview.error().message();
  // The device reports size 0 yet never stops giving bytes, so the limit has to end the read, not
  // the reported size.
  EXPECT_EQ(preview->content, std::string(10, '\0'));
  EXPECT_EQ(preview->total_size, 0u);
}

TEST(TextFilePreview, FailsForMissingPathsAndFolders) {
  testing::TempDir folder;
  auto missing = read_text_file_preview((folder / "none").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "File not found");
  auto directory = read_text_file_preview(folder.path().string(), std::nullopt);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "Cannot read file: Is a directory");
}

}  // namespace
}  // namespace kendrivel::preview
