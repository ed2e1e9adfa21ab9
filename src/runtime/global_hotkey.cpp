/*
 * Builds the default hotkey definition as a fresh value per call.
 */
#include "runtime/global_hotkey.h"

namespace kendrivel::lib {

GlobalHotkeyDef default_global_hotkey() { return {" ", {"ctrl", "alt"}}; }

}  // namespace kendrivel::lib
