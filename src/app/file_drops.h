// Files dragged onto the page from outside the web view (a file manager, or the window's own
// drag-out coming back) become the event "kendrivel://drag-drop" with {"type": "enter" | "over"
// | "drop" | "leave", "paths", "position": {"x", "y"}} in physical pixels of the page, for
// the interface to route. The web view's own drags inside the page are left to it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "util/event_sink.h"

namespace kendrivel::app {

inline constexpr const char* kDragDropEvent = "kendrivel://drag-drop";

// Follows drags onto the web view for as long as it lives.
void accept_file_drops(WebKitWebView* view, std::shared_ptr<EventSink> events);

}  // namespace kendrivel::app
