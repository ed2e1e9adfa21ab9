#include "support/oauth_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace kendrivel::testing {

std::string oauth_server_dir() { return std::string(KENDRIVEL_SOURCE_DIR) + "/tests/cloud/oauth_server"; }

OAuthServer::OAuthServer(const OAuthServerOptions& options) {
  nlohmann::json config = {{"codeTtl", options.code_ttl_seconds},
                           {"accessTtl", options.access_ttl_seconds},
                           {"tokenDelayMs", options.token_delay_ms},
                           {"accessTokens", options.access_tokens},
                           {"clients", nlohmann::json::array()}};
  for (const auto& [id, redirect] : options.clients) {
    config["clients"].push_back({{"client_id", id}, {"redirect_uri", redirect}});
  }
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"node", oauth_server_dir() + "/server.mjs", config.dump()});
  std::optional<std::string> line =
      process_->wait_for_stdout_line("listening ", std::chrono::seconds(20));
  if (!line) throw std::runtime_error("oidc-provider did not start: " + process_->stderr_text());
  origin_ = "http://127.0.0.1:" + std::to_string(std::stoi(line->substr(10)));
}

int OAuthServer::tokens_issued() {
  int count = 0;
  const std::string out = process_->stdout_text();
  for (size_t at = out.find("\nissued "); at != std::string::npos; at = out.find("\nissued ", at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> browser_command(const std::string& url,
                                         const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"node", oauth_server_dir() + "/browser.mjs", url};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace kendrivel::testing
