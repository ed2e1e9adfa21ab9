/*
 * Swaps the one global hotkey held through the shortcut facility. A definition becomes text and
 * then a parsed shortcut before the mutex is taken, so a bad definition touches nothing; release,
 * registration and the record of the new text then happen under it.
 */
#include "commands/global_hotkey.h"

#include "util/expected_macros.h"

namespace kendrivel::commands {

GlobalHotkeyState::GlobalHotkeyState(std::shared_ptr<platform::GlobalShortcuts> shortcuts,
                                     std::function<void()> on_pressed)
    : shortcuts_(std::move(shortcuts)), on_pressed_(std::move(on_pressed)) {}

Status GlobalHotkeyState::register_global_hotkey(const models::GlobalHotkeyDef& hotkey) {
  const std::string text = models::parse_hotkey_modifiers(hotkey);
  ASSIGN_OR_RETURN(auto shortcut, platform::parse_shortcut(text),
                   fmt::format("Failed to parse shortcut '{}'", text));
  MutexLock lock(mutex_);
  if (shortcuts_ != nullptr) {
    if (registered_) {
      // Only the text is kept between calls, so the previous shortcut is parsed again to release
      // it.
      if (auto previous = platform::parse_shortcut(*registered_)) {
        shortcuts_->unregister_shortcut(*previous);
      }
    }
    RETURN_IF_ERROR(shortcuts_->register_shortcut(shortcut, on_pressed_),
                    fmt::format("Failed to register shortcut '{}'", text));
  }
  registered_ = text;
  return {};
}

std::optional<std::string> GlobalHotkeyState::registered() const {
  MutexLock lock(mutex_);
  return registered_;
}

}  // namespace kendrivel::commands
