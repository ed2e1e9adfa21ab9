/*
 * Keeps one optional token per thread; a scope swaps its own in and puts the outer one back when
 * it ends, so nested scopes must end in reverse order on the thread that made them.
 */
#include "util/cancellation.h"

#include <utility>

namespace kendrivel {

namespace {

std::optional<CancellationToken>& thread_cancellation() {
  thread_local std::optional<CancellationToken> token;
  return token;
}

}  // namespace

CancellationScope::CancellationScope(CancellationToken token)
    : outer_(std::exchange(thread_cancellation(), std::move(token))) {}

CancellationScope::~CancellationScope() { thread_cancellation() = std::move(outer_); }

const std::optional<CancellationToken>& current_cancellation() { return thread_cancellation(); }

bool current_work_cancelled() {
  const auto& token = thread_cancellation();
  // An empty slot counts as not cancelled.
  return token && token->is_cancelled();
}

}  // namespace kendrivel
