// The one drag-out at a time: the slot's refusals and take-over, the outcome message on the
// channel, and the slot freed after every way a drag ends.
#include "commands/native_drag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace kendrivel::commands {
namespace {

using namespace std::chrono_literals;

// A drag facility that runs its first drag until the test ends it; `refusal` makes it refuse
// every later one.
class HeldDrag final : public DragFacility {
 public:
  Status run_drag(const std::vector<std::string>& paths, const std::string&,
                  std::function<void(const DragOutcome&)> on_finished) override {
    if (calls++ > 0 && refusal) return fail(ErrorCode::kUnavailable, *refusal);
    started_paths.set_value(paths);
    on_finished(finish.get_future().get());
    return {};
  }
  std::atomic<int> calls = 0;
  std::optional<std::string> refusal;
  std::promise<std::vector<std::string>> started_paths;
  std::promise<DragOutcome> finish;
};

struct Fixture {
  std::shared_ptr<HeldDrag> facility = std::make_shared<HeldDrag>();
  std::shared_ptr<RecordingEventSink> channels = std::make_shared<RecordingEventSink>();
  std::chrono::steady_clock::time_point now{};
  NativeDrag drag{facility, channels, [this] { return now; }};
};

TEST(NativeDrag, OutcomeGoesOnTheChannelBeforeTheCommandAnswers) {
  Fixture f;
  auto running = std::async(std::launch::async, [&] {
    return f.drag.start_native_drag({"/a/one.txt", "/a/two.txt"}, "/icons/drag-file.png",
                                    Channel{7});
  });
  EXPECT_EQ(f.facility->started_paths.get_future().get(),
            (std::vector<std::string>{"/a/one.txt", "/a/two.txt"}));

  // A second drag while the first runs is refused, until 30 s have passed.
  f.now += 29s;
  Status second = f.drag.start_native_drag({"/a/three.txt"}, "i", Channel{8});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "a native drag session is already in flight");

  f.facility->finish.set_value({.cancelled = false, .x = -5, .y = 420});
  EXPECT_TRUE(running.get());
  EXPECT_EQ(f.channels->names(), (std::vector<std::string>{"__CHANNEL__:7"}));
  EXPECT_EQ(f.channels->events()[0].payload.dump(),
            R"({"result":"dropped","cursorPos":{"x":-5,"y":420}})");
}

TEST(NativeDrag, RefusalsAndTheSlotAfterEachEnd) {
  Fixture f;
  Status empty = f.drag.start_native_drag({}, "i", Channel{1});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "no paths to drag");

  f.facility->finish.set_value({.cancelled = true, .x = 1, .y = 2});
  EXPECT_TRUE(f.drag.start_native_drag({"/a"}, "i", Channel{2}));
  EXPECT_EQ(f.channels->events().back().payload["result"], "cancelled");

  // Right after an ended drag the next one starts; a facility that cannot start gives its
  // reason, sends no message, and frees the slot again.
  f.facility->refusal = "failed to start drag: no pointer";
  for (int attempt = 0; attempt < 2; ++attempt) {
    Status refused = f.drag.start_native_drag({"/a"}, "i", Channel{3});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "failed to start drag: no pointer");
  }
  EXPECT_EQ(f.channels->names().size(), 1u);
}

TEST(NativeDrag, ASlotThirtySecondsOldIsTakenOver) {
  Fixture f;
  f.facility->refusal = "failed to start drag: test";
  auto abandoned = std::async(std::launch::async,
                              [&] { return f.drag.start_native_drag({"/a"}, "i", Channel{1}); });
  f.facility->started_paths.get_future().get();
  f.now += 30s;
  // The first drag never reported an end: the next one starts all the same (and is refused by
  // the facility here, not by the slot).
  Status taken = f.drag.start_native_drag({"/b"}, "i", Channel{2});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "failed to start drag: test");
  f.facility->finish.set_value({});
  EXPECT_TRUE(abandoned.get());
}

}  // namespace
}  // namespace kendrivel::commands
