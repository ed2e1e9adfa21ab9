/*
 * Checks which parts of a source reach its JSON and how the related texts are parsed. `base` fills
 * the common fields, each JSON test adds one kind of details, and the dumped text shows that
 * kind's own keys and order. The text tests cover statuses, providers, ignore patterns and
 * connector configuration, where unreadable input gives an empty optional.
 */
#include "models/source.h"

#include <gtest/gtest.h>

namespace kendrivel::models {
namespace {

Source base(int64_t id) {
  Source source;
  source.id = id;
  source.name = "Photos";
  source.file_count = 12;
  source.created_at = 1700000000;
  return source;
}

TEST(SourceJson, LocalSourceHasItsKeysInOrderWithNulls) {
  Source source = base(1);
  source.ignore_patterns = {"*.tmp"};
  source.details = LocalDetails{"/home/me/Photos", std::nullopt};
  const Json json = source;
  EXPECT_EQ(json.dump(),
            R"({"type":"local","id":1,"name":"Photos","path":"/home/me/Photos","fileCount":12,)"
            R"("lastSyncedAt":null,"createdAt":1700000000,"ignorePatterns":["*.tmp"],)"
            R"("lastIndexDurationMs":null,"syncStatus":"idle"})");
}

TEST(SourceJson, CloudSourceShowsNoPathCursorOrDuration) {
  Source source = base(2);
  source.last_synced_at = 1700000500;
  source.sync_status = SyncStatus::kAuthRequired;
  // The cursor is set so that its absence from the expected text means something; the missing
  // email, by contrast, is written as null.
  source.details = CloudDetails{CloudProvider::kDropbox, "dbid:42", std::nullopt, "cursor-secret"};
  const Json json = source;
  EXPECT_EQ(json.dump(),
            R"({"type":"cloud","id":2,"name":"Photos","provider":"dropbox","accountId":"dbid:42",)"
            R"("email":null,"fileCount":12,"lastSyncedAt":1700000500,"syncStatus":"auth_required",)"
            R"("createdAt":1700000000,"ignorePatterns":[]})");
}

TEST(SourceJson, NetworkSourceKeepsEndpointIdentityConfigAndCredentialsOut) {
  Source source = base(3);
  // Of these six values only the protocol and the display endpoint come out. The third value
  // differs from the second just by its final slash, so a mix-up of the two would show.
  source.details =
      NetworkDetails{"webdav",      "https://dav.example/files", "https://dav.example/files/",
                     "etag-cursor", Json{{"username", "me"}},    "kendrivel:webdav:3"};
  const Json json = source;
  EXPECT_EQ(json.dump(),
            R"({"type":"network","id":3,"name":"Photos","protocol":"webdav",)"
            R"("displayEndpoint":"https://dav.example/files","fileCount":12,"lastSyncedAt":null,)"
            R"("syncStatus":"idle","createdAt":1700000000,"ignorePatterns":[]})");
}

TEST(SourceTexts, StatusesAndProvidersReadExactly) {
  for (auto status :
       {SyncStatus::kIdle, SyncStatus::kSyncing, SyncStatus::kError, SyncStatus::kAuthRequired,
        SyncStatus::kDisconnected, SyncStatus::kRemoving}) {
    EXPECT_EQ(sync_status_from_text(sync_status_text(status)), status);
  }
  EXPECT_EQ(sync_status_from_text("Syncing"), std::nullopt);
  EXPECT_EQ(sync_status_from_text(""), std::nullopt);
  EXPECT_EQ(cloud_provider_from_text("dropbox"), CloudProvider::kDropbox);
  EXPECT_EQ(cloud_provider_from_text("onedrive"), CloudProvider::kOneDrive);
  EXPECT_EQ(cloud_provider_from_text("DROPBOX"), std::nullopt);
}

TEST(SourceTexts, IgnorePatternsMustBeAnArrayOfStrings) {
  EXPECT_EQ(parse_ignore_patterns(R"(["node_modules","*.log"])"),
            (std::vector<std::string>{"node_modules", "*.log"}));
  // An empty array is a valid, empty list and differs from an empty optional, which stands for
  // refused text.
  EXPECT_EQ(parse_ignore_patterns("[]"), std::vector<std::string>());
  for (const char* bad : {R"(["a", 1])", "{}", "\"a\"", "not json", "", "[\"a\""}) {
    EXPECT_EQ(parse_ignore_patterns(bad), std::nullopt) << bad;
  }
  // Keys keep the order they were written in, `b` before `a`, instead of being sorted.
  EXPECT_EQ(parse_connector_config(R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(parse_connector_config("{broken"), std::nullopt);
}

}  // namespace
}  // namespace kendrivel::models
