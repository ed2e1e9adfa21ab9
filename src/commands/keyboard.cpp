#include "commands/keyboard.h"

#include "persistence/settings.h"
#include "util/expected_macros.h"

namespace kendrivel::commands {

Result<models::GlobalHotkeyDef> get_global_hotkey(const persistence::Database& db) {
  return persistence::read_global_hotkey(db);
}

Status set_global_hotkey(const models::GlobalHotkeyDef& hotkey, const persistence::Database& db,
                         GlobalHotkeyState& state, EventSink& events) {
  RETURN_IF_ERROR(persistence::write_global_hotkey(db, models::to_json_text(hotkey)));
  if (auto registered = state.register_global_hotkey(hotkey); !registered) return registered;
  events.emit("global-hotkey-changed", Json(hotkey));
  return {};
}

Result<models::GlobalHotkeyDef> reset_global_hotkey(const persistence::Database& db,
                                                    GlobalHotkeyState& state, EventSink& events) {
  const models::GlobalHotkeyDef hotkey = models::default_global_hotkey();
  RETURN_IF_ERROR(set_global_hotkey(hotkey, db, state, events));
  return hotkey;
}

Result<models::KeybindingMap> get_keybindings(const persistence::Database& db) {
  return persistence::read_keybindings(db);
}

Status set_keybindings(const models::KeybindingMap& keybindings, const persistence::Database& db,
                       EventSink& events) {
  RETURN_IF_ERROR(
      persistence::write_keybindings(db, keybindings, models::to_json_text(keybindings)));
  events.emit("keybindings-changed", Json(keybindings));
  return {};
}

Status reset_keybindings(const persistence::Database& db, EventSink& events) {
  RETURN_IF_ERROR(persistence::delete_keybindings(db));
  events.emit("keybindings-changed", Json(models::KeybindingMap{}));  // the defaults again
  return {};
}

}  // namespace kendrivel::commands
