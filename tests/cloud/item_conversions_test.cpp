/*
 * Checks how OneDrive items and Dropbox entries are turned into one shared remote-change record,
 * and how a Dropbox path becomes a web address. The tests build provider structs by hand, convert
 * them and compare the resulting fields, with no request sent. One struct often serves several
 * conversions in a row, with fields set or cleared in between, so the order of those edits matters
 * to the expectations after them.
 */
#include "cloud/item_conversions.h"

#include <gtest/gtest.h>

namespace kendrivel::cloud {
namespace {

// With no parent id the parent reference stays unset altogether, which is not the same as a
// reference holding an empty id.
DriveItem drive_item(std::optional<std::string> name, std::optional<std::string> parent_id) {
  DriveItem item;
  item.id = "A!1";
  item.name = std::move(name);
  if (parent_id) item.parent_reference = ParentRef{.id = std::move(parent_id), .path = {}};
  return item;
}

// Graph's delta names the parent by id; a parent's path, where one is given, is not used.
TEST(ItemConversions, DriveItemsNameTheirParentByIdAndTheRootIsMarked) {
  DriveItem child = drive_item("a.txt", "P!1");
  child.parent_reference->path = "/drive/root:/Elsewhere";
  auto change = remote_change_from_drive_item(child);
  EXPECT_EQ(change.parent_id, "P!1");
  EXPECT_FALSE(change.is_root);
  EXPECT_EQ(change.path, "");

  DriveItem root = drive_item("root", std::nullopt);
  root.folder = FolderInfo{};
  root.root = RootInfo{};
  EXPECT_TRUE(remote_change_from_drive_item(root).is_root);
  // Without the facet an item with no parent is not taken for the root.
  root.root.reset();
  EXPECT_FALSE(remote_change_from_drive_item(root).is_root);
}

TEST(ItemConversions, DriveItemFieldsAndFlags) {
  DriveItem item = drive_item("a.txt", "P!1");
  item.size = 12;
  item.last_modified_date_time = "2024-01-02T03:04:05.678Z";
  item.file = FileInfo{"text/plain"};
  auto change = remote_change_from_drive_item(item);
  EXPECT_EQ(change.size, 12);
  // 03:04:05 UTC on 2 January 2024 is 1704164645 in Unix seconds; the .678 is dropped, not rounded
  // up.
  EXPECT_EQ(change.modified_at, 1704164645);
  EXPECT_EQ(change.mime_type, "text/plain");
  EXPECT_EQ(change.remote_id, "A!1");
  EXPECT_FALSE(change.deleted);
  EXPECT_FALSE(change.is_folder);

  // The offset is applied: 03:04:05 at +02:00 is 01:04:05 UTC, hence 7200 seconds less.
  item.last_modified_date_time = "2024-01-02T03:04:05+02:00";
  EXPECT_EQ(remote_change_from_drive_item(item).modified_at, 1704164645 - 7200);
  // An unreadable date leaves the time unset and the rest of the item still converts.
  item.last_modified_date_time = "yesterday";
  EXPECT_FALSE(remote_change_from_drive_item(item).modified_at);

  // A deleted item may come without name or parent; the folder facet still counts beside the
  // deleted one.
  DriveItem both = drive_item(std::nullopt, std::nullopt);
  both.folder = FolderInfo{};
  both.deleted = DeletedInfo{};
  auto gone = remote_change_from_drive_item(both);
  EXPECT_TRUE(gone.deleted);
  EXPECT_TRUE(gone.is_folder);
  EXPECT_EQ(gone.name, "");
  EXPECT_FALSE(gone.mime_type);
}

TEST(ItemConversions, DropboxEntries) {
  DropboxFileMetadata report{.id = "id:1",
                             .name = "Report.pdf",
                             .path_lower = "/docs/report.pdf",
                             .path_display = "/Docs/Report.pdf",
                             .size = 7,
                             .client_modified = "2024-01-02T03:04:05Z",
                             .server_modified = "2025-01-01T00:00:00Z"};
  auto file = remote_change_from_dropbox_entry(report);
  EXPECT_EQ(file.path, "/Docs/Report.pdf");
  EXPECT_EQ(file.remote_id, "id:1");
  EXPECT_EQ(file.size, 7);
  // This is client_modified; server_modified lies in 2025 and must not be picked.
  EXPECT_EQ(file.modified_at, 1704164645);
  EXPECT_EQ(file.mime_type, "application/pdf");
  EXPECT_FALSE(file.is_folder);

  // A name without a dot has no type, a bad date has no time, and path_lower stands in for the
  // missing display path.
  report.name = "README";
  report.client_modified = "not a date";
  report.path_display.reset();
  auto readme = remote_change_from_dropbox_entry(report);
  EXPECT_FALSE(readme.mime_type);
  EXPECT_FALSE(readme.modified_at);
  EXPECT_EQ(readme.size, 7);
  EXPECT_EQ(readme.path, "/docs/report.pdf");
  // Only the last extension decides, so "tar.gz" is typed by "gz".
  report.name = "archive.tar.gz";
  EXPECT_EQ(remote_change_from_dropbox_entry(report).mime_type, "application/gzip");

  auto folder = remote_change_from_dropbox_entry(
      DropboxFolderMetadata{.id = "id:2", .name = "Docs", .path_lower = "/docs"});
  EXPECT_TRUE(folder.is_folder);
  EXPECT_EQ(folder.path, "/docs");
  EXPECT_FALSE(folder.size);

  // A deleted entry carries no id, so its lower-cased path serves as the remote id.
  auto deleted = remote_change_from_dropbox_entry(
      DropboxDeletedMetadata{.name = "Old.TXT", .path_display = "/Docs/Old.TXT"});
  EXPECT_TRUE(deleted.deleted);
  EXPECT_EQ(deleted.remote_id, "/docs/old.txt");
  EXPECT_EQ(deleted.path, "/Docs/Old.TXT");
  // With no path at all, one is built from "/" and the name; lower-casing reaches beyond ASCII, as
  // "Ä" shows.
  auto bare = remote_change_from_dropbox_entry(DropboxDeletedMetadata{.name = "Ä.txt"});
  EXPECT_EQ(bare.path, "/Ä.txt");
  EXPECT_EQ(bare.remote_id, "/ä.txt");
}

TEST(ItemConversions, DropboxWebUrls) {
  // The leading slash is optional and the space is left unescaped.
  EXPECT_EQ(dropbox_web_url("Docs/a b.txt"), "https://www.dropbox.com/home/Docs/a b.txt");
  EXPECT_EQ(dropbox_web_url("/Docs/a b.txt"), "https://www.dropbox.com/home/Docs/a b.txt");
  EXPECT_EQ(dropbox_web_url(""), "https://www.dropbox.com/home/");
}

}  // namespace
}  // namespace kendrivel::cloud
