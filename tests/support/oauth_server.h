// Test helper: the real OAuth 2.0 authorisation server of tests/cloud/oauth_server (npm
// oidc-provider) on 127.0.0.1, and the scripted browser that signs in through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ports.h"
#include "support/process.h"

namespace kendrivel::testing {

struct OAuthServerOptions {
  std::vector<std::pair<std::string, std::string>> clients;  // client id, redirect URI
  int code_ttl_seconds = 60;
  int access_ttl_seconds = 3600;
  int token_delay_ms = 0;  // a token endpoint that keeps its answers back this long
  // Handed out in order as the access tokens of the token answers, so that the fake resource
  // servers can know them in advance.
  std::vector<std::string> access_tokens;
  // Written over the "expires_in" of every token answer, for a server that hands out spent tokens.
  std::optional<int> expires_in = std::nullopt;
};

class OAuthServer {
 public:
  // Throws when the server does not come up.
  explicit OAuthServer(const OAuthServerOptions& options);

  std::string auth_url() const { return origin_ + "/oauth2/authorize"; }
  std::string token_url() const { return origin_ + "/oauth2/token"; }
  std::string stderr_text() { return process_->stderr_text(); }
  // How many token answers (code exchanges and refreshes) it has given.
  int tokens_issued();

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string origin_;
};

// The command line of the scripted browser for an authorize URL (browser.mjs: --account ID,
// --deny, --state TEXT, --drop-state, --delay-ms N).
std::vector<std::string> browser_command(const std::string& url,
                                         const std::vector<std::string>& options = {});
std::string oauth_server_dir();

// The system's default browser as the sign-in tests see it: a desktop entry in
// `data_home`/applications, made the handler of http and https addresses by
// `config_home`/mimeapps.list, that appends each address it is asked to open to `record`, one a
// line. The app must run with these as XDG_DATA_HOME and XDG_CONFIG_HOME.
void install_recording_browser(const std::filesystem::path& data_home,
                               const std::filesystem::path& config_home,
                               const std::filesystem::path& record);

}  // namespace kendrivel::testing
