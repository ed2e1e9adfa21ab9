/*
 * Guards the process's single drag with a time-stamped slot. start_native_drag claims the slot,
 * runs the facility and frees the slot either in the outcome callback or, when the drag did not
 * start, after the call. The mutex is held only inside the claim and the release, not during the
 * drag, because the callback takes it again.
 */
#include "commands/native_drag.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/expected_macros.h"

namespace kendrivel::commands {
namespace {

constexpr auto kAbandonedAfter = std::chrono::seconds(30);

}  // namespace

void send_on_channel(EventSink& sink, Channel channel, const Json& message) {
  sink.emit(fmt::format("__CHANNEL__:{}", channel.id), message);
}

NativeDrag::NativeDrag(std::shared_ptr<DragFacility> facility, std::shared_ptr<EventSink> channels,
                       Now now)
    : facility_(std::move(facility)), channels_(std::move(channels)), now_(std::move(now)) {}

Status NativeDrag::begin_drag_session() {
  MutexLock lock(mutex_);
  const auto now = now_();
  if (started_) {
    // With the limit of 30 s, a second drag after 29 s is refused and one after exactly 30 s takes
    // the slot over.
    if (now - *started_ < kAbandonedAfter) {
      return fail(ErrorCode::kUnavailable, "a native drag session is already in flight");
    }
    spdlog::warn("native drag: taking over a native drag session that never reported an end");
  }
  started_ = now;
  return {};
}

void NativeDrag::end_drag_session() {
  MutexLock lock(mutex_);
  started_.reset();
}

Status NativeDrag::start_native_drag(const std::vector<std::string>& paths, const std::string& icon,
                                     Channel channel) {
  if (paths.empty()) return fail(ErrorCode::kInvalidArgument, "no paths to drag");
  RETURN_IF_ERROR(begin_drag_session());
  Status started =
      facility_ == nullptr
          ? fail(ErrorCode::kFailedPrecondition, "failed to start drag: there is no window")
          : facility_->run_drag(paths, icon, [this, channel](const DragOutcome& outcome) {
              // Frees the slot before posting, so a page that starts another drag on this message
              // finds it empty.
              end_drag_session();
              send_on_channel(*channels_, channel,
                              Json{{"result", outcome.cancelled ? "cancelled" : "dropped"},
                                   {"cursorPos", {{"x", outcome.x}, {"y", outcome.y}}}});
            });
  // A drag that fails to start does not call the callback, so the slot is freed here.
  if (!started) {
    end_drag_session();
    spdlog::warn("native drag did not start: {}", started.error().message());
  }
  return started;
}

}  // namespace kendrivel::commands
