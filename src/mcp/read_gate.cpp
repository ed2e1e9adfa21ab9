/*
 * Callers are served strictly by ticket number, so one that arrives while a permit is free still
 * queues behind earlier callers not yet served.
 */
#include "mcp/read_gate.h"

namespace kendrivel::mcp {

ReadGate::Permit ReadGate::acquire() {
  MutexLock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  changed_.wait(lock, [&]() REQUIRES(mutex_) { return ticket == serving_ && free_ > 0; });
  --free_;
  ++serving_;
  changed_.notify_all();
  return Permit(this);
}

void ReadGate::release() {
  {
    MutexLock lock(mutex_);
    ++free_;
  }
  changed_.notify_all();
}

ReadGate& mcp_read_gate() {
  static ReadGate gate(2);
  return gate;
}

}  // namespace kendrivel::mcp
