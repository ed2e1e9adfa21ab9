// The peers of the tests that run file operations against network storage: the real servers
// (Apache mod_dav and rclone for WebDAV, s3rver behind its signature-checking proxy for S3) with a
// private Secret Service for the sources' secrets; network sources rooted in a folder or prefix of
// each test's own; and what such a source holds, read back through its connector. Cloud accounts
// for the far side of a transfer come with support/cloud_accounts.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/destination.h"
#include "network/client_pair.h"
#include "network/connector.h"
#include "network/network_source.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "support/catalogue.h"
#include "support/cloud_accounts.h"
#include "support/s3_servers.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel::testing {

// The connectors' two HTTP clients: one that checks certificates and one that does not.
network::ConnectorClients connector_clients();

// The WebDAV connector (its folder journal in the catalogue, a fixed identity key) and the S3
// connector, on real clients.
void register_network_connectors(network::ConnectorRegistry& registry,
                                 const persistence::Database& db);

// The servers a test executable needs, started together. Keep one for the whole run: the Secret
// Service client keeps its bus connection, so the private bus must outlive every suite.
class NetworkPeers {
 public:
  struct Servers {
    bool rclone = false;
    bool s3 = false;  // with the bucket "bucket"
    // The most keys a page of an S3 listing holds (s3rver's own page is 1,000).
    std::optional<size_t> s3_list_page{};
  };
  explicit NetworkPeers(Servers servers);

  // Adds a network source of `kind` ("apache", "rclone" or "s3") rooted in `root`: a folder made
  // on the WebDAV server, or a prefix of the bucket. `address` puts the source at another
  // server's address instead (a WebDAV base URL ending in "/", or an S3 endpoint), where no
  // folder is made. The secrets go to the credential store; answers the source's id.
  int64_t add_source(const persistence::Database& db, const std::string& kind,
                     const std::string& root, const std::string& name,
                     std::optional<std::string> address = std::nullopt);

  WebDavServer& webdav(std::string_view kind);

  PrivateSecretService secrets;
  ApacheWebDav apache;
  std::optional<RcloneWebDav> rclone;
  std::optional<S3Server> s3;
};

// Every entry below the source's root, read folder by folder through the connector.
std::vector<network::RemoteEntry> remote_entries(const network::ResolvedNetworkSource& source);

// What a network source holds: path -> content of every file, and "path/" -> "" for every
// folder. Downloads go through `scratch` and are removed.
using RemoteTree = std::map<std::string, std::string>;
RemoteTree remote_tree(const network::ResolvedNetworkSource& source,
                       const std::filesystem::path& scratch);
// The files of a tree, without its folders.
RemoteTree files_of(const RemoteTree& tree);

// Writes a file on the server through the connector, making its parent folders first.
void put_remote_file(const network::ResolvedNetworkSource& source, const std::string& path,
                     const std::string& content, const std::filesystem::path& scratch);

// The catalogue row that a synchronisation writes for a file of a network source (its remote
// id is its path); answers the row's id.
int64_t record_remote_file(const persistence::Database& db, int64_t source_id,
                           const network::RemoteEntry& entry);

}  // namespace kendrivel::testing
