/*
 * Feeds JSON bodies as text straight to the Dropbox record readers, with no server or client
 * between. Good bodies are checked field by field, bad ones by their whole message, including the
 * line and column where reading stopped. Small helpers wrap entries into a page and turn a result
 * into a string, so most failures fit in tables of body and message. Because positions are
 * compared exactly, a changed space or key in a body or in the wrapper shifts the expected
 * columns.
 */
#include "cloud/dropbox_records.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

namespace kendrivel::cloud {
namespace {

// The text before the entries is 12 characters long, so position n inside the first entry is
// reported as column 12 + n. Entries are pasted in unchecked: several need their own commas, and
// an empty string gives an empty array.
std::string page_of(const std::string& entries) {
  return R"({"entries":[)" + entries + R"(],"cursor":"c1","has_more":false})";
}

// A successful read becomes the word "read", so a body that should have failed shows up as a plain
// mismatch of strings.
std::string failure_of(std::string_view body) {
  auto page = read_dropbox_list_folder_result(body);
  return page ? "read" : page.error().message();
}

// The members of a file entry without the braces around them, so a test can close the object at
// once or add more members first.
constexpr const char* kFile =
    R"(".tag":"file","id":"id:1","name":"a.txt","size":3,"client_modified":"x","server_modified":"y")";

TEST(DropboxRecords, EntriesReadByTheirTag) {
  // In the format string `{{` is a literal brace that opens the first entry; the second argument
  // closes it and adds two more. The folder has its tag last and carries a size and a date that
  // folders do not use: neither the order nor extra members may matter.
  auto page = read_dropbox_list_folder_result(page_of(fmt::format(
      "{{{},{}", kFile,
      R"("path_lower":null,"rev":"0123456789"},)"
      R"({"name":"F","id":"id:2","size":9,"client_modified":"t","path_display":"/F",".tag":"folder"},)"
      R"({".tag":"deleted","name":"gone"})")));
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->entries.size(), 3u);
  const auto& file = std::get<DropboxFileMetadata>(page->entries[0]);
  EXPECT_EQ(file.size, 3u);
  EXPECT_EQ(file.client_modified, "x");
  // `path_lower` was given as null and `path_display` was left out; both have to read as an empty
  // optional.
  EXPECT_FALSE(file.path_lower);
  EXPECT_FALSE(file.path_display);
  const auto& folder = std::get<DropboxFolderMetadata>(page->entries[1]);
  EXPECT_EQ(folder.path_display, "/F");
  EXPECT_EQ(std::get<DropboxDeletedMetadata>(page->entries[2]).name, "gone");
  EXPECT_EQ(page->cursor, "c1");

  // White space around the body is accepted, and an empty page is a valid result, not a failure.
  auto empty = read_dropbox_list_folder_result(" \r\n" + page_of("") + "\t\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
}

TEST(DropboxRecords, ABadEntryFailsThePageWithTheReadersWords) {
  const std::string file =
      R"({".tag":"file","id":"id:1","name":"a.txt","client_modified":"x","server_modified":"y")";
  // One bad entry fails the whole page and is not skipped. For the first case, the value
  // `"symlink"` ends at position 17 of its entry, and 12 + 17 gives column 29: the tag is refused
  // before the closing brace is reached. Tags and member names are case-sensitive, so `File` is
  // unknown and `ID` leaves `id` missing. An empty array counts as an entry in the array form
  // without a tag, which is why it is not a type error.
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {page_of(R"({".tag":"symlink","name":"x"})"),
       "unknown variant `symlink`, expected one of `file`, `folder`, `deleted` at line 1 column "
       "29"},
      {page_of(R"({".tag":"File","name":"x"})"),
       "unknown variant `File`, expected one of `file`, `folder`, `deleted` at line 1 column 26"},
      {page_of(R"({"name":"x"})"), "missing field `.tag` at line 1 column 24"},
      {page_of(R"({".tag":"deleted",".tag":"deleted","name":"x"})"),
       "duplicate field `.tag` at line 1 column 36"},
      {page_of(R"({".tag":"deleted","name":"x","name":"y"})"),
       "duplicate field `name` at line 1 column 47"},
      {page_of(R"({".tag":"deleted"})"), "missing field `name` at line 1 column 30"},
      {page_of(R"({".tag":7,"name":"x"})"),
       "invalid type: integer `7`, expected variant identifier at line 1 column 21"},
      {page_of(R"("file")"),
       "invalid type: string \"file\", expected internally tagged enum DropboxEntry at line 1 "
       "column 18"},
      {page_of(R"([])"), "missing field `.tag` at line 1 column 14"},
      {page_of(
           R"({".tag":"file","id":"id:1","name":"a","client_modified":"x","server_modified":"y"})"),
       "missing field `size` at line 1 column 94"},
      {page_of(
           R"({".tag":"file","ID":"id:1","name":"a","size":1,"client_modified":"x","server_modified":"y"})"),
       "missing field `id` at line 1 column 103"},
      {R"({"entries":[],"has_more":false})", "missing field `cursor` at line 1 column 31"},
      {R"({"entries":[],"cursor":"c","has_more":"false"})",
       "invalid type: string \"false\", expected a boolean at line 1 column 45"},
      {R"({"entries":{},"cursor":"c","has_more":false})",
       "invalid type: map, expected a sequence at line 1 column 13"},
      {R"({"entries":[],"cursor":"c","cursor":"d","has_more":false})",
       "duplicate field `cursor` at line 1 column 35"},
      {R"([[],"c"])",
       "invalid length 2, expected struct DropboxListFolderResult with 3 elements at line 1 column "
       "8"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.body), c.message) << c.body;
}

TEST(DropboxRecords, ExtremesAndTheArrayForm) {
  EXPECT_EQ(failure_of(page_of(fmt::format("{{{}}}", kFile))), "read");
  // This size is 2^64 - 1, which fits an unsigned 64-bit integer but lies above the accepted limit
  // of 2^63 - 1.
  auto large = read_dropbox_list_folder_result(
      page_of(R"({".tag":"file","id":"i","name":"n","size":18446744073709551615,)"
              R"("client_modified":"x","server_modified":"y"})"));
  ASSERT_TRUE(large);
  EXPECT_TRUE(std::get<DropboxFileMetadata>(large->entries[0]).size_unreadable);
  // A size that is no count of bytes is that file's alone: unknown, and the page reads.
  for (const char* size : {"-1", "1.0", R"("12")", "9223372036854775808", "null"}) {
    auto page = read_dropbox_list_folder_result(
        page_of(fmt::format(R"({{".tag":"file","id":"i","name":"n","size":{},)"
                            R"("client_modified":"x","server_modified":"y"}})",
                            size)));
    ASSERT_TRUE(page) << size << ": " << page.error().message();
    const auto& read = std::get<DropboxFileMetadata>(page->entries[0]);
    EXPECT_TRUE(read.size_unreadable) << size;
    // An unreadable size is left at 0, the same as for an empty file, so code that uses the number
    // has to look at the flag first.
    EXPECT_EQ(read.size, 0u);
  }
  // The limit itself, 2^63 - 1, is still a readable size.
  auto largest = read_dropbox_list_folder_result(
      page_of(R"({".tag":"file","id":"i","name":"n","size":9223372036854775807,)"
              R"("client_modified":"x","server_modified":"y"})"));
  ASSERT_TRUE(largest);
  EXPECT_EQ(std::get<DropboxFileMetadata>(largest->entries[0]).size, 9223372036854775807u);
  EXPECT_FALSE(std::get<DropboxFileMetadata>(largest->entries[0]).size_unreadable);
  // Records may also come as arrays with their fields in fixed positions: entries, cursor and
  // has_more for the page; tag, id, name, lower-case path and display path for the folder.
  auto array_form =
      read_dropbox_list_folder_result(R"([[["folder","id:9","F",null,"/F"]],"c",true])");
  ASSERT_TRUE(array_form) << array_form.error().message();
  EXPECT_TRUE(array_form->has_more);
  EXPECT_EQ(std::get<DropboxFolderMetadata>(array_form->entries[0]).path_display, "/F");
}

TEST(DropboxRecords, TheOtherBodies) {
  // A null `error` reads the same as an absent one. Otherwise the member may be JSON of different
  // kinds, a bare string here and an object below; just the summary is required.
  auto error = read_dropbox_error(R"({"error_summary":"s","error":null})");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->error);
  error = read_dropbox_error(R"({"error":"text","error_summary":"s"})");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error->error, "text");
  EXPECT_EQ(read_dropbox_error(R"({"error":{}})").error().message(),
            "missing field `error_summary` at line 1 column 12");
  // A plain-text body must fail as a record, which lets a caller tell it from a JSON error.
  EXPECT_FALSE(read_dropbox_error("Error in call to API function"));

  // `given_name` is not part of the record and is passed over.
  auto user = read_dropbox_user_info(
      R"({"account_id":"dbid:1","name":{"given_name":"A","display_name":"A B"},"email":"a@b"})");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->name.display_name, "A B");
  EXPECT_EQ(read_dropbox_user_info(R"({"account_id":"dbid:1","name":{"display_name":"A"}})")
                .error()
                .message(),
            "missing field `email` at line 1 column 51");
  EXPECT_EQ(
      read_dropbox_user_info(R"({"account_id":"d","name":null,"email":"e"})").error().message(),
      "invalid type: null, expected struct DropboxName at line 1 column 29");
  // The nested name may take the array form too. An empty array is then reported as a wrong
  // length, not as a missing field.
  EXPECT_TRUE(read_dropbox_user_info(R"({"account_id":"d","name":["A"],"email":"e"})"));
  EXPECT_EQ(read_dropbox_user_info(R"({"account_id":"d","name":[],"email":"e"})").error().message(),
            "invalid length 0, expected struct DropboxName with 1 element at line 1 column 27");

  // The reader of a copy expects a file and does not look at the tag: a folder is refused only
  // because it has no `size`. The dates are missing as well, but the first absent field is the one
  // named.
  EXPECT_EQ(
      read_copy_response(R"({"metadata":{".tag":"folder","id":"i","name":"n"}})").error().message(),
      "missing field `size` at line 1 column 49");
  // The folder needs no tag here, since the kind of call already settles what the metadata is.
  auto folder = read_create_folder_response(R"({"metadata":{"id":"id:5","name":"New"}})");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->metadata.id, "id:5");

  // A complete record followed by a second value is refused, as is a body that is cut short.
  EXPECT_FALSE(read_dropbox_file_metadata(
      R"({"id":"i","name":"n","size":1,"client_modified":"x","server_modified":"y"} {})"));
  EXPECT_FALSE(read_dropbox_file_metadata(R"({"id":"i")"));
}

// Whatever stops a read, a malformed body or a well-formed one of the wrong shape, the message
// ends with the line and column of the body where reading stopped: the byte the JSON reader
// refused, the last byte of a value of the wrong type, the closing brace of an object that
// misses a member, a key's second occurrence.
TEST(DropboxRecords, EveryFailureSaysWhereReadingStopped) {
  using Read = std::function<std::string(std::string_view)>;
  // Wraps a reader so that it returns text. The readers give different record types, and the
  // common signature lets one table hold them all.
  const auto failure = [](auto read) -> Read {
    return [read](std::string_view body) {
      auto record = read(body);
      return record ? std::string("read") : record.error().message();
    };
  };
  const Read page = failure(read_dropbox_list_folder_result);
  const Read metadata = failure(read_dropbox_file_metadata);
  const Read error = failure(read_dropbox_error);
  const Read user = failure(read_dropbox_user_info);
  const Read created = failure(read_create_folder_response);
  const Read copied = failure(read_copy_response);
  // Holds references to the wrapped readers above, which therefore have to outlive the table.
  // Input that ends too early is placed one past its last byte: the first body has 27 characters
  // and fails at column 28. Columns start again after each newline. The body with trailing
  // characters also lacks required fields, yet the extra value is reported, so syntax is settled
  // before fields. In the array form the tag is not counted, so an entry of just `"deleted"` has
  // length 0.
  const struct {
    const Read& read;
    std::string body;
    std::string message;
  } cases[] = {
      // Cut short, or no JSON at all.
      {page, R"({"entries":[{".tag":"file",)",
       "syntax error while parsing object key - unexpected end of input; expected string literal "
       "at line 1 column 28"},
      {page, "{\n  \"entries\": [],\n  \"cursor\": \"c",
       "syntax error while parsing value - invalid string: missing closing quote; last read: "
       "'\"c' at line 3 column 15"},
      {error, "Error in call to API function \"files/list_folder\"",
       "syntax error while parsing value - invalid literal; last read: 'E' at line 1 column 1"},
      {metadata, "{\"id\":\"i\"}\n{}", "trailing characters at line 2 column 1"},
      // A value of the wrong type, in a pretty-printed body and in a nested record.
      {page, "{\n  \"entries\": [],\n  \"cursor\": 5,\n  \"has_more\": false\n}",
       "invalid type: integer `5`, expected a string at line 3 column 13"},
      {page,
       "{\"entries\": [\r\n {\".tag\": \"folder\", \"id\": \"id:1\", \"name\": [\"a\"]}\r\n]}",
       "invalid type: sequence, expected a string at line 2 column 47"},
      {metadata, R"({"id":"i","name":"n","size":1,"client_modified":1.5,"server_modified":"y"})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 51"},
      {created, R"({"metadata": "id:5"})",
       "invalid type: string \"id:5\", expected struct DropboxFolderMetadata at line 1 column 19"},
      {error, R"({"error": {".tag": "path"}, "error_summary": null})",
       "invalid type: null, expected a string at line 1 column 49"},
      // A member missing: the object's closing brace; a key given twice: its second occurrence.
      {user, "{\"account_id\": \"dbid:1\",\n \"name\": {\"display_name\": \"A\"}}",
       "missing field `email` at line 2 column 31"},
      {user, "{\"account_id\": \"dbid:1\", \"email\": \"e\",\n \"name\": {\"given_name\": \"A\"}}",
       "missing field `display_name` at line 2 column 28"},
      {copied, R"({"metadata": {"id": "i", "name": "n"}, "x": 1})",
       "missing field `size` at line 1 column 37"},
      {created, R"({"metadata": {"id": "a", "name": "n", "id": "b"}})",
       "duplicate field `id` at line 1 column 42"},
      // The members of an entry in the array form are placed in the body, not in a copy.
      {page, R"([[["file","i","n",null,null,1,2,"y"]],"c",false])",
       "invalid type: integer `2`, expected a string at line 1 column 31"},
      {page, R"([[["deleted"]],"c",false])",
       "invalid length 0, expected struct DropboxDeletedMetadata with 3 elements at line 1 column "
       "13"},
  };
  // Prints the body on a mismatch, because the table rows have no names.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.message) << c.body;
}

}  // namespace
}  // namespace kendrivel::cloud
