// The spreadsheet preview: the first sheet of an xlsx, xlsm, xlam, xlsb, xls, xla or ods
// workbook as a grid of display texts with the sheet's size. xlsx and xlsm files are streamed
// (up to 50 MiB); every other file, and a streamed one that fails and is small enough, is read
// whole (up to 10 MiB). Either way only the cells that the grid shows are held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "preview/spreadsheet_grid.h"
#include "util/result.h"

namespace kendrivel::preview {

// At most `max_rows` data rows (100 when absent, capped at 10,000) below the header row and
// `max_cols` columns (26 when absent, capped at 1,000).
Result<SpreadsheetPreview> preview_spreadsheet(const std::string& path,
                                               std::optional<uint64_t> max_rows,
                                               std::optional<uint64_t> max_cols);

}  // namespace kendrivel::preview
