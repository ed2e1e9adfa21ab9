/*
 * Runs the Node authorisation server as a child process, configured by a single JSON argument, and
 * learns its port from the line it prints once it listens. The constructor fixes the origin from
 * that line, and the token count is later read from the same captured output. The browser helpers
 * stand apart from the server object: one only builds a command line for the caller to run, the
 * other writes the files that make a recording script the desktop's web browser.
 */
#include "support/oauth_server.h"

#include <fstream>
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
  if (options.expires_in) config["expiresIn"] = *options.expires_in;
  for (const auto& [id, redirect] : options.clients) {
    config["clients"].push_back({{"client_id", id}, {"redirect_uri", redirect}});
  }
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"node", oauth_server_dir() + "/server.mjs", config.dump()});
  std::optional<std::string> line =
      process_->wait_for_stdout_line("listening ", std::chrono::seconds(20));
  if (!line) throw std::runtime_error("oidc-provider did not start: " + process_->stderr_text());
  // "listening " is 10 characters long, so "listening 41234" leaves "41234"; a line without a
  // number there makes stoi throw.
  origin_ = "http://127.0.0.1:" + std::to_string(std::stoi(line->substr(10)));
}

int OAuthServer::tokens_issued() {
  int count = 0;
  const std::string out = process_->stdout_text();
  // The leading newline ties the match to the start of a line. It belongs to the line being
  // counted, so going on from at + 1 still finds an "issued" line that follows directly.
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

void install_recording_browser(const std::filesystem::path& data_home,
                               const std::filesystem::path& config_home,
                               const std::filesystem::path& record) {
  namespace fs = std::filesystem;
  fs::create_directories(data_home / "applications");
  fs::create_directories(config_home);
  const fs::path script = data_home / "open-url.sh";
  // printf takes the address as an argument, not as its format, so percent escapes in a URL are
  // recorded unchanged.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(data_home / "applications" / "test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(config_home / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
         "x-scheme-handler/https=test-browser.desktop\n";
}

}  // namespace kendrivel::testing
