// The read gate: two holders at a time; a third caller gets in only when a permit comes back.
#include "mcp/read_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kendrivel::mcp {
namespace {

using namespace std::chrono_literals;

TEST(ReadGate, AThirdCallerWaitsUntilAPermitIsReturned) {
  ReadGate gate(2);
  std::optional<ReadGate::Permit> first(gate.acquire());
  std::optional<ReadGate::Permit> second(gate.acquire());
  std::atomic<bool> third_in{false};
  std::jthread third([&] {
    auto permit = gate.acquire();
    third_in = true;
  });
  std::this_thread::sleep_for(100ms);  // only a wrong gate lets it in meanwhile
  EXPECT_FALSE(third_in);
  first.reset();
  third.join();
  EXPECT_TRUE(third_in);
  // Its permit came back as it ended: two can be held again.
  std::optional<ReadGate::Permit> again(gate.acquire());
}

}  // namespace
}  // namespace kendrivel::mcp
