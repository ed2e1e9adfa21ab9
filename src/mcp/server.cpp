/*
 * Serves MCP clients over a loopback socket. start binds a free port, publishes it with a token in
 * the endpoint file and sets the accept loop going; each accepted client must send that token as
 * its first line, after which every line is a message for its session. Socket work and connection
 * state stay on the single network thread. Tool bodies run on a pool, and their replies are posted
 * back to that thread to be written in turn. stop cancels, closes everything through the same
 * thread and removes the endpoint file.
 */
#include "mcp/server.h"

#include <cstring>
#include <deque>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>
#include <boost/asio.hpp>

#include "mcp/endpoint_file.h"
#include "mcp/request_id.h"
#include "mcp/tool_server.h"
#include "util/blocking_pool.h"
#include "util/utf8.h"

namespace kendrivel::mcp {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr size_t kMaxTokenLineBytes = 256;
// A client's requests beyond these wait in its socket until earlier answers are out, so a client
// that floods or never reads holds a bounded amount of memory.
constexpr size_t kMaxCallsInFlight = 8;
constexpr size_t kMaxQueuedWrites = 8;

// Equal length, then every byte pair combined, never stopping at the first difference.
bool token_matches(std::string_view line, std::string_view token) {
  if (line.size() != token.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    difference |= static_cast<unsigned char>(line[i] ^ token[i]);
  }
  return difference == 0;
}

}  // namespace

// The network loop (one thread of its own, not a task of the runner, because every socket of the
// server is served by asynchronous operations on it) and the pool that runs tool bodies, which
// block on the catalogue.
struct McpServerState::Runtime {
  // The thread starts in the body, when all members exist. The work guard keeps io.run() from
  // returning while no socket operation is pending.
  explicit Runtime(ServerOptions opts) : options(opts) {
    thread = std::thread([this] { io.run(); });
  }
  // io.stop() ends the loop without waiting for queued handlers, and the join comes before any
  // member is destroyed. As tools is declared after io it is destroyed first, so io is still there
  // while the pool goes.
  ~Runtime() {
    work.reset();
    io.stop();
    thread.join();
  }
  ServerOptions options;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  BlockingPool tools{BlockingPool::Options{.max_threads = 16}};
  std::thread thread;
};

namespace {

// One client. Every pending operation holds a shared pointer to the connection, which keeps it
// alive until its last handler has run; the accept loop holds only weak ones. It must therefore be
// owned by a shared_ptr before start is called.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::string token, CancellationToken cancel,
             ConnectionContext context, McpServerState::Runtime& runtime)
      : socket_(std::move(socket)),
        timer_(runtime.io),
        token_(std::move(token)),
        cancel_(std::move(cancel)),
        context_(std::move(context)),
        runtime_(runtime) {}

  void start() {
    // One timer covers the whole token line, so sending it byte by byte gains no extra time.
    timer_.expires_after(runtime_.options.token_timeout);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // Cancelling does not recall a handler that is already queued with success, so session_ is
      // checked too: it is set once the token was accepted.
      if (ec || self->session_ || self->closed_) return;
      self->reject("token timeout");
    });
    read_token_byte();
  }

  void close() {
    // Closing aborts the pending operations, whose handlers then find closed_ set and return
    // without touching the socket.
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  void reject(std::string_view reason) {
    spdlog::warn("MCP connection rejected: {}", reason);
    close();
  }

  // Reads a single byte at a time, so nothing after the newline is taken and the first message
  // stays in the socket for read_messages.
  void read_token_byte() {
    asio::async_read(socket_, asio::buffer(&byte_, 1),
                     [self = shared_from_this()](boost::system::error_code ec, size_t) {
                       self->on_token_byte(ec);
                     });
  }

  void on_token_byte(boost::system::error_code ec) {
    if (closed_) return;
    if (ec == asio::error::eof) return reject("connection closed before token");
    if (ec) return reject("read error: " + ec.message());
    if (byte_ != '\n') {
      if (line_.size() >= kMaxTokenLineBytes) return reject("token line too long");
      line_.push_back(byte_);
      return read_token_byte();
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (find_invalid_utf8(line_)) return reject("token not valid UTF-8");
    const bool right = token_matches(line_, token_);
    // The same buffer collects the messages that follow, so it must be empty by then.
    line_.clear();
    if (!right) return reject("bad token");
    timer_.cancel();
    if (cancel_.is_cancelled()) return close();
    session_ = std::make_unique<McpSession>(context_);
    read_messages();
  }

  void read_messages() {
    if (closed_) return;
    // The limits are tested before a read, not for each message: all lines already in the buffer
    // are handled, so the counts can go past 8. While paused no read is pending, and resume starts
    // the next one.
    if (calls_in_flight_ >= kMaxCallsInFlight || writes_.size() >= kMaxQueuedWrites) {
      paused_ = true;
      return;
    }
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              self->on_bytes(ec, n);
                            });
  }

  void on_bytes(boost::system::error_code ec, size_t count) {
    if (closed_) return;
    if (ec) {
      if (ec != asio::error::eof && ec != asio::error::operation_aborted) {
        spdlog::debug("MCP connection ended: {}", ec.message());
      }
      // The end of the client's input closes the whole connection; send drops the replies of calls
      // still running.
      return close();
    }
    std::string_view bytes(buffer_.data(), count);
    // One read may hold several lines or a piece of one. For "ab", a newline and "cd", the first
    // line is handled and "cd" waits in line_ for the next read.
    while (!bytes.empty() && !closed_) {
      const size_t end = bytes.find('\n');
      const std::string_view part = bytes.substr(0, end);
      if (!discarding_ && line_.size() + part.size() > runtime_.options.max_message_bytes) {
        // The line is not kept, but its id is looked for in all of it.
        discarding_.emplace();
        // The part kept so far goes in before the new one, so the scanner sees the message from
        // its first byte.
        discarding_->feed(line_);
        // Swapping with an empty string gives the memory back, which clear() need not do.
        std::string().swap(line_);
      }
      if (discarding_) {
        discarding_->feed(part);
      } else {
        line_.append(part);
      }
      if (end == std::string_view::npos) break;
      bytes.remove_prefix(end + 1);
      if (discarding_) {
        // Only the long line is refused; the connection goes on with the line after it.
        send(McpSession::too_large_reply(discarding_->id()));
        discarding_.reset();
      } else {
        handle_line();
      }
    }
    read_messages();
  }

  // Handles one complete line. Blank lines get no answer; otherwise the session may give a reply
  // to send now, work for the pool, or neither.
  void handle_line() {
    std::string line = std::move(line_);
    line_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    auto step = session_->on_message(line);
    if (step.reply) send(std::move(*step.reply));
    if (step.work) {
      ++calls_in_flight_;
      runtime_.tools.post([self = shared_from_this(), work = std::move(step.work)] {
        std::string reply = work();
        // The worker only computes the reply. Counting down, sending and resuming happen on the
        // network thread, which is why the members need no lock.
        asio::post(self->runtime_.io, [self, reply = std::move(reply)]() mutable {
          --self->calls_in_flight_;
          self->send(std::move(reply));
          if (self->paused_) self->resume();
        });
      });
    }
  }

  void resume() {
    // Both limits must have room again. If one has not, paused_ stays set and the next finished
    // call or write tries once more.
    if (calls_in_flight_ < kMaxCallsInFlight && writes_.size() < kMaxQueuedWrites) {
      paused_ = false;
      read_messages();
    }
  }

  void send(std::string line) {
    if (closed_) return;
    line.push_back('\n');
    writes_.push_back(std::move(line));
    // Writes on one socket must not overlap, so one is started only when the queue was empty;
    // otherwise write_front goes on to this line when its turn comes.
    if (writes_.size() == 1) write_front();
  }

  void write_front() {
    // The line stays at the front until it is written, because the buffer only points to it.
    // Appending to a deque leaves references to its elements valid.
    asio::async_write(socket_, asio::buffer(writes_.front()),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (self->closed_) return;
                        if (ec) return self->close();
                        self->writes_.pop_front();
                        if (!self->writes_.empty()) self->write_front();
                        if (self->paused_) self->resume();
                      });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  const std::string token_;
  CancellationToken cancel_;
  ConnectionContext context_;
  McpServerState::Runtime& runtime_;
  // Everything below is touched only on the network loop's thread.
  char byte_ = 0;
  std::string line_;
  std::optional<RequestIdScanner> discarding_;  // inside a line too long to keep
  std::array<char, 8192> buffer_{};
  std::unique_ptr<McpSession> session_;  // once the token was right
  std::deque<std::string> writes_;
  size_t calls_in_flight_ = 0;
  bool paused_ = false;
  bool closed_ = false;
};

}  // namespace

// Accepts clients one after another and remembers the open connections so that they can be closed
// together. Its pending handlers keep it alive.
struct McpServerState::AcceptLoop : std::enable_shared_from_this<AcceptLoop> {
  AcceptLoop(tcp::acceptor listener, std::string endpoint_token, CancellationToken token,
             ConnectionContext connection_context, Runtime& server_runtime)
      : acceptor(std::move(listener)),
        token_text(std::move(endpoint_token)),
        cancellation(std::move(token)),
        context(std::move(connection_context)),
        runtime(server_runtime),
        retry(server_runtime.io) {}

  void accept_next() {
    if (cancellation.is_cancelled()) return;
    acceptor.async_accept(
        [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
          self->on_accept(ec, std::move(socket));
        });
  }

  void on_accept(boost::system::error_code ec, tcp::socket socket) {
    // Closing the acceptor in shut_down aborts the pending accept, which ends the chain here.
    if (cancellation.is_cancelled() || ec == asio::error::operation_aborted) return;
    if (ec) {
      spdlog::warn("MCP accept failed: {}", ec.message());
      // Out of descriptors or memory, an immediate retry fails the same way and spins the
      // loop; wait until connections had a moment to end.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_memory ||
          ec == asio::error::no_buffer_space) {
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([self = shared_from_this()](boost::system::error_code wait_error) {
          if (!wait_error) self->accept_next();
        });
        return;
      }
      return accept_next();
    }
    boost::system::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    if (!peer_error)
      spdlog::debug("MCP connection from {}:{}", peer.address().to_string(), peer.port());
    auto connection = std::make_shared<Connection>(std::move(socket), token_text,
                                                   cancellation.child(), context, runtime);
    // Dropping the ended connections at each accept keeps the list from growing with every client
    // ever served.
    std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
    connections.push_back(connection);
    connection->start();
    accept_next();
  }

  // On the network loop's thread: the listener and every open connection close.
  void shut_down() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    for (const auto& weak : connections) {
      if (auto connection = weak.lock()) connection->close();
    }
    connections.clear();
  }

  tcp::acceptor acceptor;
  const std::string token_text;
  CancellationToken cancellation;
  ConnectionContext context;
  Runtime& runtime;
  asio::steady_timer retry;
  std::vector<std::weak_ptr<Connection>> connections;  // the network loop's thread only
};

McpServerState::McpServerState(ServerOptions options)
    : runtime_(std::make_shared<Runtime>(options)) {}

McpServerState::~McpServerState() {
  // stop posts to the loop and therefore needs the runtime, which goes only afterwards.
  stop();
  runtime_.reset();
}

// Does nothing and succeeds when the server is already running. On a failure running_ stays empty
// and the local listener closes on return, so start can be called again.
Status McpServerState::start(const ConnectionContext& context,
                             const std::filesystem::path& data_dir) {
  MutexLock lock(mutex_);
  if (running_) return {};
  boost::system::error_code ec;
  tcp::acceptor listener(runtime_->io);
  // Port 0 lets the system choose a free port, which is read back below for the endpoint file.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  if (listener.open(loopback.protocol(), ec); !ec) listener.bind(loopback, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("Failed to bind MCP listener: {}", ec.message());
  auto local = listener.local_endpoint(ec);
  if (ec) return fail("Failed to read MCP listener address: {}", ec.message());
  std::string token = new_endpoint_token();
  auto path = endpoint_file_path(data_dir);
  // The file is written once the socket listens, so a client that finds it can connect even before
  // the first accept.
  if (auto written = write_endpoint_file(
          path, EndpointInfo{local.port(), token, current_process_id(), context.version});
      !written) {
    return written;
  }
  CancellationToken cancellation;
  auto loop = std::make_shared<AcceptLoop>(std::move(listener), std::move(token), cancellation,
                                           context, *runtime_);
  asio::post(runtime_->io, [loop] { loop->accept_next(); });
  spdlog::info("MCP server listening on 127.0.0.1:{}", local.port());
  running_ = RunningMcpServer{std::move(path), std::move(cancellation), std::move(loop)};
  return {};
}

void McpServerState::stop() {
  MutexLock lock(mutex_);
  if (!running_) return;
  RunningMcpServer record = std::move(*running_);
  running_.reset();
  // Cancelling before the post keeps an accept handler that runs in between from taking another
  // client. The closing itself happens later on the network thread; stop does not wait for it.
  record.cancellation.cancel();
  asio::post(runtime_->io, [loop = std::move(record.loop)] { loop->shut_down(); });
  // Still under the mutex, so a start that follows cannot have its new file removed by this call.
  remove_endpoint_file(record.endpoint_file);
  spdlog::info("MCP server stopped");
}

bool McpServerState::running() const {
  MutexLock lock(mutex_);
  return running_.has_value();
}

}  // namespace kendrivel::mcp
