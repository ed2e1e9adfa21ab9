// Test helper: the real executable started headless in test mode with its end-to-end bridge and
// its own data folders under a home folder; commands are called as JSON over HTTP, black box.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/process.h"
#include "util/event_sink.h"

namespace kendrivel::testing {

class BridgeApp {
 public:
  // Starts the executable and waits for the bridge's address; throws when it does not come.
  // `extra` adds to or overrides the environment of the test mode (KENDRIVEL_DATA_DIR, say).
  BridgeApp(const std::string& executable, const std::filesystem::path& home,
            ChildProcess::Env extra = {});

  uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& token() const { return token_; }
  ChildProcess& process() { return process_; }

  // {"ok":true,"result":...} or {"ok":false,"error":"..."}
  Json invoke(const std::string& command, const Json& arguments);
  // The result of a call that must succeed.
  Json result_of(const std::string& command, const Json& arguments);

  // Ends the process; answers its exit code.
  std::optional<int> stop() { return process_.stop(); }

 private:
  ChildProcess process_;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace kendrivel::testing
