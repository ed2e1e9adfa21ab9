/*
 * Runs the S3 peer under Node with its data in a temporary folder, and builds the configuration
 * and secrets that let a source reach it. The constructor returns only once the peer has printed
 * its port, so the endpoint is usable from then on.
 */
#include "support/s3_servers.h"

#include <stdexcept>

#include <fmt/format.h>


namespace kendrivel::testing {

S3Server::S3Server(std::vector<std::string> buckets, std::string region,
                   std::optional<size_t> list_page)
    : region_(std::move(region)) {
  const std::string peer = KENDRIVEL_SOURCE_DIR "/tests/network/s3_peer";
  std::vector<std::string> argv = {"node",
                                   "--openssl-legacy-provider",
                                   peer + "/server.js",
                                   "0",
                                   "0",
                                   (dir_.path() / "data").string(),
                                   region_};
  // Bucket names come last, after the fixed arguments, so their number can vary.
  argv.insert(argv.end(), buckets.begin(), buckets.end());
  ChildProcess::Env env;
  if (list_page) env["S3_PEER_LIST_PAGE"] = std::to_string(*list_page);
  process_ = std::make_unique<ChildProcess>(std::move(argv), std::move(env));
  // The server listens on ports the system picks and names its own.
  const auto ready = process_->wait_for_stdout_line("ready ", std::chrono::seconds(60));
  if (!ready) throw std::runtime_error("the S3 server did not start: " + process_->stderr_text());
  // "ready " is 6 characters long; the number right after it is the port that endpoint_url() gives
  // out.
  port_ = static_cast<uint16_t>(std::stoi(ready->substr(6)));
}

S3Server::~S3Server() {
  // Stopping here comes before the members are destroyed, so the server has ended before its data
  // folder goes.
  if (process_) process_->stop();
}

Json S3Server::source_config(const std::string& bucket,
                             std::optional<std::string> base_prefix) const {
  Json config = {{"bucket", bucket},
                 {"region", region_},
                 {"access_key_id", kAccessKeyId},
                 {"endpoint_url", endpoint_url()},
                 {"path_style", true},
                 {"allow_insecure", true}};
  // The key is left out, not set to null, when no prefix is given.
  if (base_prefix) config["base_prefix"] = *base_prefix;
  return config;
}

Json S3Server::source_secrets() { return {{"secret_access_key", kSecretAccessKey}}; }

std::string S3Server::endpoint_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace kendrivel::testing
