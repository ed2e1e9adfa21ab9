/*
 * Answers whether a state key's object exists; unknown keys give false.
 */
#include "lib/app_state.h"

namespace kendrivel::lib {

bool is_managed(const AppState& state, std::string_view key) {
  if (key == "app") return true;
  if (key == "db") return state.db.has_value();
  return false;
}

}  // namespace kendrivel::lib
