// Deletes, renames and new folders of cloud items against the fake Graph and Dropbox services
// (tokens in a private GNOME Keyring) when the service is busy: a 503 or a 429 is tried again
// after the wait it asked for, and what the service refuses for good is answered at once.
#include "cloud/cloud_items.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/catalogue.h"
#include "support/cloud_accounts.h"
#include "support/secret_service.h"

namespace kendrivel::cloud {
namespace {

using models::CloudProvider;
using testing::Reply;
using testing::ServedRequest;

class BusyCloudItemsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  // The requests of that method the fake Graph service received.
  size_t graph_requests(std::string_view method) const {
    size_t count = 0;
    for (const ServedRequest& request : cloud_.graph.requests()) count += request.method == method;
    return count;
  }
  size_t dropbox_requests(std::string_view target) const {
    size_t count = 0;
    for (const ServedRequest& request : cloud_.dropbox.requests()) {
      count += request.target.find(target) != std::string::npos;
    }
    return count;
  }

  // Answers the first `count` requests of the method with 503 and the given Retry-After (as
  // Graph does when it is overloaded), then lets them through.
  void graph_unavailable(std::string method, int count, std::optional<std::string> retry_after) {
    // The fake keeps copies of the answer: the count is shared by all of them.
    auto left = std::make_shared<std::atomic<int>>(count);
    cloud_.graph.intercept([=](const ServedRequest& request) -> std::optional<Reply> {
      if (request.method != method || left->fetch_sub(1) <= 0) return std::nullopt;
      Reply reply{.status = 503,
                  .body = R"({"error":{"code":"serviceNotAvailable","message":"Try later."}})"};
      reply.headers.emplace_back("Content-Type", "application/json");
      if (retry_after) reply.headers.emplace_back("Retry-After", *retry_after);
      return reply;
    });
  }

  static testing::PrivateSecretService* keyring_;
  testing::TestCatalogue catalogue_;
  testing::CloudAccounts cloud_{catalogue_};
};

testing::PrivateSecretService* BusyCloudItemsTest::keyring_ = nullptr;

TEST_F(BusyCloudItemsTest, AnOverloadedGraphIsAskedAgainAfterItsRetryAfter) {
  const std::string id = cloud_.graph.add_file("/Docs", "a.txt", "x");
  graph_unavailable("DELETE", 1, "1");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(delete_cloud_item(CloudProvider::kOneDrive, "od-acct", id));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(cloud_.graph.item(id));
  EXPECT_EQ(graph_requests("DELETE"), 2u);
}

TEST_F(BusyCloudItemsTest, AThrottledRenameWaitsTheDateItWasGivenAndSucceeds) {
  const std::string id = cloud_.graph.add_file("/Docs", "a.txt", "x");
  cloud_.graph.faults().fail_next({testing::FakeGraph::throttling(
      "Thu, 01 Jan 1970 00:00:00 GMT")});  // a date already past: no wait
  ASSERT_TRUE(rename_cloud_item(CloudProvider::kOneDrive, "od-acct", id, "b.txt"));
  EXPECT_EQ(cloud_.graph.item(id)->name, "b.txt");
  EXPECT_EQ(graph_requests("PATCH"), 2u);
}

TEST_F(BusyCloudItemsTest, AThrottledDropboxFolderIsCreatedOnceAfterTheWait) {
  cloud_.dropbox.faults().fail_next({testing::FakeDropbox::throttling(1)});
  auto created = create_remote_folder(CloudProvider::kDropbox, "db-acct", "/", "New");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->path, "/New");
  EXPECT_EQ(dropbox_requests("/files/create_folder_v2"), 2u);
}

TEST_F(BusyCloudItemsTest, WhatTheServiceRefusesForGoodIsAnsweredAtOnce) {
  // Missing: one request, its code kept.
  auto missing = delete_cloud_item(CloudProvider::kOneDrive, "od-acct", "no-such-id");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(graph_requests("DELETE"), 1u);

  // Busy for longer than anyone waits for one file: the service's answer stands.
  const std::string id = cloud_.graph.add_file("/Docs", "a.txt", "x");
  graph_unavailable("DELETE", 1, "86400");
  auto busy = delete_cloud_item(CloudProvider::kOneDrive, "od-acct", id);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code(), ErrorCode::kUnavailable);
  EXPECT_NE(busy.error().message().find("API error (503)"), std::string::npos)
      << busy.error().message();
  EXPECT_TRUE(cloud_.graph.item(id));
}

}  // namespace
}  // namespace kendrivel::cloud
