// The running instance's door for a second launch on the same data folder: a Unix socket,
// "kendrivel.sock" beside the instance lock, bound by the process that holds the lock. A second
// launch connects to it to ask the running one to show its window, and reads the answer.
// Connecting is the whole request, so the running side never waits for a client's bytes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "util/result.h"

namespace kendrivel::platform {

class InstanceChannel {
 public:
  // Binds the socket, replacing the one a process that ended left behind: call it only while
  // holding the instance lock of the folder.
  static Result<InstanceChannel> listen(const std::filesystem::path& data_dir);

  InstanceChannel(InstanceChannel&& other) noexcept;
  InstanceChannel& operator=(InstanceChannel&&) = delete;
  InstanceChannel(const InstanceChannel&) = delete;
  ~InstanceChannel();

  // The listening socket, readable while requests wait (non-blocking).
  int fd() const { return fd_; }
  // Takes the next waiting request: for a connection of this user, `show` runs and then the
  // answer goes back; connections of other users are closed unanswered. False when none waits.
  bool serve_next(const std::function<void()>& show) const;

 private:
  InstanceChannel(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::filesystem::path path_;
};

// Asks the instance that runs on the data folder to show its window and waits up to `timeout`
// for its answer. Fails with kUnavailable when no instance listens there.
Status request_show(const std::filesystem::path& data_dir, std::chrono::milliseconds timeout);

}  // namespace kendrivel::platform
