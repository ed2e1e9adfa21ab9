// Real WebDAV servers for tests, on 127.0.0.1 at a free port, serving a folder of the test's own
// with Basic authentication: Apache 2.4 with mod_dav (a private configuration, run in the
// foreground) and `rclone serve webdav`. Each stops, by its process id, when it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::testing {

class WebDavServer {
 public:
  virtual ~WebDavServer() = default;
  // "apache" or "rclone".
  virtual std::string name() const = 0;
  // The address of the served folder, ending in "/", without credentials.
  virtual std::string url() const = 0;
  // The folder whose contents the server serves. Write into it only before the server first
  // lists a folder (rclone caches listings); later changes go through WebDAV.
  virtual std::filesystem::path data() const = 0;
  // Hands what was written into data() to the server's user (Apache runs as www-data).
  virtual void share_data() {}
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 protected:
  std::string user_ = "kendrivel";
  std::string password_ = "s3cret pw";
};

// Apache with mod_dav_fs under /dav/. Also answers, for the redirect cases,
// /dav/redirect-same/* with 307 to /dav/landing/* and /dav/redirect-away/* with 302 to the same
// port on "localhost" (another origin).
class ApacheWebDav final : public WebDavServer {
 public:
  ApacheWebDav();
  ~ApacheWebDav() override;

  std::string name() const override { return "apache"; }
  std::string url() const override;
  std::filesystem::path data() const override { return dir_.path() / "data"; }
  void share_data() override;
  uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// rclone serve webdav; with certificates it serves HTTPS.
class RcloneWebDav final : public WebDavServer {
 public:
  struct Tls {
    std::filesystem::path cert;
    std::filesystem::path key;
  };
  explicit RcloneWebDav(std::optional<Tls> tls = std::nullopt);
  ~RcloneWebDav() override;

  std::string name() const override { return "rclone"; }
  std::string url() const override;
  std::filesystem::path data() const override { return dir_.path() / "data"; }
  uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  bool tls_ = false;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// An exclusive write lock that another client (the test) holds on a resource of the server, as a
// LOCK request with Depth infinity; `path` is relative to the server's url(). Released with
// UNLOCK by unlock() or when the object ends (a refused UNLOCK fails the test). Throws when the
// server grants no lock.
class WebDavLock {
 public:
  WebDavLock(const WebDavServer& server, const std::string& path);
  ~WebDavLock();
  WebDavLock(const WebDavLock&) = delete;
  WebDavLock& operator=(const WebDavLock&) = delete;

  void unlock();

 private:
  std::string url_;
  std::string authorization_;
  std::string
      token_;  // the Lock-Token header's value, "<opaquelocktoken:...>"; empty once released
};

}  // namespace kendrivel::testing
