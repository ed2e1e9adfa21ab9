// Colour labels of the catalogue: the default set every catalogue starts with.
#pragma once

#include "persistence/sqlite.h"

namespace kendrivel::persistence {

// Inserts the five default labels once per catalogue, all or none, and records it in the
// setting "color_labels_seeded".
DbStatus seed_default_color_labels(Connection& conn);

}  // namespace kendrivel::persistence
