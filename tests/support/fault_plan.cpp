/*
 * Applies queued faults to requests on their way through a server's handler. A test fills the
 * queue with fail_next, and answer then takes at most one fault per request, altering the request
 * before the handler runs or the reply after it. The mutex guards the queue and its filter, so
 * concurrent requests never share a queued fault.
 */
#include "support/fault_plan.h"

#include <optional>
#include <utility>

#include <boost/beast/core/string.hpp>

namespace kendrivel::testing {

Fault trickled_answer(size_t bytes_per_second) {
  return Fault{.trickle_bytes_per_second = bytes_per_second};
}

void FaultPlan::fail_next(std::vector<Fault> faults, std::string method, std::string target_part) {
  std::lock_guard lock(mutex_);
  // Replaces whatever is left of an earlier plan; an empty vector turns the faults off.
  faults_.assign(faults.begin(), faults.end());
  method_ = std::move(method);
  target_part_ = std::move(target_part);
}

size_t FaultPlan::faults_left() const {
  std::lock_guard lock(mutex_);
  return faults_.size();
}

Reply FaultPlan::answer(const ServedRequest& request, const Handler& serve) {
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mutex_);
    // An empty target_part_ is found in every target. A request that does not match leaves the
    // queue as it was.
    if (!faults_.empty() && (method_.empty() || method_ == request.method) &&
        request.target.find(target_part_) != std::string::npos) {
      fault = std::move(faults_.front());
      faults_.pop_front();
    }
  }
  if (!fault) return serve(request);
  // The handler never runs here, and the fault's other effects are skipped.
  if (fault->status != 0) {
    return Reply{.status = fault->status, .headers = fault->headers, .body = fault->body};
  }
  Reply reply;
  if ((fault->corrupt_request_body || fault->short_request_body) && !request.body.empty()) {
    ServedRequest damaged = request;
    // Flipping one bit always changes the byte and keeps the length.
    if (fault->corrupt_request_body) damaged.body[damaged.body.size() / 2] ^= 0x20;
    if (fault->short_request_body) {
      damaged.body.resize(damaged.body.size() / 2);
      // The announced length must agree with the shortened body: 5 bytes become 2, and so does
      // Content-Length.
      for (auto& [name, value] : damaged.headers) {
        if (boost::beast::iequals(name, "Content-Length"))
          value = std::to_string(damaged.body.size());
      }
    }
    reply = serve(damaged);
  } else {
    reply = serve(request);
  }
  // Shortening comes first, so the later steps work on what remains: 10 bytes become 5, byte 2 is
  // the one corrupted, and cut_body would announce 5 but send 2.
  if (fault->short_answer_body) reply.body.resize(reply.body.size() / 2);
  if (fault->corrupt_answer_body && !reply.body.empty()) {
    reply.body[reply.body.size() / 2] ^= 0x20;
  }
  if (fault->trickle_bytes_per_second > 0) {
    reply.piece_bytes = fault->trickle_bytes_per_second;
    reply.piece_interval = std::chrono::seconds(1);
  }
  reply.held_until = fault->held_until;
  if (fault->cut_body) {
    // The length of the whole body is announced, half of it sent.
    reply.headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
    reply.body.resize(reply.body.size() / 2);
    reply.close_after = true;
  }
  return reply;
}

}  // namespace kendrivel::testing
