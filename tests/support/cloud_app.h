// Test helper: the real executable in test mode with a OneDrive account on the fake Graph
// service and a Dropbox account on the fake Dropbox service, both connected: their tokens sit in
// a private GNOME Keyring, their cloud sources in a catalogue made before the start. The test
// fills the fakes and the catalogue's rows (and may add network sources on a real WebDAV or S3
// server), starts the app, then calls commands through the bridge and reads its events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "network/descriptor.h"
#include "persistence/store.h"
#include "support/bridge_app.h"
#include "support/bridge_events.h"
#include "support/fake_dropbox.h"
#include "support/fake_graph.h"
#include "support/s3_servers.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel::testing {

class CloudApp {
 public:
  static constexpr std::string_view kOneDriveAccount = "od-user-1";
  static constexpr std::string_view kDropboxAccount = "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc";
  static constexpr std::string_view kToken = "cloud-token";

  // The keyring must outlive the app (one per test suite is enough).
  explicit CloudApp(const PrivateSecretService& keyring);
  ~CloudApp();

  FakeGraph& graph() { return graph_; }
  FakeDropbox& dropbox() { return dropbox_; }
  int64_t onedrive_source() const { return onedrive_source_; }
  int64_t dropbox_source() const { return dropbox_source_; }

  // Catalogue rows, before start(): a file (the source's count raised) and a folder.
  int64_t add_file(int64_t source_id, std::string_view path, std::string_view remote_id,
                   uint64_t size = 10);
  void add_folder(int64_t source_id, std::string_view path);
  // The MCP server starts with the app.
  void enable_mcp_server();
  // The stored interval of the sync scheduler.
  void set_sync_interval(uint32_t minutes);
  // A WebDAV source on the server, never synchronised, with its password in the keyring as
  // the add-source form stores it.
  int64_t add_webdav_source(std::string_view name, const WebDavServer& server);
  // The same for an S3 source on the bucket of the server.
  int64_t add_s3_source(std::string_view name, const S3Server& server, const std::string& bucket);
  // The credential store key of a network source added above.
  const std::string& network_credential_key(int64_t source_id) const {
    return network_credentials_.at(source_id);
  }
  // Further variables the app runs under, before start(); they win over the fixture's own.
  void add_env(const ChildProcess::Env& env);

  // Starts the executable and connects to its event stream; again after stop() or kill(), on
  // the same catalogue, keyring and fakes.
  void start(const std::string& executable);
  // Ends the app as a user quits it (SIGTERM); answers its exit code.
  std::optional<int> stop();
  // Ends the app as a crash does (SIGKILL), whatever it is doing.
  void kill();
  // The folder of the catalogue file; the app must be stopped while it is read or replaced.
  const std::filesystem::path& data_dir() const { return data_.path(); }
  BridgeApp& app() { return *app_; }
  BridgeEventStream& events() { return *events_; }
  const BridgeEventStream& events() const { return *events_; }
  Json result_of(const std::string& command, const Json& arguments) {
    return app_->result_of(command, arguments);
  }

  // The environment under which `kendrivel --mcp` finds the running app's MCP server.
  ChildProcess::Env mcp_bridge_env() const;

  // Every catalogue path of the source's files, through the bridge, sorted.
  std::vector<std::string> listed_paths(int64_t source_id);
  // Names of the events received since the n-th, for the order of a run.
  std::vector<std::string> event_names_since(size_t first) const;

 private:
  int64_t add_network_source(std::string_view name, const network::ConnectorDescriptor& descriptor,
                             const Json& config, const Json& secrets);
  // What the app runs under, beside the test mode's own settings.
  ChildProcess::Env app_env() const;

  TempDir home_;
  TempDir data_;
  FakeGraph graph_;
  FakeDropbox dropbox_;
  const PrivateSecretService& keyring_;
  ChildProcess::Env extra_env_;
  std::optional<persistence::Database> catalogue_;
  int64_t onedrive_source_ = 0;
  int64_t dropbox_source_ = 0;
  std::map<int64_t, std::string> network_credentials_;  // by source id
  std::optional<BridgeApp> app_;
  std::optional<BridgeEventStream> events_;
};

// A suite whose tests each get their own CloudApp; one keyring serves the whole suite.
class CloudAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = new PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  CloudAppTest() : cloud_(*keyring_) {}

  static inline PrivateSecretService* keyring_ = nullptr;
  CloudApp cloud_;
};

}  // namespace kendrivel::testing
