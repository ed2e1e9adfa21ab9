// The one file-operation lock: every command that changes files holds its single permit from
// start to end, so file operations run one at a time, in the order in which they asked for it.
// Copies of the handle share the permit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "operations/operation_registry.h"
#include "util/cancellation.h"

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
  // The same, given up once the token is cancelled (nullopt then). `on_wait` is called once,
  // before the wait, when the permit is not free at once.
  std::optional<Permit> acquire(const CancellationToken& cancel,
                                const std::function<void()>& on_wait) const;
  // The permit when it comes free within the timeout.
  std::optional<Permit> try_acquire(std::chrono::milliseconds timeout) const;
  // How many callers are waiting for the permit now.
  size_t waiting() const;

  // The operations that hold or wait for the permit, by their ids.
  const OperationRegistry& operations() const { return operations_; }

 private:
  std::shared_ptr<Permit::State> state_;
  OperationRegistry operations_;
};

}  // namespace kendrivel::operations
