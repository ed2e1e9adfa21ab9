// The registered global hotkey: a definition turned into a shortcut and held through the
// shortcut facility, one registration at a time. Without a facility (no display) definitions are
// still checked, and nothing is held.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "models/keybindings.h"
#include "platform/global_shortcut.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace kendrivel::commands {

class GlobalHotkeyState {
 public:
  GlobalHotkeyState(std::shared_ptr<platform::GlobalShortcuts> shortcuts,
                    std::function<void()> on_pressed);

  // Parses the definition's shortcut text ("Failed to parse shortcut '<text>': <reason>", and
  // the previous hotkey stays), releases the previous one and holds the new one ("Failed to
  // register shortcut '<text>': <reason>", and no hotkey is held until a later success).
  Status register_global_hotkey(const models::GlobalHotkeyDef& hotkey);

  // The shortcut text of the hotkey registered last; nullopt before the first success.
  std::optional<std::string> registered() const;

 private:
  const std::shared_ptr<platform::GlobalShortcuts> shortcuts_;
  const std::function<void()> on_pressed_;
  mutable Mutex mutex_;  // makes releasing the old and holding the new one step
  std::optional<std::string> registered_ GUARDED_BY(mutex_);
};

}  // namespace kendrivel::commands
