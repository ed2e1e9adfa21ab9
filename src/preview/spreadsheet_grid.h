// The grid of a spreadsheet preview, built from a sheet's cells as a reader delivers them: the
// streaming window (the header row is the first row with a value, the columns those used in the
// rows shown) and the used range of a whole-sheet read. Either keeps only the cells that the
// grid can show, so memory follows the grid's limits, not the sheet's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "preview/spreadsheet_cells.h"
#include "util/event_sink.h"

namespace kendrivel::preview {

struct SpreadsheetPreview {
  std::string sheet_name;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  uint64_t total_rows = 0;
  uint64_t total_cols = 0;
  bool truncated = false;
};
void to_json(Json& json, const SpreadsheetPreview& preview);

// R data rows below the header row and C columns.
struct GridLimits {
  uint32_t rows = 100;
  uint32_t cols = 26;
  // maxRows capped at 10,000 (100 when absent), maxCols at 1,000 (26 when absent).
  static GridLimits from(std::optional<uint64_t> max_rows, std::optional<uint64_t> max_cols);
};

struct KeptCell {
  uint32_t row = 0;
  uint32_t col = 0;
  CellValue value;
};

// What a reader hands a sheet's cells to, in document order.
class CellSink {
 public:
  explicit CellSink(GridLimits limits) : limits_(limits) {}
  virtual ~CellSink() = default;
  virtual void add(uint32_t row, uint32_t col, CellValue value) = 0;
  // The same value in every cell of a block of repeated cells. Only the block's first R + 2
  // rows and C columns are added one by one (the grid can show no more of it); its far corner
  // then widens the sheet's extent.
  void add_block(uint32_t row, uint32_t col, uint32_t rows, uint32_t cols, const CellValue& value);
  // True once the values no longer matter, only where cells are.
  virtual bool extent_only() const { return false; }
  // The cells held for the grid, for a reader to look up what it deferred.
  virtual std::vector<KeptCell>& kept() = 0;

 protected:
  GridLimits limits_;
};

// The streaming read: a window of R + 1 rows from the first row with a value, then a scan
// that only measures the sheet.
class StreamingWindow final : public CellSink {
 public:
  explicit StreamingWindow(GridLimits limits) : CellSink(limits) {}
  void add(uint32_t row, uint32_t col, CellValue value) override;
  bool extent_only() const override { return scanning_; }
  std::vector<KeptCell>& kept() override { return kept_; }
  SpreadsheetPreview finish(std::string sheet_name) &&;

 private:
  bool any_ = false;
  bool scanning_ = false;
  uint32_t min_row_ = 0, max_row_ = 0, min_col_ = 0, max_col_ = 0;
  uint32_t header_row_ = 0, last_row_ = 0;
  uint32_t window_min_col_ = UINT32_MAX, window_max_col_ = 0;
  std::vector<KeptCell> kept_;
};

// The used range of a whole sheet: the rectangle from its first to its last row and column
// with a value, of which the first R + 1 rows and C columns are held.
class UsedRange final : public CellSink {
 public:
  explicit UsedRange(GridLimits limits) : CellSink(limits) {}
  void add(uint32_t row, uint32_t col, CellValue value) override;
  std::vector<KeptCell>& kept() override { return kept_; }
  SpreadsheetPreview finish(std::string sheet_name) &&;

 private:
  bool in_window(uint32_t row, uint32_t col) const;
  void widen(uint32_t row, uint32_t col);
  bool any_ = false;
  uint32_t min_row_ = 0, max_row_ = 0, min_col_ = 0, max_col_ = 0;
  size_t prune_at_ = 4096;
  std::vector<KeptCell> kept_;
};

}  // namespace kendrivel::preview
