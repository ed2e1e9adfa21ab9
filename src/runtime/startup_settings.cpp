/*
 * Seeds and reads single rows of the settings table. The readers share read_setting and turn its
 * empty result into their own default: 10 minutes for the interval, false for the MCP switch.
 * Interval text also passes through the decimal parser, so malformed text ends at the same
 * default.
 */
#include "runtime/startup_settings.h"

#include <limits>
#include <string>

namespace kendrivel::lib {
namespace {

// The value of one settings row as text; a failing query counts as no value. Only a failure
// to get a pooled connection is an error.
Result<std::optional<std::string>> read_setting(const persistence::Database& db,
                                                std::string_view key) {
  std::optional<std::string> value;
  auto read = db.with_reader([&](persistence::Connection& conn) -> persistence::DbStatus {
    auto row = conn.query_optional(
        "SELECT value FROM settings WHERE key = ?1",
        [](const persistence::Row& r) { return r.optional_text(0); }, std::string(key));
    if (row && *row) value = **row;
    return {};
  });
  if (!read) return std::unexpected(read.error().to_error());
  return value;
}

}  // namespace

Status mark_first_run_completed(const persistence::Database& db) {
  auto written = db.with_writer([](persistence::Connection& conn) {
    return conn.execute(
        "INSERT OR IGNORE INTO settings (key, value) VALUES ('first_run_completed', 'true')");
  });
  if (!written) return std::unexpected(written.error().to_error());
  return {};
}

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  // One sign at most: "+" alone becomes empty and is refused, and "++5" fails at its second sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value * 10 + digit cannot wrap: at 1844674407370955161 a next
    // digit 5 still fits (the 64-bit maximum), a 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<uint64_t> read_startup_sync_interval(const persistence::Database& db) {
  auto value = read_setting(db, "sync_interval_minutes");
  if (!value) return std::unexpected(value.error());
  if (!*value) return kDefaultSyncIntervalMinutes;
  // A stored "0" parses, so it is returned as 0 and not replaced by the default.
  return parse_unsigned_decimal(**value).value_or(kDefaultSyncIntervalMinutes);
}

Result<bool> read_mcp_server_enabled(const persistence::Database& db) {
  auto value = read_setting(db, "mcp_server_enabled");
  if (!value) return std::unexpected(value.error());
  // A missing row compares unequal to "true" and gives false, as do "TRUE" and "1".
  return *value == std::optional<std::string>("true");
}

}  // namespace kendrivel::lib
