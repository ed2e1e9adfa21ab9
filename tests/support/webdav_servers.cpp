/*
 * Runs Apache or rclone as a WebDAV server on a free loopback port, and lets a test hold a lock as
 * a second client. The server constructors return once the port accepts connections and throw if
 * it does not; the destructors stop the process. WebDavLock copies the URL and credentials from a
 * server, which must still be running when the lock is released.
 */
#include "support/webdav_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/curl_http_client.h"
#include "network/digests.h"

namespace kendrivel::testing {

namespace {

using namespace std::chrono_literals;

bool accepts_connections(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

void wait_until_listening(ChildProcess& process, uint16_t port, const std::string& name) {
  // The sleep sits in the loop's step, so the first probe comes at once and later ones 50 ms
  // apart, for up to 20 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    if (accepts_connections(port)) return;
    // A process that has ended will not listen any more, so its output is reported without waiting
    // for the deadline.
    if (!process.running()) break;
  }
  throw std::runtime_error(fmt::format("{} did not start: {}{}", name, process.stdout_text(),
                                       process.stderr_text()));
}

void run_or_throw(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  auto code = child.wait(30s);
  if (code != 0) {
    throw std::runtime_error(fmt::format("{} failed: {}", argv.front(), child.stderr_text()));
  }
}

}  // namespace

ApacheWebDav::ApacheWebDav() : port_(free_loopback_port()) {
  // The mode set below is 0711: execute without read lets other users pass through to names they
  // know, but not list the folder.
  const auto root = dir_.path();
  // Apache's workers run as www-data and must reach the served folder.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec);
  std::filesystem::create_directories(data());
  run_or_throw({"htpasswd", "-bc", (root / "htpasswd").string(), user_, password_});
  const std::string modules = "/usr/lib/apache2/modules";
  std::string config;
  // The configuration below relies on these: alias serves both Alias and Redirect, authn_file the
  // AuthUserFile, authz_user the valid-user rule, and dav_fs the file storage and lock database
  // behind "Dav On".
  for (const char* module : {"mpm_event", "authz_core", "authn_core", "auth_basic", "authn_file",
                             "authz_user", "alias", "dav", "dav_fs"}) {
    config += fmt::format("LoadModule {}_module {}/mod_{}.so\n", module, modules, module);
  }
  config += fmt::format(R"(ServerName 127.0.0.1
Listen 127.0.0.1:{port}
ServerRoot {root}
DefaultRuntimeDir {root}
PidFile {root}/httpd.pid
ErrorLog {root}/error.log
LogLevel warn
User www-data
Group www-data
DavLockDB {root}/lock/db
Redirect 307 /dav/redirect-same http://127.0.0.1:{port}/dav/landing
Redirect 302 /dav/redirect-away http://localhost:{port}/dav/landing
Alias /dav {data}
<Directory {data}>
  Require all granted
</Directory>
<Location /dav>
  Dav On
  AuthType Basic
  AuthName "kendrivel"
  AuthUserFile {root}/htpasswd
  Require valid-user
</Location>
)",
                        fmt::arg("port", port_), fmt::arg("root", root.string()),
                        fmt::arg("data", data().string()));
  write_file(root / "httpd.conf", config);
  std::filesystem::create_directories(root / "lock");
  // The workers create the lock database and change the served files, so both folders must be
  // theirs. Giving files to another user takes root rights; without them the constructor throws
  // here.
  run_or_throw({"chown", "-R", "www-data:www-data", (root / "lock").string(), data().string()});
  // FOREGROUND keeps Apache from detaching, so the child watched and stopped here is the server
  // itself.
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/sbin/apache2", "-f", (root / "httpd.conf").string(), "-DFOREGROUND"});
  wait_until_listening(*process_, port_, "apache2");
}

ApacheWebDav::~ApacheWebDav() {
  if (process_) process_->stop();
}

std::string ApacheWebDav::url() const { return fmt::format("http://127.0.0.1:{}/dav/", port_); }

// Files a test writes straight into data() belong to the test's user; this hands them to the
// workers, and has to be called again after further writes.
void ApacheWebDav::share_data() {
  run_or_throw({"chown", "-R", "www-data:www-data", data().string()});
}

RcloneWebDav::RcloneWebDav(std::optional<Tls> tls)
    : tls_(tls.has_value()), port_(free_loopback_port()) {
  std::filesystem::create_directories(data());
  // The --config path lies in the temporary folder, which keeps the user's own rclone settings out
  // of the test.
  std::vector<std::string> argv = {"rclone",        "serve",
                                   "webdav",        data().string(),
                                   "--addr",        fmt::format("127.0.0.1:{}", port_),
                                   "--user",        user_,
                                   "--pass",        password_,
                                   "--config",      (dir_.path() / "rclone.conf").string()};
  if (tls) {
    argv.insert(argv.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
  }
  process_ = std::make_unique<ChildProcess>(argv);
  wait_until_listening(*process_, port_, "rclone");
}

RcloneWebDav::~RcloneWebDav() {
  if (process_) process_->stop();
}

std::string RcloneWebDav::url() const {
  return fmt::format("{}://127.0.0.1:{}/", tls_ ? "https" : "http", port_);
}

// The path is appended as it stands to a URL that ends in '/', so it needs no leading slash and
// must already be percent-encoded.
WebDavLock::WebDavLock(const WebDavServer& server, const std::string& path)
    : url_(server.url() + path),
      authorization_("Basic " + network::base64(server.user() + ":" + server.password())) {
  auto locked = net::CurlHttpClient().send(
      {.method = "LOCK",
       .url = url_,
       .headers = {{"Authorization", authorization_},
                   {"Content-Type", "application/xml"},
                   {"Depth", "infinity"},
                   {"Timeout", "Second-600"}},
       .body = std::string(R"(<?xml version="1.0"?><lockinfo xmlns="DAV:">)"
                           R"(<lockscope><exclusive/></lockscope>)"
                           R"(<locktype><write/></locktype>)"
                           R"(<owner>another client</owner></lockinfo>)")});
  if (!locked) throw std::runtime_error("LOCK " + url_ + ": " + locked.error().message());
  // A server answers 201 when LOCK creates the resource, and that throws too, so the path must
  // exist beforehand.
  if (locked->status != 200 || !locked->header("Lock-Token")) {
    throw std::runtime_error(
        fmt::format("LOCK {}: HTTP {} {}", url_, locked->status, locked->body));
  }
  // Kept exactly as received, angle brackets included, since UNLOCK sends the token in the same
  // form.
  token_ = std::string(*locked->header("Lock-Token"));
}

WebDavLock::~WebDavLock() { unlock(); }

void WebDavLock::unlock() {
  // An empty token means the lock was already given back, so the destructor does nothing after an
  // explicit unlock().
  if (token_.empty()) return;
  auto released = net::CurlHttpClient().send(
      {.method = "UNLOCK",
       .url = url_,
       .headers = {{"Authorization", authorization_}, {"Lock-Token", token_}}});
  if (!released || released->status != 204) {
    // Records a test failure instead of throwing, because this also runs in the destructor.
    ADD_FAILURE() << "UNLOCK " << url_ << ": "
                  << (released ? std::to_string(released->status) : released.error().message());
  }
  // Cleared after a failure as well, so the destructor does not try and report a second time.
  token_.clear();
}

}  // namespace kendrivel::testing
