// The loopback end of the OAuth redirect: a listening socket on 127.0.0.1 that takes the one
// browser request the provider sends back to "http://localhost:<port>/callback", reads its
// request line and hands the code and state (or the provider's error) to the sign-in. It is
// not a general HTTP server: every request is answered in full and its connection closed.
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
  std::optional<CloudError> cancellation() const;
};

class CallbackListener {
 public:
  explicit CallbackListener(UniqueFd socket) : socket_(std::move(socket)) {}
  int fd() const { return socket_.get(); }
  uint16_t port() const;

 private:
  UniqueFd socket_;
};

// The callback that ends the wait. The browser's connection stays open, unanswered, until the
// sign-in knows whether the code exchange succeeded (answer_callback).
struct CallbackRequest {
  std::string code;
  std::string state;
  UniqueFd browser;
};

// Binds 127.0.0.1:<port> with address reuse and a backlog of 1: up to 5 attempts, 100 ms apart.
// A failure is TokenExchange with the last attempt's text.
CloudResult<CallbackListener> bind_callback_listener(uint16_t port);

// Waits on the calling thread for a GET of exactly `path` with a query, at most `limit`, looking
// at the cancellation before every accept (every 100 ms). Other requests get the 400 page and the
// wait goes on; a request line is read for at most 5 s and 8 KiB. An "error" in the query ends
// the wait: AuthDeclined for "access_denied", else TokenExchange with its description; the browser
// then gets the error page. The limit passing is AuthIncomplete.
CloudResult<CallbackRequest> wait_for_callback(const CallbackListener& listener,
                                               std::chrono::milliseconds limit,
                                               const PendingAuthorization& pending,
                                               std::string_view path);

// Answers the browser with the success page when the sign-in succeeded, else the error page,
// and closes the connection.
void answer_callback(CallbackRequest& request, bool succeeded);

// A form-urlencoded value decoded: "+" is a blank, "%" and two hex digits a byte, a lone "%"
// stays; bytes that are not UTF-8 become U+FFFD.
std::string percent_decode_query_value(std::string_view value);

}  // namespace kendrivel::cloud
