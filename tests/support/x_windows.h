// Test helpers that look at a program's windows from outside, through Xlib: finding a mapped
// window by its title, waiting for it to be shown or hidden, and the window manager's close
// request. Header-only: only the tests that link X11 include it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

// Last: Xlib defines macros (None, Status, Bool) that would break headers included after it.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace kendrivel::testing {

// Windows of a starting program come and go while the tree is read: a window that vanished
// between the query and the read is skipped instead of ending the test.
inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

inline std::optional<Window> find_viewable_window(Display* display, Window root,
                                                  const std::string& title) {
  Window parent_return, root_return;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root_return, &parent_return, &children, &count)) return {};
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name != nullptr && title == name &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found = children[i];
    }
    if (name != nullptr) XFree(name);
    if (!found) found = find_viewable_window(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The viewable window with the title, waiting up to the timeout for it to appear.
inline std::optional<Window> wait_for_window(Display* display, const std::string& title,
                                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto window = find_viewable_window(display, DefaultRootWindow(display), title)) {
      return window;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Waits until the window's map state is `state` (IsViewable, IsUnmapped).
inline bool wait_for_map_state(Display* display, Window window, int state,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == state) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// The window manager's close request, as a close button sends it.
inline void request_close(Display* display, Window window) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
}

}  // namespace kendrivel::testing
