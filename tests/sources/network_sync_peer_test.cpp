// A network synchronisation of an S3 source through the real connector and credential store,
// against an S3 server the test scripts, for listings a real server gives rarely.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "credentials/credential_store.h"
#include "network/registry.h"
#include "persistence/sources.h"
#include "sources/network_sync.h"
#include "support/catalogue.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/network_peers.h"
#include "support/secret_service.h"
#include "util/task_runner.h"

namespace kendrivel::sources {
namespace {

using testing::Reply;
using testing::ServedRequest;

testing::PrivateSecretService* keyring = nullptr;

class S3ListingSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static testing::PrivateSecretService started;
    keyring = &started;
  }

  // The server's listing: one page of one key, or with `cycling_` pages whose tokens go A, B,
  // A, … . Each page's last key is held back in its cursor, so that no two cursors read alike. A
  // server that went on for ever is ended after kGiveUpAfter pages, as a sync that never
  // noticed the cycle would otherwise never end.
  static constexpr size_t kGiveUpAfter = 50;
  S3ListingSync() {
    testing::register_network_connectors(registry_, catalogue_.db());
    server_.route("GET", "/bucket", [this](const ServedRequest&) {
      const size_t page = pages_++;
      const bool more = cycling_ && page + 1 < kGiveUpAfter;
      std::string xml = fmt::format(
          "<ListBucketResult><Contents><Key>key{:02}</Key><Size>1</Size></Contents>", page);
      if (more) {
        xml += fmt::format("<NextContinuationToken>{}</NextContinuationToken>", "AB"[page % 2]);
      }
      return Reply{.body =
                       xml + fmt::format("<IsTruncated>{}</IsTruncated></ListBucketResult>", more)};
    });
  }

  // A source on the scripted server, its secret in the credential store.
  int64_t add_source(const std::string& name = "Bucket") {
    const std::string endpoint = server_.url("/bucket#") + name;
    const std::string key = "network-test-" + endpoint;
    EXPECT_TRUE(credentials::store_secrets(key, {{"secret_access_key", "secret"}}));
    auto source = persistence::insert_network_source(
        catalogue_.db(), name, "s3", endpoint, "bucket",
        {{"bucket", "bucket"}, {"access_key_id", "AKID"}, {"endpoint_url", server_.url("/")},
         {"allow_insecure", true}, {"path_style", true}},
        key);
    EXPECT_TRUE(source) << source.error().message();
    return source ? source->id : 0;
  }

  RemoteSyncOutcome sync(int64_t id) {
    auto source = persistence::get_source(catalogue_.db(), id);
    EXPECT_TRUE(source && *source);
    return run_network_sync(registry_, SyncEnvironment{catalogue_.db(), events_}, **source,
                            CancellationToken{});
  }

  static constexpr std::string_view kCycleText =
      "The service's listing came back to a page it had already given; the listing would never "
      "end.";

  testing::HttpServer server_;
  std::atomic<size_t> pages_ = 0;
  std::atomic<bool> cycling_ = false;
  testing::TestCatalogue catalogue_;
  network::ConnectorRegistry registry_;
  RecordingEventSink events_;
};

TEST_F(S3ListingSync, ContinuationTokensThatCycleEndTheSyncWithAnError) {
  cycling_ = true;
  const RemoteSyncOutcome outcome = sync(add_source());
  EXPECT_EQ(outcome.kind, RemoteSyncOutcome::Kind::kFailed);
  EXPECT_EQ(outcome.error, kCycleText);
  EXPECT_EQ(pages_, 3u) << "the listing ends where the first token comes back";
  const auto errors = events_.payloads_of("cloud-sync-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error"], outcome.error);
}

TEST_F(S3ListingSync, ARunStartedByAddingOrRefreshingTheSourceLogsHowItEnded) {
  for (const bool cycling : {false, true}) {
    const std::string name = cycling ? "Cycling" : "Whole";
    SCOPED_TRACE(name);
    cycling_ = cycling;
    pages_ = 0;
    const int64_t id = add_source(name);
    auto source = persistence::get_source(catalogue_.db(), id);
    ASSERT_TRUE(source && *source);
    auto connector = registry_.get("s3");
    ASSERT_TRUE(connector);
    testing::LogCapture log;
    {
      TaskRunner tasks;
      start_network_sync(tasks, std::make_shared<RecordingEventSink>(), catalogue_.db(),
                         cloud::SyncCancellationRegistry{}, *connector, **source);
    }
    const std::string expected =
        cycling ? "error Network sync failed for Cycling: " + std::string(kCycleText)
                : "info Network sync completed for Whole: 1 added, 0 updated, 0 deleted";
    EXPECT_THAT(log.lines(), ::testing::Contains(expected));
  }
}

}  // namespace
}  // namespace kendrivel::sources
