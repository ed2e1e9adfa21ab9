/*
 * Collects cells into a bounded preview grid whose first row becomes the headers. StreamingWindow
 * and UsedRange both take cells through add, track the extent of all of them for the totals, keep
 * only those that may be shown, and build the preview in finish, which uses the collector up.
 * StreamingWindow fixes its top at the first cell's row and so needs rows in ascending order;
 * UsedRange moves its window as smaller rows or columns turn up and takes any order.
 */
#include "preview/spreadsheet_grid.h"

#include <algorithm>
#include <limits>

namespace kendrivel::preview {

void to_json(Json& json, const SpreadsheetPreview& preview) {
  json = Json{{"sheetName", preview.sheet_name},
              {"headers", preview.headers},
              {"rows", preview.rows},
              {"totalRows", preview.total_rows},
              {"totalCols", preview.total_cols},
              {"truncated", preview.truncated}};
}

GridLimits GridLimits::from(std::optional<uint64_t> max_rows, std::optional<uint64_t> max_cols) {
  // The caps also make the narrowing to 32 bits lossless.
  return {static_cast<uint32_t>(std::min<uint64_t>(max_rows.value_or(100), 10'000)),
          static_cast<uint32_t>(std::min<uint64_t>(max_cols.value_or(26), 1'000))};
}

namespace {

// Stays at the largest value instead of wrapping, so that a limit added to a very high row or
// column does not land near zero.
uint32_t saturating_add(uint32_t a, uint32_t b) {
  return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max()
                                                      : a + b;
}

// A dense grid of `height` × `width` empty texts with the kept cells placed relative to
// (`top`, `left`); cells outside it are dropped.
std::vector<std::vector<std::string>> place(const std::vector<KeptCell>& cells, uint32_t top,
                                            uint32_t left, uint64_t height, uint64_t width) {
  std::vector<std::vector<std::string>> grid(height, std::vector<std::string>(width));
  for (const KeptCell& cell : cells) {
    // Tested before the unsigned subtractions below, which would wrap.
    if (cell.row < top || cell.col < left) continue;
    const uint64_t r = cell.row - top, c = cell.col - left;
    // When two cells share a position, the later one in `cells` wins.
    if (r < height && c < width) grid[r][c] = cell_to_text(cell.value);
  }
  return grid;
}

SpreadsheetPreview assemble(std::string sheet_name, std::vector<std::vector<std::string>> grid,
                            uint64_t total_rows, uint64_t total_cols, GridLimits limits) {
  SpreadsheetPreview preview;
  preview.sheet_name = std::move(sheet_name);
  if (!grid.empty()) {
    preview.headers = std::move(grid.front());
    preview.rows.assign(std::make_move_iterator(grid.begin() + 1),
                        std::make_move_iterator(grid.end()));
  }
  preview.total_rows = total_rows;
  preview.total_cols = total_cols;
  // The extra 1 is the header row: with a limit of 100, 101 rows are shown in full and 102 are
  // truncated.
  preview.truncated = total_rows > uint64_t{limits.rows} + 1 || total_cols > limits.cols;
  return preview;
}

}  // namespace

void CellSink::add_block(uint32_t row, uint32_t col, uint32_t rows, uint32_t cols,
                         const CellValue& value) {
  // Ruling out zero sizes also keeps rows - 1 and cols - 1 below from wrapping.
  if (is_empty(value) || rows == 0 || cols == 0) return;
  // The header row and limits_.rows rows fill a window; one row more lets StreamingWindow notice
  // that the block runs past it. With a limit of 100, a block of a million rows adds 102 of them
  // and then its corner.
  const uint32_t shown_rows = std::min(rows, saturating_add(limits_.rows, 2));
  const uint32_t shown_cols =
      std::max(1u, std::min(cols, limits_.cols));  // the first column widens the extent
  for (uint32_t r = 0; r < shown_rows; ++r) {
    for (uint32_t c = 0; c < shown_cols; ++c) {
      add(saturating_add(row, r), saturating_add(col, c), value);
    }
  }
  // Past the rows and columns added, the corner lies outside any window that holds the block.
  if (shown_rows < rows || shown_cols < cols) {
    add(saturating_add(row, rows - 1), saturating_add(col, cols - 1), value);
  }
}

void StreamingWindow::add(uint32_t row, uint32_t col, CellValue value) {
  if (is_empty(value)) return;
  if (!any_) {
    any_ = true;
    min_row_ = max_row_ = header_row_ = row;
    min_col_ = max_col_ = col;
  } else {
    min_row_ = std::min(min_row_, row), max_row_ = std::max(max_row_, row);
    min_col_ = std::min(min_col_, col), max_col_ = std::max(max_col_, col);
  }
  // Past the window only the extent above still matters, so memory stops growing however long the
  // sheet is.
  if (scanning_) return;
  // The first row beyond the window ends the keeping for good; a cell of an earlier row that
  // arrived after it would count in the totals but not be shown.
  if (row > saturating_add(header_row_, limits_.rows)) {
    scanning_ = true;
    return;
  }
  window_min_col_ = std::min(window_min_col_, col);
  window_max_col_ = std::max(window_max_col_, col);
  // A later cell may still move the left edge further left; cells kept before that and now too far
  // right are dropped by place().
  if (col < saturating_add(window_min_col_, limits_.cols)) {
    kept_.push_back({row, col, std::move(value)});
  }
  // Set even when the column was out of the window, so the row still counts towards the height.
  last_row_ = row;
}

SpreadsheetPreview StreamingWindow::finish(std::string sheet_name) && {
  if (!any_) return assemble(std::move(sheet_name), {}, 0, 0, limits_);
  // Once a row beyond the window was seen, the grid has its full height, even if its last rows are
  // blank. Otherwise it ends at the last row: header row 5 and last row 9 give 5.
  const uint64_t height = scanning_ ? uint64_t{limits_.rows} + 1
                                    : (last_row_ >= header_row_ ? last_row_ - header_row_ + 1 : 0);
  // The first cell can never be past its own window, so both column bounds are set whenever any_
  // is.
  const uint64_t width =
      std::min<uint64_t>(limits_.cols, uint64_t{window_max_col_} - window_min_col_ + 1);
  return assemble(std::move(sheet_name), place(kept_, header_row_, window_min_col_, height, width),
                  uint64_t{max_row_} - min_row_ + 1, uint64_t{max_col_} - min_col_ + 1, limits_);
}

bool UsedRange::in_window(uint32_t row, uint32_t col) const {
  // Rows include the bound because the header row comes on top of the limit; columns have no such
  // extra.
  return row <= saturating_add(min_row_, limits_.rows) &&
         col < saturating_add(min_col_, limits_.cols);
}

void UsedRange::widen(uint32_t row, uint32_t col) {
  if (!any_) {
    any_ = true;
    min_row_ = max_row_ = row;
    min_col_ = max_col_ = col;
    return;
  }
  min_row_ = std::min(min_row_, row), max_row_ = std::max(max_row_, row);
  min_col_ = std::min(min_col_, col), max_col_ = std::max(max_col_, col);
}

void UsedRange::add(uint32_t row, uint32_t col, CellValue value) {
  if (is_empty(value)) return;
  // Widening comes first, so that a cell above or left of all others moves the window to itself
  // before it is tested.
  widen(row, col);
  if (!in_window(row, col)) return;
  kept_.push_back({row, col, std::move(value)});
  // The window only moves up and to the left: cells that it has left behind are let go.
  if (kept_.size() >= prune_at_) {
    std::erase_if(kept_, [&](const KeptCell& cell) { return !in_window(cell.row, cell.col); });
    // The threshold is at least twice the number of survivors, which keeps repeated pruning cheap:
    // if 600 remain, the next pass waits for 1,200 or more.
    prune_at_ = std::max<size_t>(prune_at_, kept_.size() * 2);
  }
}

SpreadsheetPreview UsedRange::finish(std::string sheet_name) && {
  if (!any_) return assemble(std::move(sheet_name), {}, 0, 0, limits_);
  // Computed in 64 bits, since the count of a full 32-bit range would not fit in 32.
  const uint64_t height = uint64_t{max_row_} - min_row_ + 1;
  const uint64_t width = uint64_t{max_col_} - min_col_ + 1;
  return assemble(
      std::move(sheet_name),
      place(kept_, min_row_, min_col_, std::min<uint64_t>(height, uint64_t{limits_.rows} + 1),
            std::min<uint64_t>(width, limits_.cols)),
      height, width, limits_);
}

}  // namespace kendrivel::preview
