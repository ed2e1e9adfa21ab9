/*
 * Compares the text file_entries_json writes for a list of entries with the dump of the same
 * entries as Json values, alone and inside a reply. Other tests pin the failure on bytes that are
 * not UTF-8, and how written text behaves when nested in ordinary values and read back.
 */
#include "models/file_entry.h"

#include <gtest/gtest.h>

#include "util/json_write.h"

namespace kendrivel::models {
namespace {

// The written text of a folder's entries is what the page parses in place of the values: it
// must be the text those values dump to, byte for byte, for every kind of name.
TEST(FileEntriesJson, WritesTheTextOfTheValuesForEveryKindOfEntry) {
  // An empty list, a plain entry and awkward ones: 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, and the texts mix escapes with UTF-8 sequences of two to four bytes.
  const std::vector<std::vector<FileEntry>> lists = {
      {},
      {{.id = 1,
        .source_id = 2,
        .name = "plain.txt",
        .extension = "txt",
        .path = "/d/plain.txt",
        .size = 0,
        .modified_at = -5}},
      {{.id = 9'007'199'254'740'993,
        .source_id = 3,
        .name = "quote\" back\\ tab\t nl\n cr\r ff\f bs\b nul\x01\x1f del\x7f",
        .path = "/d/e\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x81",
        .size = 1LL << 40,
        .modified_at = 1'700'000'000,
        .archive_id = 4,
        .archive_path = "inner/a.txt",
        .remote_id = "r!1",
        .mime_type = "text/plain",
        .is_bundle = true},
       {.id = 2, .name = "", .extension = "", .path = "/"}},
  };
  for (const auto& entries : lists) {
    auto written = file_entries_json(entries);
    // Must stop the test here, since the next lines dereference the result.
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(json_text(*written), Json(entries).dump()) << Json(entries).dump();
    // Written text must also come out unquoted and unescaped as a member of a larger object.
    const Json reply = {{"files", *written}, {"n", 1}};
    const Json values = {{"files", Json(entries)}, {"n", 1}};
    EXPECT_EQ(json_text(reply), values.dump());
  }
}

TEST(FileEntriesJson, TextThatIsNotUtf8FailsAsACommandReplyFails) {
  // The literal is split because "\xFFd" would be read as one hex escape. The bad byte is at index
  // 1 in the name but 2 in the path, so the expected message shows the name is reported.
  const std::vector<FileEntry> entries = {{.id = 1, .name = "ok", .path = "/ok"},
                                          {.id = 2, .name = "b\xFF" "d", .path = "/b\xFF" "d"}};
  auto written = file_entries_json(entries);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "invalid UTF-8 byte at index 1: 0xFF");
}

TEST(WrittenJson, IsReadBackIntoValuesAndLeavesOtherValuesAsTheyAre) {
  const Json plain = {{"a", {1, 2}}, {"b", {{"c", "d"}}}, {"e", nullptr}};
  EXPECT_EQ(json_text(plain), plain.dump());
  EXPECT_EQ(with_written_json_read(plain), plain);
  // The written text sits two objects deep, so both functions have to descend to find it.
  Json nested = {{"ok", true}, {"result", {{"files", written_json(R"([{"x":1}])")}}}};
  EXPECT_EQ(json_text(nested), R"({"ok":true,"result":{"files":[{"x":1}]}})");
  EXPECT_EQ(with_written_json_read(nested),
            Json::parse(R"({"ok":true,"result":{"files":[{"x":1}]}})"));
}

}  // namespace
}  // namespace kendrivel::models
