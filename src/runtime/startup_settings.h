// The settings that start-up reads or seeds in the catalogue before the window opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "persistence/store.h"

namespace kendrivel::lib {

inline constexpr uint64_t kDefaultSyncIntervalMinutes = 10;

// End-to-end seeding: stores "first_run_completed" = "true" unless a value is already stored.
Status mark_first_run_completed(const persistence::Database& db);

// An optional "+" and decimal digits only, within 64 bits; anything else is no number.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

// "sync_interval_minutes" in whole minutes; 10 for a missing, empty or malformed value. Fails
// only when no read connection can be had.
Result<uint64_t> read_startup_sync_interval(const persistence::Database& db);

// True only for the stored text "true"; fails only when no read connection can be had.
Result<bool> read_mcp_server_enabled(const persistence::Database& db);

}  // namespace kendrivel::lib
