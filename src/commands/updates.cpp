/*
 * Reads and records the lasting dismissal of the end-of-life banner, kept in the settings per
 * major version, and adds to each storage failure what was being attempted.
 */
#include "commands/updates.h"

#include "persistence/settings.h"

namespace kendrivel::commands {

Result<bool> get_eol_banner_state(uint32_t major_version, const persistence::Database& db) {
  return with_context(persistence::read_eol_banner_dismissed(db, major_version),
                      "Failed to read EOL banner state");
}

Status dismiss_eol_banner(uint32_t major_version, bool permanent, const persistence::Database& db) {
  // A dismissal for now succeeds without touching the database, so the next read still reports the
  // banner as not dismissed.
  if (!permanent) return {};
  return with_context(persistence::mark_eol_banner_dismissed(db, major_version),
                      "Failed to save EOL dismissal");
}

}  // namespace kendrivel::commands
