#include "commands/global_hotkey.h"

namespace kendrivel::commands {

GlobalHotkeyState::GlobalHotkeyState(std::shared_ptr<platform::GlobalShortcuts> shortcuts,
                                     std::function<void()> on_pressed)
    : shortcuts_(std::move(shortcuts)), on_pressed_(std::move(on_pressed)) {}

Status GlobalHotkeyState::register_global_hotkey(const models::GlobalHotkeyDef& hotkey) {
  const std::string text = models::parse_hotkey_modifiers(hotkey);
  auto shortcut = platform::parse_shortcut(text);
  if (!shortcut) return fail("Failed to parse shortcut '{}': {}", text, shortcut.error().message());
  std::lock_guard lock(mutex_);
  if (shortcuts_ != nullptr) {
    if (registered_) {
      if (auto previous = platform::parse_shortcut(*registered_)) {
        shortcuts_->unregister_shortcut(*previous);
      }
    }
    if (auto held = shortcuts_->register_shortcut(*shortcut, on_pressed_); !held) {
      return fail("Failed to register shortcut '{}': {}", text, held.error().message());
    }
  }
  registered_ = text;
  return {};
}

std::optional<std::string> GlobalHotkeyState::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

}  // namespace kendrivel::commands
