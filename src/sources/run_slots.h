// One index run at a time per local source. Starting a run cancels the one before it, but that
// run only stops at its next check; a new run waits here until it has, so that the two never
// write the source's rows at the same time. Copies share the slots.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::sources {

class SourceRunSlots {
  struct State {
    Mutex mutex;  // guards busy
    CondVar released;
    std::set<int64_t> busy GUARDED_BY(mutex);
  };

 public:
  // Holds a source's slot until it is destroyed.
  class Claim {
   public:
    Claim(Claim&& other) noexcept = default;
    Claim& operator=(Claim&&) = delete;
    ~Claim();

   private:
    friend class SourceRunSlots;
    Claim(std::shared_ptr<State> state, int64_t source_id)
        : state_(std::move(state)), source_id_(source_id) {}
    std::shared_ptr<State> state_;
    int64_t source_id_;
  };

  SourceRunSlots() : state_(std::make_shared<State>()) {}

  // Waits until no other run holds the source's slot, then takes it.
  Claim acquire(int64_t source_id) const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kendrivel::sources
