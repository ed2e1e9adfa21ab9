// Test helpers for outside programs: a child process with its own environment and captured
// output, stopped by its process id when the helper ends, and an Xvfb display for window tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kendrivel::testing {

class ChildProcess {
 public:
  // nullopt removes a variable from the inherited environment.
  using Env = std::map<std::string, std::optional<std::string>>;

  // prefix runs the program through another one, e.g. setpriv.
  explicit ChildProcess(std::vector<std::string> argv, Env env = {},
                        std::vector<std::string> prefix = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the end; nullopt when it did not end within the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends SIGTERM and waits; SIGKILL when it does not end.
  std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // A line of standard output that begins with the prefix, waiting up to the timeout.
  std::optional<std::string> wait_for_stdout_line(const std::string& prefix,
                                                  std::chrono::milliseconds timeout);
  std::string stdout_text();
  std::string stderr_text();

 private:
  void drain();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> exit_code_;
  std::string out_;
  std::string err_;
};

// A private X display; DISPLAY names it while the server lives.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kendrivel::testing
