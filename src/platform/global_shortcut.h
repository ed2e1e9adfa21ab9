// System-wide keyboard shortcuts: a shortcut text ("Control+Alt+Space") parsed into modifiers and
// a key, and the facility that holds such a shortcut for the whole desktop, calling a handler on
// every press. Linux: a passive key grab on the X11 root window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::platform {

enum ShortcutModifier : uint32_t {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

struct Shortcut {
  uint32_t modifiers = 0;  // ShortcutModifier bits
  uint32_t keysym = 0;     // the key, as an X keysym (lower case for letters)

  bool operator==(const Shortcut&) const = default;
};

// Modifier names first ("Control"/"Ctrl", "Alt"/"Option", "Shift", "Super"/"Meta",
// "CommandOrControl"/"CmdOrCtrl", any letter case), then one key: an accelerator name ("Space",
// "Enter", "Escape", "PageUp", "F1" ... "F24", a letter, a digit, a punctuation mark) or an X
// keysym name ("Print", "KP_1"), joined with "+". The error says why a text is no shortcut.
Result<Shortcut> parse_shortcut(std::string_view text);

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Holds the shortcut for the whole desktop; on_pressed runs on the facility's own thread at
  // each press (not at the release). Fails when the keyboard has no such key or another program
  // holds the combination.
  virtual Status register_shortcut(const Shortcut& shortcut, std::function<void()> on_pressed) = 0;
  // Releases a shortcut registered before; unknown shortcuts are ignored.
  virtual void unregister_shortcut(const Shortcut& shortcut) = 0;
};

// The facility on the X display named by DISPLAY; fails when none can be opened.
Result<std::unique_ptr<GlobalShortcuts>> open_global_shortcuts();

}  // namespace kendrivel::platform
