/*
 * Covers both ends of a second launch: one function asks the running instance to show itself, the
 * other opens the channel it listens on. Both derive the channel from the same data folder, which
 * is how they meet.
 */
#include "runtime/instance_handoff.h"

#include <thread>

#include <spdlog/spdlog.h>

#include "persistence/store.h"

namespace kendrivel::runtime {
namespace {

// How long the running instance has to answer once connected: it answers from its event loop.
constexpr std::chrono::seconds kAnswerTimeout{10};
constexpr std::chrono::milliseconds kRetryInterval{100};

}  // namespace

Status hand_off_to_running_instance(std::chrono::milliseconds patience) {
  auto dir = persistence::catalogue_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto shown = platform::request_show(*dir, kAnswerTimeout);
    // The deadline is tested after an attempt, so zero patience still asks once. With 250 ms and
    // attempts that fail at once, it asks at about 0, 100, 200 and 300 ms.
    if (shown || std::chrono::steady_clock::now() >= deadline) return shown;
    std::this_thread::sleep_for(kRetryInterval);
  }
}

std::optional<platform::InstanceChannel> listen_for_second_launches() {
  auto dir = persistence::catalogue_data_dir();
  auto channel = dir ? platform::InstanceChannel::listen(*dir)
                     : Result<platform::InstanceChannel>(std::unexpected(dir.error()));
  if (!channel) {
    spdlog::error("setup: a second launch cannot reach this instance: {}",
                  channel.error().message());
    return std::nullopt;
  }
  spdlog::info("setup: listening for second launches");
  return std::move(*channel);
}

}  // namespace kendrivel::runtime
