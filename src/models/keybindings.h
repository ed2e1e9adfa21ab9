// The keyboard records: one binding of the interface (`KeybindingDef`), the system-wide hotkey
// (`GlobalHotkeyDef`) and the map of the user's overridden bindings, with their JSON forms.
#pragma once

#include <map>
#include <string>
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
