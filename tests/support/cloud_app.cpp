/*
 * Prepares a catalogue, credentials and fake cloud services, then runs the real executable against
 * them. The methods that add rows or change settings write straight to the catalogue, so they must
 * come before start, which gives the catalogue up to the app. From then on the test works through
 * the app's bridge and its event stream. Both stop and kill end the process but keep the data and
 * credentials, so start can follow again; the destructor removes the credentials.
 */
#include "support/cloud_app.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "credentials/credential_store.h"
#include "network/descriptor.h"
#include "network/s3_config.h"
#include "network/webdav_config.h"
#include "persistence/paths.h"
#include "persistence/row_writers.h"
#include "persistence/settings.h"
#include "persistence/sources.h"
#include "util/clock.h"
#include "util/expected_macros.h"

namespace kendrivel::testing {

namespace {

using namespace std::chrono_literals;

int64_t cloud_source(const persistence::Database& db, std::string_view name,
                     models::CloudProvider provider, std::string_view account) {
  auto source = persistence::insert_cloud_source(db, name, provider, account, std::nullopt);
  if (!source) throw std::runtime_error(source.error().message());
  return source->id;
}

}  // namespace

CloudApp::CloudApp(const PrivateSecretService& keyring) : keyring_(keyring) {
  graph_.set_user(std::string(kOneDriveAccount), "Megan Bowen", "megan@example.com");
  graph_.accept_token(std::string(kToken));
  dropbox_.set_account(std::string(kDropboxAccount), "Franz Ferdinand", "franz@example.com");
  dropbox_.accept_token(std::string(kToken));
  // In seconds, so the stored tokens do not pass their expiry while a test runs.
  const int64_t a_day_from_now = unix_now() + 86400;
  for (std::string_view account : {kOneDriveAccount, kDropboxAccount}) {
    if (auto stored = credentials::store_tokens(account, kToken, "refresh-token", a_day_from_now);
        !stored) {
      throw std::runtime_error(stored.error().message());
    }
  }
  auto db = persistence::Database::open(data_.path() / persistence::kDatabaseFileName);
  if (!db) throw std::runtime_error(db.error().message());
  catalogue_.emplace(std::move(*db));
  onedrive_source_ =
      cloud_source(*catalogue_, "OneDrive", models::CloudProvider::kOneDrive, kOneDriveAccount);
  dropbox_source_ =
      cloud_source(*catalogue_, "Dropbox", models::CloudProvider::kDropbox, kDropboxAccount);
}

// The event stream goes first, which joins its reader thread, then the app, and the credentials
// last, so that no running app loses them midway.
CloudApp::~CloudApp() {
  events_.reset();
  if (app_) app_->stop();
  for (std::string_view account : {kOneDriveAccount, kDropboxAccount}) {
    credentials::delete_credential(account);
  }
  for (const auto& [id, key] : network_credentials_) credentials::delete_credential(key);
}

int64_t CloudApp::add_file(int64_t source_id, std::string_view path, std::string_view remote_id,
                           uint64_t size) {
  const std::string name(persistence::final_component(path).value_or(std::string(path)));
  // The row and the source's file_count change in one writer call, so the app later finds a count
  // that matches its files. An error in either statement leaves the lambda and is thrown below.
  auto id = catalogue_->with_writer([&](persistence::Connection& conn) -> Result<int64_t> {
    RETURN_IF_ERROR(conn.execute(
        "INSERT INTO files (source_id, name, extension, path, size, modified_at, remote_id, "
        "parent_path) VALUES (?1, ?2, ?3, ?4, ?5, 100, ?6, ?7)",
        source_id, name, persistence::extension_of(name), path, static_cast<int64_t>(size),
        remote_id, persistence::parent_path_of(path)));
    // SQLite keeps the last row id per connection, so it is read on the one that made the insert.
    const int64_t row = sqlite3_last_insert_rowid(conn.handle());
    // COALESCE makes a NULL count start from 0; NULL + 1 would stay NULL.
    RETURN_IF_ERROR(conn.execute(
        "UPDATE sources SET file_count = COALESCE(file_count, 0) + 1 WHERE id = ?1", source_id));
    return row;
  });
  if (!id) throw std::runtime_error(id.error().message());
  return *id;
}

void CloudApp::add_folder(int64_t source_id, std::string_view path) {
  const std::string name(persistence::final_component(path).value_or(std::string(path)));
  if (auto added = persistence::upsert_folder(*catalogue_, source_id, path, name); !added) {
    throw std::runtime_error(added.error().message());
  }
}

void CloudApp::enable_mcp_server() {
  if (auto written = persistence::write_mcp_server_enabled(*catalogue_, true); !written) {
    throw std::runtime_error(written.error().message());
  }
}

void CloudApp::set_sync_interval(uint32_t minutes) {
  if (auto written = persistence::write_sync_interval_minutes(*catalogue_, minutes); !written) {
    throw std::runtime_error(written.error().message());
  }
}

int64_t CloudApp::add_webdav_source(std::string_view name, const WebDavServer& server) {
  return add_network_source(
      name, network::webdav_descriptor(),
      Json{{"server_url", server.url()}, {"username", server.user()}, {"allow_insecure", true}},
      Json{{"password", server.password()}});
}

int64_t CloudApp::add_s3_source(std::string_view name, const S3Server& server,
                                const std::string& bucket) {
  return add_network_source(name, network::s3_descriptor(), server.source_config(bucket),
                            S3Server::source_secrets());
}

// Splits the settings by the descriptor: the secrets go to the credential store under a key made
// from the protocol and the canonical endpoint, while the source row gets the stored part and that
// key.
int64_t CloudApp::add_network_source(std::string_view name,
                                     const network::ConnectorDescriptor& descriptor,
                                     const Json& config, const Json& secrets) {
  const network::SplitSettings split = network::split_settings(descriptor, config, secrets);
  const std::string protocol = descriptor.id;
  // Every protocol other than "s3" is read as WebDAV here, so a further connector needs a branch
  // of its own.
  const network::ConnectorEndpoint endpoint = protocol == "s3"
                                                  ? network::s3_endpoint(split.stored)
                                                  : network::webdav_endpoint(split.stored);
  const std::string key = network::network_credential_key(protocol, endpoint.canonical);
  // Stored before the row is inserted, so no source row names a key without secrets behind it.
  if (auto stored = credentials::store_secrets(key, split.secrets); !stored) {
    throw std::runtime_error(stored.error().message());
  }
  auto source = persistence::insert_network_source(*catalogue_, name, protocol, endpoint.canonical,
                                                   endpoint.display, split.stored, key);
  if (!source) throw std::runtime_error(source.error().message());
  // Remembered so that the destructor can delete the secret.
  network_credentials_[source->id] = key;
  return source->id;
}

// Takes effect at the next start, which builds the environment afresh; a later value for the same
// name replaces the earlier one.
void CloudApp::add_env(const ChildProcess::Env& env) {
  for (const auto& [name, value] : env) extra_env_[name] = value;
}

// The keyring's home and data folder are the app's too.
ChildProcess::Env CloudApp::app_env() const {
  ChildProcess::Env env = keyring_.env();
  // insert keeps an entry that the keyring's environment already has, whereas the loop below
  // assigns, so values from add_env win over both.
  env.insert({{"KENDRIVEL_DATA_DIR", data_.path().string()},
              {"KENDRIVEL_E2E_GRAPH_BASE_URL", graph_.base_url()},
              {"KENDRIVEL_E2E_DROPBOX_API_BASE", dropbox_.api_base()},
              {"KENDRIVEL_E2E_DROPBOX_CONTENT_BASE", dropbox_.api_base()}});
  for (const auto& [name, value] : extra_env_) env[name] = value;
  return env;
}

void CloudApp::start(const std::string& executable) {
  // Closes the test's own database before the app opens the same file. Methods that use the
  // catalogue must not be called after this.
  catalogue_.reset();
  // HOME from app_env overrides the home folder passed here, because BridgeApp applies the extra
  // entries over its defaults.
  app_.emplace(executable, home_.path(), app_env());
  events_.emplace(app_->port(), app_->token());
  // Events emitted before the bridge has taken the stream would be missed, so start returns only
  // once it is connected.
  if (!events_->wait_connected(10s)) throw std::runtime_error("no event stream");
}

// Answers nullopt when no app is running, so a second call does no harm.
std::optional<int> CloudApp::stop() {
  events_.reset();
  std::optional<int> code = app_ ? app_->stop() : std::nullopt;
  app_.reset();
  return code;
}

// Ends the app as a crash would: SIGKILL cannot be caught, so none of its shutdown code runs. The
// global kill needs its "::" because this method hides the name.
void CloudApp::kill() {
  events_.reset();
  if (!app_) return;
  ::kill(app_->process().pid(), SIGKILL);
  // Waits for the process to be gone, so that a following start does not share the data folder
  // with it.
  if (!app_->process().wait(10s)) throw std::runtime_error("the killed app did not end");
  app_.reset();
}

// The endpoint file is in the app's data folder, which follows HOME and XDG_DATA_HOME.
ChildProcess::Env CloudApp::mcp_bridge_env() const {
  // Built from app_env, so folders changed through add_env are followed; at() throws if either
  // name is absent.
  const ChildProcess::Env app = app_env();
  return {{"HOME", app.at("HOME")},
          {"XDG_DATA_HOME", app.at("XDG_DATA_HOME")},
          {"KENDRIVEL_DATA_DIR", std::nullopt}};
}

std::vector<std::string> CloudApp::listed_paths(int64_t source_id) {
  std::vector<std::string> paths;
  for (const Json& row :
       app_->result_of("get_files", {{"sourceId", source_id}, {"limit", 1000}, {"offset", 0}})) {
    paths.push_back(row["path"]);
  }
  // Sorted so that tests can compare the paths without depending on the order of the app's
  // listing, of which at most 1000 rows are asked for.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> CloudApp::event_names_since(size_t first) const {
  std::vector<std::string> names = events_->sink().names();
  // `first` is a number of events already seen: of a, b, c with 1, b and c remain. The min keeps
  // the iterator in range, so a larger number than there are events gives an empty list.
  names.erase(names.begin(), names.begin() + std::min(first, names.size()));
  return names;
}

}  // namespace kendrivel::testing
