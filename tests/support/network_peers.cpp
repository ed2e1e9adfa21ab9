#include "support/network_peers.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "credentials/credential_store.h"
#include "net/curl_http_client.h"
#include "network/s3_connector.h"
#include "network/webdav_connector.h"
#include "persistence/paths.h"
#include "persistence/remote_delta.h"
#include "persistence/sources.h"

namespace kendrivel::testing {

namespace fs = std::filesystem;

namespace {

// Gives the same key on each call, so connectors registered separately agree on it.
class FixedIdentityKey final : public network::IdentityKeySource {
 public:
  Result<std::string> identity_key() const override { return std::string("test identity key"); }
};

}  // namespace

network::ConnectorClients connector_clients() {
  return {
      std::make_shared<net::CurlHttpClient>(net::ClientOptions{.user_agent = "Kendrivel/1.8.2"}),
      std::make_shared<net::CurlHttpClient>(net::ClientOptions{
          .user_agent = "Kendrivel/1.8.2", .accept_untrusted_certificates = true})};
}

void register_network_connectors(network::ConnectorRegistry& registry,
                                 const persistence::Database& db) {
  registry.register_connector(std::make_shared<network::WebDavConnector>(
      connector_clients(), db, std::make_shared<FixedIdentityKey>()));
  registry.register_connector(std::make_shared<network::S3Connector>(connector_clients()));
}

NetworkPeers::NetworkPeers(Servers servers) {
  if (servers.rclone) rclone.emplace();
  if (servers.s3) {
    s3.emplace(std::vector<std::string>{"bucket"}, "eu-central-1", servers.s3_list_page);
  }
}

// "rclone" may be asked for only if the constructor was told to start it, as the optional is empty
// otherwise. Any other kind gets Apache.
WebDavServer& NetworkPeers::webdav(std::string_view kind) {
  if (kind == "rclone") return *rclone;
  return apache;
}

int64_t NetworkPeers::add_source(const persistence::Database& db, const std::string& kind,
                                 const std::string& root, const std::string& name,
                                 std::optional<std::string> address) {
  std::string protocol = "webdav";
  Json config;
  Json secrets;
  if (kind == "s3") {
    protocol = "s3";
    if (!address) address = s3->endpoint_url();
    config = s3->source_config("bucket", root);
    config["endpoint_url"] = *address;
    secrets = S3Server::source_secrets();
  } else {
    const WebDavServer& server = webdav(kind);
    const Json base = {{"username", server.user()}, {"allow_insecure", true}};
    secrets = {{"password", server.password()}};
    // A given address takes the place of the server's own, and no folder is created then.
    if (!address) {
      address = server.url();
      // The folder is created from the server's top, because the source's own server_url already
      // points inside it.
      Json top = base;
      top["server_url"] = *address;
      auto webdav =
          std::make_shared<network::WebDavConnector>(connector_clients(), std::nullopt, nullptr);
      auto made = webdav->create_folder({.config = top, .secrets = secrets}, "/" + root);
      EXPECT_TRUE(made) << made.error().message();
    }
    config = base;
    // The parts are joined as they stand, so the address must end in a slash: "A/" and "docs" give
    // the server_url "A/docs/" and the endpoint "A/docs".
    config["server_url"] = *address + root + "/";
  }
  const std::string endpoint = *address + root;
  // The endpoint in the key keeps the secrets of different servers and roots apart.
  const std::string key = "network-test-" + endpoint;
  auto stored = credentials::store_secrets(key, secrets);
  EXPECT_TRUE(stored) << stored.error().message();
  auto source = persistence::insert_network_source(db, name, protocol, endpoint, root, config, key);
  EXPECT_TRUE(source) << source.error().message();
  return source ? source->id : 0;
}

// Walks the tree with a stack of folders still to list, starting from "", the source's root. A
// folder that cannot be listed ends the walk, and the entries found so far are returned.
std::vector<network::RemoteEntry> remote_entries(const network::ResolvedNetworkSource& source) {
  std::vector<network::RemoteEntry> entries;
  std::vector<std::string> folders{""};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    auto children = source.connector->list_children(source.settings, folder);
    EXPECT_TRUE(children) << children.error().message();
    if (!children) break;
    for (auto& child : *children) {
      // The path has to be copied before the entry is moved into the result.
      if (child.is_dir) folders.push_back(child.path);
      entries.push_back(std::move(child));
    }
  }
  return entries;
}

RemoteTree remote_tree(const network::ResolvedNetworkSource& source, const fs::path& scratch) {
  RemoteTree tree;
  for (const auto& entry : remote_entries(source)) {
    if (entry.is_dir) {
      // The slash at the end keeps empty folders visible in a comparison and is what files_of()
      // goes by to leave folders out.
      tree[entry.path + "/"] = "";
      continue;
    }
    auto file = source.connector->download(source.settings, entry.path, scratch);
    EXPECT_TRUE(file) << file.error().message();
    tree[entry.path] = file ? read_file(*file) : "?";
    // Removing each download once it is read keeps scratch from filling up with the whole tree.
    if (file) fs::remove(*file);
  }
  return tree;
}

RemoteTree files_of(const RemoteTree& tree) {
  RemoteTree files;
  for (const auto& [path, content] : tree) {
    if (!path.ends_with("/")) files[path] = content;
  }
  return files;
}

void put_remote_file(const network::ResolvedNetworkSource& source, const std::string& path,
                     const std::string& content, const fs::path& scratch) {
  // Creates the parents from the top down: "/a/b/c.txt" needs "/a" and then "/a/b". Searching from
  // position 1 skips the leading slash, which would give an empty folder path.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    auto made = source.connector->create_folder(source.settings, path.substr(0, slash));
    EXPECT_TRUE(made) << made.error().message();
  }
  const fs::path file = scratch / "upload.tmp";
  write_file(file, content);
  auto sent = source.connector->upload(source.settings, file, path);
  EXPECT_TRUE(sent) << sent.error().message();
  fs::remove(file);
}

int64_t record_remote_file(const persistence::Database& db, int64_t source_id,
                           const network::RemoteEntry& entry) {
  // Without a name the part after the last slash is used, "b.txt" for "/a/b.txt". A path with no
  // slash is kept whole, since npos + 1 wraps to 0.
  const std::string name = entry.name.empty() ? entry.path.substr(entry.path.rfind('/') + 1)
                                              : entry.name;
  auto id = persistence::upsert_cloud_file_row(
      db, source_id, entry.path, name, persistence::extension_of(name),
      static_cast<int64_t>(entry.size.value_or(0)), entry.modified.value_or(0), entry.path,
      std::nullopt, persistence::parent_path_of(entry.path));
  EXPECT_TRUE(id) << id.error().message();
  return id ? *id : 0;
}

}  // namespace kendrivel::testing
