// The JSON forms of the saved tab and pane records, as the interface sends and receives them:
// snake_case members, a tab's absent optional members left out, unknown members skipped.
#pragma once

#include "persistence/tab_session.h"
#include "util/json_read.h"

namespace kendrivel::persistence {

void to_json(Json& json, const TabSnapshot& tab);
void to_json(Json& json, const PaneStateSnapshot& pane);

}  // namespace kendrivel::persistence

namespace kendrivel {

template <>
struct JsonReader<persistence::TabSnapshot> {
  static Result<persistence::TabSnapshot> read(const Json& value);
};
template <>
struct JsonReader<persistence::PaneStateSnapshot> {
  static Result<persistence::PaneStateSnapshot> read(const Json& value);
};

}  // namespace kendrivel
