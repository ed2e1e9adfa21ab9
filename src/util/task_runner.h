// Where background work goes, in the manner of Chromium's task runners: a task posted now, a
// task posted after a delay, a sequence that runs its tasks one at a time in the order they were
// posted, and a job repeated on a fixed plan. The tasks run on the runner's blocking pool; the
// delayed ones wait in its timer queue, watched by one pool task while any is queued. The
// runtime owns one runner for the whole process. Every task keeps the place that posted it, so
// the log line of a task that throws names its poster.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <source_location>

#include "util/blocking_pool.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel {

class TaskRunner {
 public:
  using Task = BlockingPool::Task;
  using Clock = std::chrono::steady_clock;

  TaskRunner() = default;
  // Drops the delayed tasks not yet due, then waits for every posted task (and those they post).
  // Never destroyed from one of its own tasks.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Runs the task on a pool thread, in no particular order with other tasks.
  void post(Task task, std::source_location from = std::source_location::current());
  // Posts the task once the delay has passed (never sooner); dropped if the runner goes first.
  void post_delayed(std::chrono::milliseconds delay, Task task,
                    std::source_location from = std::source_location::current());

 private:
  // The task, with what escapes it logged under the place that posted it.
  static Task reporting(Task task, std::source_location from);
  void watch_timers() EXCLUDES(mutex_);

  Mutex mutex_;  // guards the members below it
  CondVar timers_changed_;
  std::multimap<Clock::time_point, Task> delayed_ GUARDED_BY(mutex_);
  // A pool task is waiting for the earliest delayed task.
  bool watching_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  BlockingPool pool_;  // declared last: drained first, while the timer queue still exists
};

// Tasks that run one at a time, each after every task posted before it has finished, on the
// runner's threads. Copies share one queue; the runner must outlive every task posted here.
class Sequence {
 public:
  explicit Sequence(TaskRunner& runner);

  void post(TaskRunner::Task task, std::source_location from = std::source_location::current());

 private:
  struct Posted {
    TaskRunner::Task task;
    std::source_location from;
  };
  struct State {
    Mutex mutex;  // guards queue and running
    std::deque<Posted> queue GUARDED_BY(mutex);
    bool running GUARDED_BY(mutex) = false;
  };
  static void drain(const std::shared_ptr<State>& state);

  TaskRunner* runner_;
  std::shared_ptr<State> state_;
};

// A job run on the runner after `first` and then every `interval` of the plan, never two at
// once: a run that overran its tick is followed at once by the next. A job that throws is logged
// and the plan goes on, the log naming `from`. Destroying the handle waits for a run under way and
// starts no other. Made through make_unique (or any other forwarding call), `from` would be the
// standard library's line: such callers pass std::source_location::current() themselves.
class RepeatingTask {
 public:
  RepeatingTask(TaskRunner& runner, std::chrono::milliseconds first,
                std::chrono::milliseconds interval, std::function<void()> job,
                std::source_location from = std::source_location::current());
  ~RepeatingTask();
  RepeatingTask(const RepeatingTask&) = delete;
  RepeatingTask& operator=(const RepeatingTask&) = delete;

 private:
  struct State {
    TaskRunner& runner;
    const std::chrono::milliseconds interval;
    const std::function<void()> job;
    const std::source_location from;
    Mutex mutex;  // guards the flags
    CondVar idle;
    bool running GUARDED_BY(mutex) = false;
    bool stopped GUARDED_BY(mutex) = false;
  };
  static void schedule(const std::shared_ptr<State>& state, TaskRunner::Clock::time_point at);

  std::shared_ptr<State> state_;
};

}  // namespace kendrivel
