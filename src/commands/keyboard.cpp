/*
 * Connects the stored keyboard settings with the live hotkey and the open windows. Each change is
 * written first, and its event is emitted only after every earlier step has succeeded. The hotkey
 * has one more step in between, its registration through GlobalHotkeyState, and its reset takes
 * the same path with the default definition.
 */
#include "commands/keyboard.h"

#include "models/event_names.h"
#include "persistence/settings.h"
#include "util/expected_macros.h"

namespace kendrivel::commands {

Result<models::GlobalHotkeyDef> get_global_hotkey(const persistence::Database& db) {
  return persistence::read_global_hotkey(db);
}

Status set_global_hotkey(const models::GlobalHotkeyDef& hotkey, const persistence::Database& db,
                         GlobalHotkeyState& state, EventSink& events) {
  RETURN_IF_ERROR(persistence::write_global_hotkey(db, models::to_json_text(hotkey)));
  // Returning here skips the event, so windows hear only of a hotkey that registered, although the
  // store has already changed.
  if (auto registered = state.register_global_hotkey(hotkey); !registered) return registered;
  events.emit(models::kGlobalHotkeyChangedEvent, Json(hotkey));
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
  // A failed write returns before the event, so windows do not take over overrides that were not
  // stored.
  RETURN_IF_ERROR(persistence::write_keybindings(db, keybindings, models::to_json_text(keybindings)));
  events.emit(models::kKeybindingsChangedEvent, Json(keybindings));
  return {};
}

Status reset_keybindings(const persistence::Database& db, EventSink& events) {
  RETURN_IF_ERROR(persistence::delete_keybindings(db));
  // The defaults again.
  events.emit(models::kKeybindingsChangedEvent, Json(models::KeybindingMap{}));
  return {};
}

}  // namespace kendrivel::commands
