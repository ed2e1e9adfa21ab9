// The one file-operation lock: every command that changes files holds its single permit from
// start to end, so file operations run one at a time, in the order in which they asked for it.
// Copies of the handle share the permit.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace kendrivel::operations {

class LockManager {
 public:
  // Gives the permit back when it ends.
  class Permit {
   public:
    struct State;
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit();

   private:
    friend class LockManager;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  LockManager();

  // Waits until the permit is free and every earlier waiter has had it.
  Permit acquire() const;
  // The permit when it comes free within the timeout.
  std::optional<Permit> try_acquire(std::chrono::milliseconds timeout) const;
  // How many callers are waiting for the permit now.
  size_t waiting() const;

 private:
  std::shared_ptr<Permit::State> state_;
};

}  // namespace kendrivel::operations
