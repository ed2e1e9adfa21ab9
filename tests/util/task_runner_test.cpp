/*
 * Exercises TaskRunner and the two helpers built on it, Sequence and RepeatingTask, with real
 * threads and real delays. Tasks report back through promises, atomics or a captured log, and the
 * waits for them are bounded so that a lost task fails the test instead of hanging it. What a task
 * refers to has to outlive its run, which is why the order of declarations matters in several
 * tests.
 */
#include "util/task_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <source_location>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TaskRunner, DelayedTasksRunInDueOrderAndNeverEarly) {
  TaskRunner runner;
  std::mutex mutex;
  std::vector<std::pair<int, Clock::duration>> ran;
  // Taken before the first post, so the measured times can only be longer than the delays counted
  // from each post.
  const auto posted = Clock::now();
  std::promise<void> last;
  auto record = [&](int n) {
    std::lock_guard lock(mutex);
    ran.emplace_back(n, Clock::now() - posted);
  };
  // The latest first, with delays far apart: a test thread that a loaded machine holds back
  // between two posts still makes the next one long before the one before it falls due.
  runner.post_delayed(1s, [&] {
    record(3);
    last.set_value();
  });
  runner.post_delayed(400ms, [&] { record(2); });
  runner.post([&] { record(1); });
  ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready);

  std::lock_guard lock(mutex);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].first, 1);
  EXPECT_EQ(ran[1].first, 2);
  EXPECT_EQ(ran[2].first, 3);
  // Only lower bounds are checked: a loaded machine may run a task late, but nothing excuses
  // running it early.
  EXPECT_GE(ran[1].second, 400ms);
  EXPECT_GE(ran[2].second, 1s);
}

// The runner's destructor does the work here. The scope ends right after the second post, so that
// task may be asleep or not even begun, and it must have finished either way; the ten-second task
// must be neither run nor waited for.
TEST(TaskRunner, GoingAwayDropsWhatIsNotDueAndWaitsForWhatRuns) {
  std::atomic<bool> delayed_ran = false;
  std::atomic<bool> posted_done = false;
  // The delayed lambda holds a second reference, so a count of 1 afterwards proves that the
  // dropped task was destroyed.
  auto held = std::make_shared<int>(0);
  {
    TaskRunner runner;
    runner.post_delayed(10s, [&, held] { delayed_ran = true; });
    runner.post([&] {
      std::this_thread::sleep_for(50ms);
      posted_done = true;
    });
  }
  EXPECT_TRUE(posted_done);
  EXPECT_FALSE(delayed_ran);
  EXPECT_EQ(held.use_count(), 1) << "the dropped task released what it held";
}

TEST(Sequence, RunsItsTasksOneAtATimeInOrder) {
  TaskRunner runner;
  Sequence sequence(runner);
  std::vector<int> order;  // only the sequence's tasks touch it, one at a time
  // Counts the tasks now in their body; a second one entering before the first has left would see
  // 2.
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  std::promise<void> done;
  constexpr int kTasks = 50;
  for (int i = 0; i < kTasks; ++i) {
    sequence.post([&, i] {
      if (++inside > 1) overlapped = true;
      // Every tenth task dawdles, giving its successors the chance to overtake it if the sequence
      // allowed that.
      if (i % 10 == 0) std::this_thread::sleep_for(2ms);
      order.push_back(i);
      --inside;
      // Set after the last push_back, so the test thread reads the unlocked vector only once the
      // writing is over.
      if (i == kTasks - 1) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
}

// The first run is due after 40 ms and later ones at 10 ms intervals. The first run throws, so
// reaching four runs shows that an exception does not end the repetition.
TEST(RepeatingTask, FollowsItsPlanSurvivesThrowsAndStopsWithItsHandle) {
  TaskRunner runner;
  std::atomic<int> runs = 0;
  const auto started = Clock::now();
  std::atomic<int64_t> first_ms = -1;
  {
    RepeatingTask task(runner, 40ms, 10ms, [&] {
      if (runs++ == 0) {
        first_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        throw std::runtime_error("disk I/O error");
      }
    });
    // Gives up after about 2.5 seconds; the scope's end then destroys the task, which has to stop
    // it.
    for (int i = 0; i < 500 && runs < 4; ++i) std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(runs, 4);
  // The cast to milliseconds truncates, so it never overstates the delay, and the initial -1 fails
  // here if no run took place.
  EXPECT_GE(first_ms, 40);
  const int after_stop = runs;
  // Five intervals long, enough for a task that was still alive to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs, after_stop);
}

// The default logger's latest lines while it lives.
class CapturedLog {
 public:
  // previous_ is declared first and so saved before the default logger is replaced. The sink keeps
  // the latest 16 lines.
  CapturedLog()
      : previous_(spdlog::default_logger()),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink_));
  }
  ~CapturedLog() { spdlog::set_default_logger(previous_); }

  // Waits up to five seconds for a line holding the needle; answers the lines logged.
  std::string wait_for(const std::string& needle) {
    // Rebuilt from the whole buffer on each round. After a timeout the last text is still
    // returned, so the failed match prints what was logged instead.
    std::string text;
    for (int i = 0; i < 500; ++i) {
      text.clear();
      for (const std::string& line : sink_->last_formatted()) text += line;
      if (text.find(needle) != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    return text;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST(TaskRunner, ATaskThatThrowsIsLoggedWithThePlaceThatPostedIt) {
  using Job = std::function<void()>;
  struct Case {
    const char* name;
    // Posts the job; answers the line of the posting call and what must outlive the job's run.
    std::function<std::pair<uint_least32_t, std::shared_ptr<void>>(TaskRunner&, Job)> post;
  };
  const Case cases[] = {
      {"post",
       [](TaskRunner& runner, Job job) {
         // The post call must stay on the very next line, or the expected number no longer fits.
         const auto line = std::source_location::current().line() + 1;
         runner.post(std::move(job));
         return std::pair{line, std::shared_ptr<void>()};
       }},
      {"post_delayed",
       [](TaskRunner& runner, Job job) {
         const auto line = std::source_location::current().line() + 1;
         runner.post_delayed(1ms, std::move(job));
         return std::pair{line, std::shared_ptr<void>()};
       }},
      {"sequence",
       [](TaskRunner& runner, Job job) {
         auto sequence = std::make_shared<Sequence>(runner);
         const auto line = std::source_location::current().line() + 1;
         sequence->post(std::move(job));
         return std::pair{line, std::shared_ptr<void>(sequence)};
       }},
      {"repeating",
       [](TaskRunner& runner, Job job) {
         // Two lines down is the source_location argument. It is passed by hand because
         // make_shared calls the constructor from inside the library, not from here.
         const auto line = std::source_location::current().line() + 2;
         auto task = std::make_shared<RepeatingTask>(runner, 0ms, 1h, std::move(job),
                                                     std::source_location::current());
         return std::pair{line, std::shared_ptr<void>(task)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Destruction runs in reverse: first what keep holds, then the runner, and the log last, so
    // the runner's tasks end while the capture is still in place.
    CapturedLog log;
    TaskRunner runner;
    auto [line, keep] = c.post(runner, [] { throw std::runtime_error("disk full"); });
    // Starts at the bare file name, so the match does not depend on the directory the compiler was
    // given.
    const std::string poster = fmt::format("task_runner_test.cpp:{} failed: disk full", line);
    EXPECT_THAT(log.wait_for(poster), ::testing::HasSubstr(poster));
  }
}

}  // namespace
}  // namespace kendrivel
