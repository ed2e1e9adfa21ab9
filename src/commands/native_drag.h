// Dragging files out of the window into other applications: one operating-system drag at a
// time in the process, carried out by the desktop host's drag facility on the main thread, its
// outcome ("dropped" or "cancelled" with the pointer's screen position) posted on the
// interface's channel before the command answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "util/event_sink.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace kendrivel::commands {

struct DragOutcome {
  bool cancelled = true;
  int32_t x = 0;
  int32_t y = 0;
};

// The host's drag: starts a copy-only drag of the files with the picture under the pointer and
// returns once the drag has ended, after calling `on_finished` once; or fails without calling
// it. Called from a worker thread; the facility runs the drag on the main thread and waits.
class DragFacility {
 public:
  virtual ~DragFacility() = default;
  virtual Status run_drag(const std::vector<std::string>& paths, const std::string& icon,
                          std::function<void(const DragOutcome&)> on_finished) = 0;
};

class NativeDrag {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // Without a facility (no window) every drag fails to start. `channels` receives the outcome
  // messages.
  NativeDrag(std::shared_ptr<DragFacility> facility, std::shared_ptr<EventSink> channels,
             Now now = std::chrono::steady_clock::now);

  // "no paths to drag"; "a native drag session is already in flight" while another drag began
  // less than 30 s ago (an older one is taken over); the facility's failure ("failed to start
  // drag: ...", "could not reach the main thread: ...") empties the slot and is logged.
  Status start_native_drag(const std::vector<std::string>& paths, const std::string& icon,
                           Channel channel);

 private:
  Status begin_drag_session();
  void end_drag_session();

  const std::shared_ptr<DragFacility> facility_;
  const std::shared_ptr<EventSink> channels_;
  const Now now_;
  Mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> started_ GUARDED_BY(mutex_);
};

// Posts a message on the interface's channel: the page receives it as the event
// "__CHANNEL__:<id>".
void send_on_channel(EventSink& sink, Channel channel, const Json& message);

}  // namespace kendrivel::commands
