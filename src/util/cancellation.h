// Cancellation of long work: a shared flag that any holder can raise and that the work looks at
// between its units. Copies share the flag; a child also counts as cancelled once its parent is.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace kendrivel {

class CancellationToken {
 public:
  // A fresh token with no parent.
  CancellationToken() : state_(std::make_shared<State>()) {}

  // Marks this token and every copy of it cancelled, for ever. Children see it too.
  void cancel() const { state_->cancelled.store(true, std::memory_order_release); }

  bool is_cancelled() const {
    for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
      if (s->cancelled.load(std::memory_order_acquire)) return true;
    }
    return false;
  }

  // A token that is cancelled when it or this token is; cancelling it leaves this one alone.
  CancellationToken child() const { return CancellationToken(std::make_shared<State>(state_)); }

  // True when both are copies of one token.
  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

 private:
  struct State {
    State() = default;
    explicit State(std::shared_ptr<const State> p) : parent(std::move(p)) {}
    std::atomic<bool> cancelled{false};
    std::shared_ptr<const State> parent;
  };

  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The cancellation of the operation the calling thread works for. A file operation sets it once
// for the thread that runs it, so that what it calls many layers down (the HTTP client, the
// copies of local bytes, the walks of folders) stops when the user cancels, without every store
// and connector in between carrying the token. Threads an operation starts for its work carry it
// over with a scope of their own.
class CancellationScope {
 public:
  explicit CancellationScope(CancellationToken token);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  std::optional<CancellationToken> outer_;
};

// Cleanup that must run even when the operation it belongs to was cancelled, such as the removal
// of a temporary it left on a server: the calls made inside see no cancellation.
class CleanupScope {
 public:
  CleanupScope() = default;

 private:
  CancellationScope uncancelled_{CancellationToken{}};
};

// The token of the innermost scope on this thread; none outside every scope.
const std::optional<CancellationToken>& current_cancellation();
// Whether the innermost scope's token is cancelled; false outside every scope.
bool current_work_cancelled();

}  // namespace kendrivel
