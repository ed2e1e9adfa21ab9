// The MCP server inside the application: a listener on 127.0.0.1 with a port the system picks at
// every start, an endpoint file that publishes the port and a fresh token, and one task per
// connection that admits the client only after its first line matches the token.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "mcp/tools.h"
#include "util/cancellation.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace kendrivel::mcp {

struct ServerOptions {
  std::chrono::milliseconds token_timeout{10'000};  // for the whole token line
  size_t max_message_bytes = 4 << 20;  // longer lines are answered with an error and skipped
};

// The running server, or nothing while stopped. Starts and stops are serialised.
class McpServerState {
 public:
  explicit McpServerState(ServerOptions options = {});
  // Stops a running server and ends its network loop.
  ~McpServerState();
  McpServerState(const McpServerState&) = delete;
  McpServerState& operator=(const McpServerState&) = delete;

  // Listens, writes the endpoint file into the data folder and accepts connections. Succeeds
  // without a change while a server runs.
  Status start(const ConnectionContext& context, const std::filesystem::path& data_dir);
  // Closes the listener and every connection and removes the endpoint file; nothing while
  // stopped.
  void stop();
  bool running() const;

  struct Runtime;
  struct AcceptLoop;

 private:
  struct RunningMcpServer {
    std::filesystem::path endpoint_file;
    CancellationToken cancellation;
    std::shared_ptr<AcceptLoop> loop;  // closed by the network loop's thread
  };
  std::shared_ptr<Runtime> runtime_;
  mutable Mutex mutex_;  // serialises starts and stops over running_
  std::optional<RunningMcpServer> running_ GUARDED_BY(mutex_);
};

}  // namespace kendrivel::mcp
