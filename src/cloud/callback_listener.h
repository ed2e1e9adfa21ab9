// The loopback end of the OAuth redirect: a listening socket on 127.0.0.1 that takes the
// browser request the provider sends back to "http://localhost:<port>/callback" and hands its
// code (or the provider's error) to the sign-in. Any local program can connect to it, so only
// a request for this listener's own loopback host that carries the sign-in's state counts;
// connections are read side by side, each for at most 5 s. It is not a general HTTP server:
// every request is answered in full and its connection closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/cloud_error.h"
#include "util/cancellation.h"
#include "util/unique_fd.h"

namespace kendrivel::cloud {

// The cancellation of one pending sign-in: its token, and whether it was abandoned by the user
// (true) rather than superseded by a newer attempt (false) when the token was cancelled.
struct PendingAuthorization {
  CancellationToken token{};
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);

  // AuthAbandoned or AuthSuperseded once cancelled.
  std::optional<Error> cancellation() const;
};

class CallbackListener {
 public:
  explicit CallbackListener(UniqueFd socket) : socket_(std::move(socket)) {}
  int fd() const { return socket_.get(); }
  uint16_t port() const;

 private:
  UniqueFd socket_;
};

// The browser's connection of the callback that ended the wait, kept open and unanswered until
// the sign-in knows its outcome: the success page only through `succeeded`, the error page when
// it is dropped unanswered, so that no failure on the way shows success.
class BrowserReply {
 public:
  explicit BrowserReply(UniqueFd connection) : connection_(std::move(connection)) {}
  BrowserReply(BrowserReply&&) noexcept = default;
  BrowserReply& operator=(BrowserReply&&) = delete;
  ~BrowserReply();

  void succeeded();

 private:
  void answer(bool success);
  UniqueFd connection_;
};

// The callback that ends the wait: its decoded code and the browser waiting for the outcome.
struct CallbackRequest {
  std::string code;
  BrowserReply browser;
};

// Binds 127.0.0.1:<port> with address reuse and a backlog of 1: up to 5 attempts, 100 ms apart.
// A failure is TokenExchange with the last attempt's text.
Result<CallbackListener> bind_callback_listener(uint16_t port);

// Waits on the calling thread, at most `limit`, for a GET of exactly `path` whose Host is this
// listener's loopback address ("localhost:<port>" or "127.0.0.1:<port>", given once) and whose
// query carries `state`; the cancellation is looked at every 100 ms. Every other request,
// a forged or stale state among them, gets the 400 page and the wait goes on. Up to 16
// connections are read at once, each for at most 5 s and 8 KiB of request head. An "error" with
// the state ends the wait: AuthDeclined for "access_denied", else TokenExchange with its
// description; the browser then gets the error page. The limit passing is AuthIncomplete.
Result<CallbackRequest> wait_for_callback(const CallbackListener& listener,
                                               std::chrono::milliseconds limit,
                                               const PendingAuthorization& pending,
                                               std::string_view path, std::string_view state);

// A form-urlencoded value decoded: "+" is a blank, "%" and two hex digits a byte, a lone "%"
// stays; bytes that are not UTF-8 become U+FFFD.
std::string percent_decode_query_value(std::string_view value);

}  // namespace kendrivel::cloud
