/*
 * Feeds JSON texts straight to the record readers, without a client or server, and checks the
 * records and error messages that come back. A key the record does not know is ignored, even when
 * repeated, while a known key fails the read when repeated or of the wrong type. The exception is
 * an item's size, which turns unknown instead. Delta pages are read by the same item rules, and
 * one item that fails takes its page with it.
 */
#include "cloud/graph_records.h"

#include <gtest/gtest.h>

namespace kendrivel::cloud {
namespace {

// Gives "read" for a body that was accepted, so a case that wrongly succeeds shows up as a text
// that matches no expected message.
std::string item_failure(std::string_view body) {
  auto item = read_drive_item(body);
  return item ? "read" : item.error().message();
}

TEST(GraphRecords, ItemsReadLenientlyWhereTheyMay) {
  // The last key spells "id2" with an escape. That is an unknown key, so it does not clash with
  // "id".
  auto item = read_drive_item(
      R"( {"id":"A!1","name":"a.txt","size":5,"lastModifiedDateTime":"2024-01-02T03:04:05Z",)"
      R"("file":{"mimeType":"text/plain","hashes":{"x":[1,{"y":null}]}},"folder":{"childCount":1},)"
      R"("deleted":{"state":"deleted"},"parentReference":{"path":"/drive/root:/Docs","id":"P"},)"
      R"("@odata.etag":"e","@odata.etag":"again","\u0069d2":1} )");
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->id, "A!1");
  EXPECT_EQ(item->size, 5u);
  EXPECT_EQ(item->file->mime_type, "text/plain");
  EXPECT_TRUE(item->folder);
  EXPECT_TRUE(item->deleted);
  EXPECT_EQ(item->parent_reference->path, "/drive/root:/Docs");

  // Keys are compared after unescaping, so this one is "id". An empty array still counts as a
  // folder facet, while null counts as absent.
  auto bare = read_drive_item(R"({"\u0069d":"only","size":null,"folder":[],"deleted":null})");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->id, "only");
  EXPECT_FALSE(bare->size);
  EXPECT_TRUE(bare->folder);
  EXPECT_FALSE(bare->deleted);
  EXPECT_FALSE(bare->name);
}

TEST(GraphRecords, ItemsFailOnTheirOwnKeys) {
  // Key names are matched with their case, so "ID" leaves id missing. An array is read as a record
  // by position, which is why ["a","n"] fails on its length, 2 of 8, and not on its type.
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"name":"x"})", "missing field `id`"},
      {R"({"ID":"x"})", "missing field `id`"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"id":"a","name":"x","name":"x"})", "duplicate field `name`"},
      {R"({"id":"a","folder":true})", "invalid type: boolean `true`, expected struct FolderInfo"},
      {R"({"id":"a","folder":[1]})", "invalid length 1, expected fewer elements in array"},
      {R"({"id":"a","file":{"mimeType":"a","mimeType":"b"}})", "duplicate field `mimeType`"},
      {R"(["a","n"])", "invalid length 2, expected struct DriveItem with 8 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct DriveItem"},
  };
  for (const auto& c : cases) EXPECT_EQ(item_failure(c.body), c.message) << c.body;
  // Text after the object and an object left open both fail; the wording of these errors is left
  // free.
  EXPECT_NE(item_failure(R"({"id":"a"} x)"), "read");
  EXPECT_NE(item_failure(R"({"id":"a")"), "read");
}

// A hostile or broken size is that item's alone: unknown, never negative, and the page reads.
TEST(GraphRecords, UnreadableSizesAreUnknownForTheirItemAlone) {
  // The limit is 9223372036854775807, the largest signed 64-bit value: it is read, and one more is
  // unknown though uint64_t could hold it. 1.5e3 is unknown too, although it equals 1500.
  const struct {
    std::string size;
    std::optional<uint64_t> read;
  } cases[] = {
      {"0", 0},
      {"9223372036854775807", 9223372036854775807u},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-5", std::nullopt},
      {"1.5e3", std::nullopt},
      {R"("abc")", std::nullopt},
      {R"("")", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = read_delta_response(R"({"value":[{"id":"bad","size":)" + c.size +
                                    R"(},{"id":"good","size":7}]})");
    ASSERT_TRUE(page) << c.size << ": " << page.error().message();
    ASSERT_EQ(page->value.size(), 2u);
    EXPECT_EQ(page->value[0].size, c.read) << c.size;
    EXPECT_EQ(page->value[0].size_unreadable, !c.read) << c.size;
    EXPECT_EQ(page->value[1].size, 7u);
  }
}

TEST(GraphRecords, DeltaItemsNameTheirParentByIdAndTheRootByItsFacet) {
  // Facets count by their presence, so an empty "root" object is enough to mark the root, and a
  // deleted item may come without a name.
  auto page =
      read_delta_response(R"({"value":[{"id":"R","root":{},"folder":{}},)"
                          R"({"id":"1","name":"a","parentReference":{"driveId":"d","id":"R"}},)"
                          R"({"id":"2","deleted":{"state":"deleted"}}]})");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->value.size(), 3u);
  EXPECT_TRUE(page->value[0].root);
  EXPECT_EQ(page->value[1].parent_reference->id, "R");
  EXPECT_FALSE(page->value[1].parent_reference->path);
  EXPECT_TRUE(page->value[2].deleted);
  EXPECT_FALSE(page->value[2].name);
}

TEST(GraphRecords, DeltaPagesFailWholeOnOneBadItem) {
  auto page = read_delta_response(
      R"({"value":[{"id":"1"}],"@odata.nextLink":"https://n","@odata.deltaLink":"https://d"})");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->value.size(), 1u);
  EXPECT_EQ(page->next_link, "https://n");
  EXPECT_EQ(page->delta_link, "https://d");
  auto plain = read_delta_response(R"({"value":[]})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->next_link);
  EXPECT_FALSE(plain->delta_link);
  // Here one item without an id fails the page, where list_children would skip it.
  EXPECT_EQ(read_delta_response(R"({"value":[{"id":"1"},{"name":"x"}]})").error().message(),
            "missing field `id`");
  EXPECT_EQ(read_delta_response("{}").error().message(), "missing field `value`");
  EXPECT_EQ(read_delta_response(R"({"value":null})").error().message(),
            "invalid type: null, expected a sequence");
}

TEST(GraphRecords, SessionsAndTheAccount) {
  EXPECT_TRUE(read_upload_session(R"({"uploadUrl":"https://u"})"));
  EXPECT_EQ(read_upload_session(R"({"expirationDateTime":"t"})").error().message(),
            "missing field `uploadUrl`");
  auto me = read_me_response(R"({"id":"u","displayName":"Megan"})");
  ASSERT_TRUE(me);
  EXPECT_FALSE(me->user_principal_name);
  EXPECT_EQ(read_me_response(R"({"id":"u"})").error().message(), "missing field `displayName`");
  // With both fields missing, id is the one named.
  EXPECT_EQ(read_me_response("{}").error().message(), "missing field `id`");
}

}  // namespace
}  // namespace kendrivel::cloud
