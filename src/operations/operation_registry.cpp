/*
 * Keeps a cancellation token for each operation under its id, so that a cancel by id can reach it.
 * add() files the token and hands out an Entry whose destructor takes it out again. Registry and
 * entries share one State, which lives until the last of them is gone.
 */
#include "operations/operation_registry.h"

#include <map>
#include <utility>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::operations {

struct OperationRegistry::Entry::State {
  Mutex mutex;  // guards running and next_serial
  // Keyed by id and a serial, so that two operations of one id are both kept.
  std::map<std::pair<std::string, uint64_t>, CancellationToken, std::less<>> running
      GUARDED_BY(mutex);
  uint64_t next_serial GUARDED_BY(mutex) = 0;
};

OperationRegistry::Entry::Entry(std::shared_ptr<State> state, std::string id, uint64_t serial,
                                CancellationToken token)
    : state_(std::move(state)), id_(std::move(id)), serial_(serial), token_(std::move(token)) {}

OperationRegistry::Entry::Entry(Entry&& other) noexcept
    : state_(std::move(other.state_)),
      id_(std::move(other.id_)),
      serial_(other.serial_),
      token_(other.token_) {}

OperationRegistry::Entry::~Entry() {
  // A moved-from entry has a null state_, so the record is erased once, by the entry that took it
  // over.
  if (!state_) return;
  MutexLock lock(state_->mutex);
  state_->running.erase({id_, serial_});
}

OperationRegistry::OperationRegistry() : state_(std::make_shared<Entry::State>()) {}

OperationRegistry::Entry OperationRegistry::add(std::string id) const {
  CancellationToken token;
  uint64_t serial = 0;
  {
    MutexLock lock(state_->mutex);
    serial = state_->next_serial++;
    state_->running.emplace(std::pair{id, serial}, token);
  }
  return Entry(state_, std::move(id), serial, std::move(token));
}

bool OperationRegistry::cancel(std::string_view id) const {
  MutexLock lock(state_->mutex);
  bool found = false;
  // Serial 0 sorts first within an id: a cancel of "op_5" starts at its lowest serial and walks
  // on, say over 3 and 7, until the id changes.
  for (auto it = state_->running.lower_bound(std::pair{std::string(id), uint64_t{0}});
       it != state_->running.end() && it->first.first == id; ++it) {
    it->second.cancel();
    found = true;
  }
  return found;
}

}  // namespace kendrivel::operations
