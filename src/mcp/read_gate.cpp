#include "mcp/read_gate.h"

namespace kendrivel::mcp {

ReadGate::Permit ReadGate::acquire() {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  changed_.wait(lock, [&] { return ticket == serving_ && free_ > 0; });
  --free_;
  ++serving_;
  changed_.notify_all();
  return Permit(this);
}

void ReadGate::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  changed_.notify_all();
}

ReadGate& mcp_read_gate() {
  static ReadGate gate(2);
  return gate;
}

}  // namespace kendrivel::mcp
