// The saved window session: the open tabs (`tabs`) and the two-pane layout (the single
// `pane_state` row). The tables' CHECK constraints are the only guard on the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::persistence {

struct TabSnapshot {
  std::string id;
  int32_t position = 0;
  std::string location_type;  // "source" or "scope"
  int64_t location_id = 0;
  std::optional<std::string> folder_path;
  std::string view_mode;  // "flat", "folder", "column" or "grid"
  std::string sort_column;
  std::string sort_direction;                  // "asc" or "desc"
  std::optional<std::string> filter_criteria;  // FilterCriteria JSON, stored as given
  std::optional<std::string> navigation_path;
  bool is_active = false;
  std::optional<std::string> pane_id;
  std::optional<std::string> column_path;
  std::optional<std::string> column_selections;
  std::optional<int32_t> column_focus_index;

  bool operator==(const TabSnapshot&) const = default;
};

struct PaneStateSnapshot {
  bool split_enabled = false;
  std::string active_pane;         // "left" or "right"
  double divider_position = 50.0;  // 20.0 to 80.0

  bool operator==(const PaneStateSnapshot&) const = default;
};

// The tabs ordered by position.
Result<std::vector<TabSnapshot>> read_tabs(const Database& db);
// Replaces the stored tabs with the list, all or nothing: the first rejected tab keeps the
// previous list and answers SQLite's message.
Status write_tabs(const Database& db, const std::vector<TabSnapshot>& tabs);

// nullopt when the row is missing.
Result<std::optional<PaneStateSnapshot>> read_pane_state(const Database& db);
Status write_pane_state(const Database& db, const PaneStateSnapshot& state);

}  // namespace kendrivel::persistence
