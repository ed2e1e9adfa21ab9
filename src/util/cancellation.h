// A cancellation token for long work: the owner cancels it, the work looks at it between its
// units. Copies share one flag, so a token handed to a worker sees the owner's cancel().
#pragma once

#include <atomic>
#include <memory>

namespace kendrivel {

class CancellationToken {
 public:
  CancellationToken() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { cancelled_->store(true, std::memory_order_release); }
  bool is_cancelled() const { return cancelled_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace kendrivel
