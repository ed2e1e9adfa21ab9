// The keyboard commands: the global hotkey (stored, then registered again at once) and the
// user's keybinding overrides of the interface, each change announced to every window.
#pragma once

#include "commands/global_hotkey.h"
#include "models/keybindings.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::commands {

// The stored definition, or Ctrl+Alt+Space when none is stored.
Result<models::GlobalHotkeyDef> get_global_hotkey(const persistence::Database& db);
// Stores the definition, then registers it; a definition that does not register stays stored
// and the reply is the registration's error.
Status set_global_hotkey(const models::GlobalHotkeyDef& hotkey, const persistence::Database& db,
                         GlobalHotkeyState& state, EventSink& events);
Result<models::GlobalHotkeyDef> reset_global_hotkey(const persistence::Database& db,
                                                    GlobalHotkeyState& state, EventSink& events);

Result<models::KeybindingMap> get_keybindings(const persistence::Database& db);
// An empty map removes the overrides.
Status set_keybindings(const models::KeybindingMap& keybindings, const persistence::Database& db,
                       EventSink& events);
Status reset_keybindings(const persistence::Database& db, EventSink& events);

}  // namespace kendrivel::commands
