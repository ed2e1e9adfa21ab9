#include "commands/keyboard.h"

#include "models/event_names.h"
#include "persistence/settings.h"

namespace kendrivel::commands {

Result<models::GlobalHotkeyDef> get_global_hotkey(const persistence::Database& db) {
  return persistence::read_global_hotkey(db);
}

Status set_global_hotkey(const models::GlobalHotkeyDef& hotkey, const persistence::Database& db,
                         GlobalHotkeyState& state, EventSink& events) {
  if (auto written = persistence::write_global_hotkey(db, models::to_json_text(hotkey)); !written) {
    return std::unexpected(written.error());
  }
  if (auto registered = state.register_global_hotkey(hotkey); !registered) return registered;
  events.emit(models::kGlobalHotkeyChangedEvent, Json(hotkey));
  return {};
}

Result<models::GlobalHotkeyDef> reset_global_hotkey(const persistence::Database& db,
                                                    GlobalHotkeyState& state, EventSink& events) {
  const models::GlobalHotkeyDef hotkey = models::default_global_hotkey();
  if (auto set = set_global_hotkey(hotkey, db, state, events); !set) {
    return std::unexpected(set.error());
  }
  return hotkey;
}

Result<models::KeybindingMap> get_keybindings(const persistence::Database& db) {
  return persistence::read_keybindings(db);
}

Status set_keybindings(const models::KeybindingMap& keybindings, const persistence::Database& db,
                       EventSink& events) {
  if (auto written =
          persistence::write_keybindings(db, keybindings, models::to_json_text(keybindings));
      !written) {
    return std::unexpected(written.error());
  }
  events.emit(models::kKeybindingsChangedEvent, Json(keybindings));
  return {};
}

Status reset_keybindings(const persistence::Database& db, EventSink& events) {
  if (auto deleted = persistence::delete_keybindings(db); !deleted) {
    return std::unexpected(deleted.error());
  }
  // The defaults again.
  events.emit(models::kKeybindingsChangedEvent, Json(models::KeybindingMap{}));
  return {};
}

}  // namespace kendrivel::commands
