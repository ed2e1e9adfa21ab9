// The WebDAV connector: every source on a WebDAV server (Apache mod_dav, Nextcloud, rclone...)
// through one shared object. It keeps no state about a source in memory; what a walk must
// remember between syncs is the entity-tag journal in the catalogue.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "network/connector.h"
#include "network/webdav_requests.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::network {

// The secret key of the identity fingerprints, kept in the credential store, so that the
// fingerprint stored in the catalogue tells nothing about the password it covers.
class IdentityKeySource {
 public:
  virtual ~IdentityKeySource() = default;
  virtual Result<std::string> identity_key() const = 0;
};

// HMAC-SHA-256 of the canonical endpoint and the secrets' JSON, in hex: changes with the
// server, the root folder, the user or the password.
std::string compute_identity_fingerprint(std::string_view key, std::string_view canonical_endpoint,
                                         const Json& secrets);

class WebDavConnector final : public NetworkConnector {
 public:
  // Without a catalogue or a key there is no journal: every walk is full.
  WebDavConnector(WebDavClients clients, std::optional<persistence::Database> db,
                  std::shared_ptr<const IdentityKeySource> identity_key);

  ConnectorDescriptor descriptor() const override;
  ConnectorEndpoint endpoint(const Json& config) const override;
  Result<ConnectionTestResult> test_connection(
      const ConnectorSettings& settings) const override;
  Result<EnumeratePage> enumerate(const ConnectorSettings& settings,
                                         std::optional<std::string_view> cursor) const override;
  Result<std::filesystem::path> download(const ConnectorSettings& settings,
                                         std::string_view remote_path,
                                         const std::filesystem::path& local_dir,
                                         net::BodyTap* tap = nullptr) const override;
  Result<RemoteEntry> upload(const ConnectorSettings& settings,
                                    const std::filesystem::path& local_file,
                                    std::string_view remote_path) const override;
  Status rename(const ConnectorSettings& settings, std::string_view path,
                       std::string_view new_name) const override;
  Status move_entry(const ConnectorSettings& settings, std::string_view from,
                           std::string_view to, Replace replace) const override;
  Status remove(const ConnectorSettings& settings, std::string_view path) const override;
  Status create_folder(const ConnectorSettings& settings,
                              std::string_view path) const override;
  Result<std::vector<RemoteEntry>> list_children(const ConnectorSettings& settings,
                                                        std::string_view path) const override;
  Result<std::optional<RemoteEntry>> stat(const ConnectorSettings& settings,
                                                 std::string_view path) const override;
  Status copy_entry(const ConnectorSettings& settings, std::string_view from,
                           std::string_view to, Replace replace) const override;
  Status commit_sync_state(const ConnectorSettings& settings) const override;

 private:
  bool is_collection(const WebDavConfig& config, std::string_view path) const;
  Status request_with_destination(const ConnectorSettings& settings, std::string_view method,
                                         std::string_view from, std::string_view to,
                                         Replace replace) const;

  WebDavClients clients_;
  std::optional<persistence::Database> db_;
  std::shared_ptr<const IdentityKeySource> identity_key_;
  // Makes download file names unique within the process.
  mutable std::atomic<uint64_t> download_sequence_{0};
};

}  // namespace kendrivel::network
