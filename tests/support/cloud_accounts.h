// Test helper: two cloud accounts on the fake Graph and Dropbox services, each with its tokens in
// the credential store and a source in the test's catalogue, for file operations that reach
// cloud storage in process.
#pragma once

#include <cstdint>
#include <string>

#include "models/destination.h"
#include "support/catalogue.h"
#include "support/fake_dropbox.h"
#include "support/fake_graph.h"
#include "support/temp_dir.h"

namespace kendrivel::testing {

// Two cloud accounts with their tokens stored and a catalogue source each: OneDrive "od-acct",
// with the folder "/Docs", on the fake Graph service, and Dropbox "db-acct" on the fake Dropbox
// service. While it lives the test mode points the cloud clients at the fakes.
class CloudAccounts {
 public:
  explicit CloudAccounts(const TestCatalogue& catalogue);
  ~CloudAccounts();
  CloudAccounts(const CloudAccounts&) = delete;
  CloudAccounts& operator=(const CloudAccounts&) = delete;

  // "/Docs" of the OneDrive account as a destination.
  models::Destination onedrive_docs() const;

  static constexpr const char* kToken = "cloud-token";
  FakeGraph graph;
  FakeDropbox dropbox;
  int64_t onedrive_source = 0;
  int64_t dropbox_source = 0;
  std::string docs_id;

 private:
  ScopedEnv test_mode_{"KENDRIVEL_E2E", "1"};
  ScopedEnv graph_base_{"KENDRIVEL_E2E_GRAPH_BASE_URL", graph.base_url()};
  ScopedEnv dropbox_api_{"KENDRIVEL_E2E_DROPBOX_API_BASE", dropbox.api_base()};
  ScopedEnv dropbox_content_{"KENDRIVEL_E2E_DROPBOX_CONTENT_BASE", dropbox.api_base()};
};

}  // namespace kendrivel::testing
