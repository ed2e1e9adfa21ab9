// The keyboard records: one binding of the interface (`KeybindingDef`), the system-wide hotkey
// (`GlobalHotkeyDef`) and the map of the user's overridden bindings, with their JSON forms.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/event_sink.h"
#include "util/json_read.h"

namespace kendrivel::models {

struct KeybindingDef {
  std::string key;
  std::vector<std::string> modifiers;  // as given, not checked

  bool operator==(const KeybindingDef&) const = default;
};

struct GlobalHotkeyDef {
  std::string key;  // " " is the space bar
  std::vector<std::string> modifiers;

  bool operator==(const GlobalHotkeyDef&) const = default;
};

// Action name to binding; the order of actions is not part of the contract.
using KeybindingMap = std::map<std::string, KeybindingDef>;

// key, then modifiers, which is left out when the list is empty.
void to_json(Json& json, const KeybindingDef& binding);
void to_json(Json& json, const GlobalHotkeyDef& hotkey);

// Compact JSON text, as stored in the settings table.
std::string to_json_text(const KeybindingMap& map);
std::string to_json_text(const GlobalHotkeyDef& hotkey);

// Stored text read back by the same rules as an argument; a member repeated inside a binding
// refuses the text, while of a repeated action the last one counts.
Result<KeybindingMap> keybindings_from_json(std::string_view text);
Result<GlobalHotkeyDef> global_hotkey_from_json(std::string_view text);

// Control+Alt+Space: the key " " with the modifiers "ctrl" and "alt".
GlobalHotkeyDef default_global_hotkey();

// The shortcut text of a hotkey: its known modifiers in list order ("ctrl" Control, "alt" Alt,
// "shift" Shift, "meta" Super, "cmdOrCtrl" CommandOrControl; other words are skipped), then the
// key (" " is Space), joined with "+".
std::string parse_hotkey_modifiers(const GlobalHotkeyDef& hotkey);

}  // namespace kendrivel::models

namespace kendrivel {

// An object with "key" (required) and "modifiers" (missing means none), or the array
// [key, modifiers?]; other members are skipped.
template <>
struct JsonReader<models::KeybindingDef> {
  static Result<models::KeybindingDef> read(const Json& value);
};
template <>
struct JsonReader<models::GlobalHotkeyDef> {
  static Result<models::GlobalHotkeyDef> read(const Json& value);
};

}  // namespace kendrivel
