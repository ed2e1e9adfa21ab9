// A network synchronisation of an S3 source through the real connector and credential store,
// against an S3 server the test scripts, for listings a real server gives rarely.
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "credentials/credential_store.h"
#include "network/registry.h"
#include "persistence/sources.h"
#include "sources/network_sync.h"
#include "support/catalogue.h"
#include "support/http_server.h"
#include "support/network_peers.h"
#include "support/secret_service.h"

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

  S3ListingSync() { testing::register_network_connectors(registry_, catalogue_.db()); }

  // A source on the scripted server, its secret in the credential store.
  int64_t add_source() {
    const std::string key = "network-test-" + server_.url("/");
    EXPECT_TRUE(credentials::store_secrets(key, {{"secret_access_key", "secret"}}));
    auto source = persistence::insert_network_source(
        catalogue_.db(), "Bucket", "s3", server_.url("/bucket"), "bucket",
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

  testing::HttpServer server_;
  testing::TestCatalogue catalogue_;
  network::ConnectorRegistry registry_;
  RecordingEventSink events_;
};

TEST_F(S3ListingSync, ContinuationTokensThatCycleEndTheSyncWithAnError) {
  // Each page's last key is held back in its cursor, so that no two cursors read alike; the
  // tokens go A, B, A, … . A server that went on for ever is ended after 50 pages, as a sync
  // that never notices the cycle would otherwise never end.
  constexpr size_t kGiveUpAfter = 50;
  std::atomic<size_t> pages = 0;
  server_.route("GET", "/bucket", [&](const ServedRequest&) {
    const size_t page = pages++;
    const bool more = page + 1 < kGiveUpAfter;
    std::string xml = fmt::format(
        "<ListBucketResult><Contents><Key>key{:02}</Key><Size>1</Size></Contents>", page);
    if (more) xml += fmt::format("<NextContinuationToken>{}</NextContinuationToken>", "AB"[page % 2]);
    return Reply{.body = xml + fmt::format("<IsTruncated>{}</IsTruncated></ListBucketResult>", more)};
  });
  const int64_t id = add_source();
  const RemoteSyncOutcome outcome = sync(id);
  EXPECT_EQ(outcome.kind, RemoteSyncOutcome::Kind::kFailed);
  EXPECT_EQ(outcome.error,
            "The service's listing came back to a page it had already given; the listing would "
            "never end.");
  EXPECT_EQ(pages, 3u) << "the listing ends where the first token comes back";
  const auto errors = events_.payloads_of("cloud-sync-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error"], outcome.error);
}

}  // namespace
}  // namespace kendrivel::sources
