/*
 * Hands tasks to a blocking pool, at once or when their time comes. Delayed tasks sit in a map
 * ordered by due time, from which watch_timers moves them to the pool. Sequence and RepeatingTask
 * build on these two ways of posting and keep their state in a shared_ptr that the posted closures
 * hold too, so a closure still queued finds its state after the handle is gone.
 */
#include "util/task_runner.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace kendrivel {
namespace {

// Runs the task and answers the text of what escaped it, if anything did.
template <typename Fn>
std::optional<std::string> run_catching(Fn& task) {
  try {
    task();
    return std::nullopt;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown exception";
  }
}

}  // namespace

TaskRunner::~TaskRunner() {
  std::multimap<Clock::time_point, Task> dropped;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    // Swapped out so that the tasks are destroyed after the lock is released: what they hold may
    // call back into post_delayed, which takes the same mutex.
    dropped.swap(delayed_);
    timers_changed_.notify_all();
    // With stopping_ set, post_delayed starts no new watcher, so this wait ends for good once the
    // current one leaves.
    timers_changed_.wait(lock, [&]() REQUIRES(mutex_) { return !watching_; });
  }
  // `dropped` goes before the pool drains, so what its tasks hold is released first.
}

TaskRunner::Task TaskRunner::reporting(Task task, std::source_location from) {
  return [task = std::move(task), from]() mutable {
    if (auto failure = run_catching(task)) {
      spdlog::error("TaskRunner: a task posted at {}:{} failed: {}", from.file_name(), from.line(),
                    *failure);
    }
  };
}

void TaskRunner::post(Task task, std::source_location from) {
  pool_.post(reporting(std::move(task), from));
}

void TaskRunner::post_delayed(std::chrono::milliseconds delay, Task task,
                              std::source_location from) {
  MutexLock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    task = nullptr;  // dropped outside the lock
    return;
  }
  delayed_.emplace(Clock::now() + delay, reporting(std::move(task), from));
  // A watcher may be asleep until a later instant, so it must look at the earliest entry again.
  timers_changed_.notify_all();
  if (watching_) return;
  // Set before the lock is released, so that a second caller does not start another watcher.
  watching_ = true;
  lock.unlock();
  pool_.post([this] { watch_timers(); });
}

void TaskRunner::watch_timers() {
  MutexLock lock(mutex_);
  while (!stopping_ && !delayed_.empty()) {
    const auto due = delayed_.begin()->first;
    if (Clock::now() < due) {
      // Woken by the due time, an earlier task or the destructor; the loop then checks everything
      // afresh.
      timers_changed_.wait_until(lock, due);
      continue;
    }
    std::vector<Task> ready;
    const auto now = Clock::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      ready.push_back(std::move(delayed_.begin()->second));
      delayed_.erase(delayed_.begin());
    }
    lock.unlock();
    for (Task& task : ready) pool_.post(std::move(task));
    lock.lock();
  }
  // Cleared under the same lock that saw the queue empty, so a post_delayed arriving next starts a
  // new watcher and its task is not stranded.
  watching_ = false;
  timers_changed_.notify_all();
}

Sequence::Sequence(TaskRunner& runner) : runner_(&runner), state_(std::make_shared<State>()) {}

void Sequence::post(TaskRunner::Task task, std::source_location from) {
  {
    MutexLock lock(state_->mutex);
    state_->queue.push_back({std::move(task), from});
    // The drain under way will reach this task.
    if (state_->running) return;
    state_->running = true;
  }
  runner_->post([state = state_] { drain(state); });
}

void Sequence::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    // Declared inside the loop, so each task and what it holds is destroyed before the next is
    // taken.
    Posted posted;
    {
      MutexLock lock(state->mutex);
      if (state->queue.empty()) {
        // The empty check and this reset share one lock, so a concurrent post either is seen here
        // or starts a new drain.
        state->running = false;
        return;
      }
      posted = std::move(state->queue.front());
      state->queue.pop_front();
    }
    // Runs without the lock, so a task may post to its own sequence.
    if (auto failure = run_catching(posted.task)) {
      spdlog::error("Sequence: a task posted at {}:{} failed: {}", posted.from.file_name(),
                    posted.from.line(), *failure);
    }
  }
}

RepeatingTask::RepeatingTask(TaskRunner& runner, std::chrono::milliseconds first,
                             std::chrono::milliseconds interval, std::function<void()> job,
                             std::source_location from)
    : state_(std::make_shared<State>(runner, interval, std::move(job), from)) {
  schedule(state_, TaskRunner::Clock::now() + first);
}

// Must not run inside the job itself, which would wait for its own end. A tick still queued later
// finds stopped set and returns.
RepeatingTask::~RepeatingTask() {
  MutexLock lock(state_->mutex);
  state_->stopped = true;
  state_->idle.wait(lock, [&]() REQUIRES(state_->mutex) { return !state_->running; });
}

void RepeatingTask::schedule(const std::shared_ptr<State>& state,
                             TaskRunner::Clock::time_point at) {
  // Rounded up: a tick never comes before its instant of the plan.
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(at - TaskRunner::Clock::now(), TaskRunner::Clock::duration::zero()));
  // `at` is the planned instant, not the real start. With a 100 ms interval, a run planned for
  // 1000 that ends at 1250 is followed by those for 1100 and 1200 without delay, then by 1300 on
  // time.
  state->runner.post_delayed(delay, [state, at] {
    {
      MutexLock lock(state->mutex);
      if (state->stopped) return;
      // Set under the lock that checked stopped, so the destructor either prevents this run or
      // waits for it.
      state->running = true;
    }
    if (auto failure = run_catching(state->job)) {
      spdlog::warn("repeating task started at {}:{} failed: {}", state->from.file_name(),
                   state->from.line(), *failure);
    }
    MutexLock lock(state->mutex);
    state->running = false;
    state->idle.notify_all();
    // Ticks follow the plan, not the end of the run.
    if (!state->stopped) schedule(state, at + state->interval);
  });
}

}  // namespace kendrivel
