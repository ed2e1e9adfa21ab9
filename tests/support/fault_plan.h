// What a test server can be made to do to its next requests, whatever would answer them (a
// real server behind a proxy, or a fake service): refuse with a status of the test's choosing
// (401, 429 with its Retry-After, 503), damage one byte of a request's body before it is
// handled or of the answer's body before it is sent (what a faulty network or disk would do to
// an upload or a download), send only the first half of the answer's body and close the
// connection, trickle the answer's body a few bytes a second, hold the answer until the test
// lets it go, or play a server that lies within its protocol: an answer whose body and length
// are only the first half of what it holds, and a write it acknowledges but keeps only the
// first half of. One plan may serve several servers of one fake.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace kendrivel::testing {

struct Fault {
  // The answer given instead of the server's; 0: the server answers.
  unsigned status = 0;
  HttpFields headers{};
  std::string body{};
  // The server's answer with only the first half of its body, then the connection closes.
  bool cut_body = false;
  // The server receives the request with one byte of its body changed.
  bool corrupt_request_body = false;
  // The client receives the server's answer, its length kept, with one byte of its body changed.
  bool corrupt_answer_body = false;
  // The answer holds only the first half of the server's body, announced as the whole one: a
  // complete answer, short of what the file holds.
  bool short_answer_body = false;
  // The server receives only the first half of the request's body, announced as the whole one,
  // and answers as it would: a write acknowledged and stored short.
  bool short_request_body = false;
  // The server's answer with its body sent this many bytes a second (0: at once): a link or
  // server too slow for any stall limit to notice, since a byte moves every moment.
  size_t trickle_bytes_per_second = 0;
  // When valid, the server's answer is held until it is ready (see Reply::held_until).
  std::shared_future<void> held_until{};
};

// The server's answer, whole and right, trickled at a couple of bytes a second.
Fault trickled_answer(size_t bytes_per_second = 2);

class FaultPlan {
 public:
  // The next requests of `method` (any when empty) whose target holds `target_part` meet the
  // faults, one each, in order.
  void fail_next(std::vector<Fault> faults, std::string method = {}, std::string target_part = {});
  size_t faults_left() const;

  // The request served by `serve`, or met by the next fault when it is the one's to meet.
  Reply answer(const ServedRequest& request, const Handler& serve);

 private:
  mutable std::mutex mutex_;  // guards the faults and what they wait for
  std::deque<Fault> faults_;
  std::string method_;
  std::string target_part_;
};

}  // namespace kendrivel::testing
