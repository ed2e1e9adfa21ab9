// The cells of an xls sheet that the xls reader takes from the BIFF8 workbook stream itself,
// because FreeXL reads them otherwise: booleans and error values (FreeXL gives them as numbers),
// the last results of formulas (it leaves those cells empty), and numbers in date and time
// formats as serial numbers in the workbook's date system (it gives them as text, a time
// without its days).
#pragma once

#include <string_view>
#include <vector>

#include "preview/spreadsheet_grid.h"
#include "util/result.h"

namespace kendrivel::preview {

// Those cells of the sheet named `sheet_name`, by row and then column. A workbook of an older
// BIFF version, an encrypted one or a damaged stream fails.
Result<std::vector<KeptCell>> read_biff_cells(std::string_view workbook_stream,
                                              std::string_view sheet_name);

}  // namespace kendrivel::preview
