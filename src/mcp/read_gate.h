// The gate that every MCP tool passes before it reads the catalogue: a fixed number of permits
// shared by all connections, handed out in the order they were asked for, so that assistants
// never take more than two of the read connections the window needs too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::mcp {

class ReadGate {
 public:
  explicit ReadGate(size_t permits) : free_(permits) {}

  // Returns its permit when it goes.
  class Permit {
   public:
    explicit Permit(ReadGate* gate) : gate_(gate) {}
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (gate_ != nullptr) gate_->release();
    }

   private:
    ReadGate* gate_;
  };

  // Waits until a permit is free and every earlier caller has had one.
  Permit acquire();

 private:
  void release();

  Mutex mutex_;  // guards the counters below
  CondVar changed_;
  size_t free_ GUARDED_BY(mutex_);
  uint64_t next_ticket_ GUARDED_BY(mutex_) = 0;  // handed to the next caller
  uint64_t serving_ GUARDED_BY(mutex_) = 0;      // the oldest ticket still waiting
};

// The process-wide gate of two permits.
ReadGate& mcp_read_gate();

}  // namespace kendrivel::mcp
