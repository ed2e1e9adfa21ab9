// The definition of the global hotkey that shows the main window.
#pragma once

#include <string>
#include <vector>

namespace kendrivel::lib {

struct GlobalHotkeyDef {
  std::string key;
  std::vector<std::string> modifiers;
};

// Control+Alt+Space: the key " " with the modifiers "ctrl" and "alt".
GlobalHotkeyDef default_global_hotkey();

}  // namespace kendrivel::lib
