// A stand-in command dispatcher for tests of the transports: "echo" answers its arguments,
// "fail" answers the error text in "message", "emit" sends the event "name" with "payload"
// into the sink; any other name is unknown. Replies come from a worker thread, as real
// asynchronous commands do.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "commands/command_invoker.h"
#include "util/event_sink.h"

namespace kendrivel::testing {

class EchoInvoker final : public commands::CommandInvoker {
 public:
  explicit EchoInvoker(EventSink& events) : events_(events) {}
  ~EchoInvoker() override;

  void invoke(std::string_view command, Json arguments, commands::ReplyCallback done) override;

 private:
  EventSink& events_;
  std::mutex mutex_;  // guards workers_
  std::vector<std::thread> workers_;
};

}  // namespace kendrivel::testing
