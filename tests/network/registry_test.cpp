/*
 * Checks which connector the registry returns for a protocol id, and how delete_with_retry judges
 * a removal that had to be repeated. The stub connector's on_remove hook plays back scripted
 * statuses, and a waiter that counts instead of sleeping shows how often the helper paused.
 */
#include "network/registry.h"

#include <gtest/gtest.h>

#include "network/retry.h"
#include "network/stub_connector.h"

namespace kendrivel::network {
namespace {

using stubs::StubConnector;

TEST(ConnectorRegistry, FindsRegisteredProtocolsByTheirExactId) {
  ConnectorRegistry registry;
  auto dav = std::make_shared<StubConnector>("webdav");
  auto s3 = std::make_shared<StubConnector>("s3");
  // The temporary copy is gone after this statement, so finding "webdav" through the original
  // proves that the map is shared and outlives the copy.
  ConnectorRegistry(registry).register_connector(dav);  // copies share the map
  registry.register_connector(s3);

  EXPECT_EQ(registry.get("webdav")->get(), dav.get());
  EXPECT_EQ(registry.get("s3")->get(), s3.get());
  EXPECT_EQ(registry.all().size(), 2u);
  // Ids match by exact case, and the empty id is an ordinary miss.
  for (const char* protocol : {"WebDAV", "ftp", ""}) {
    auto missing = registry.get(protocol);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::kInternal);
    EXPECT_EQ(missing.error().message(), std::string("Unknown network protocol: ") + protocol);
  }
}

TEST(ConnectorRegistryDeathTest, ASecondConnectorForOneIdEndsTheProcess) {
  ConnectorRegistry registry;
  registry.register_connector(std::make_shared<StubConnector>("webdav"));
  EXPECT_DEATH(registry.register_connector(std::make_shared<StubConnector>("webdav")),
               "duplicate network connector registration: webdav");
}

class NoWaits final : public net::RetryWaiter {
 public:
  bool wait(std::chrono::milliseconds, const CancellationToken&) override {
    ++waits;
    // True lets the retry go on; false would end it as cancelled.
    return true;
  }
  int waits = 0;
};

TEST(DeleteWithRetry, AnEntryAlreadyGoneCountsAsDeleted) {
  StubConnector connector("webdav");
  // One answer is used up per call, so the list must hold as many as the expected attempts.
  std::vector<Status> answers;
  connector.on_remove = [&](std::string_view) {
    Status next = answers.front();
    answers.erase(answers.begin());
    return next;
  };
  NoWaits waits;
  // The first removal may have taken effect although its answer was lost, so "not found" on the
  // second attempt is success.
  answers = {std::unexpected(network_error(NetworkErrorKind::kTimedOut, "slow")),
             std::unexpected(network_error(NetworkErrorKind::kNotFound, "/a.txt"))};
  EXPECT_TRUE(delete_with_retry(connector, {}, "/a.txt", {.waiter = &waits}));
  EXPECT_EQ(waits.waits, 1);

  // A refused permission is final, so one answer is enough.
  answers = {std::unexpected(network_error(NetworkErrorKind::kPermissionDenied, "DELETE (HTTP 403)"))};
  auto refused = delete_with_retry(connector, {}, "/a.txt", {.waiter = &waits});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::kPermissionDenied);
}

}  // namespace
}  // namespace kendrivel::network
