// The workbook readers of the spreadsheet preview, one per format, behind one interface: the
// sheet names in workbook order, and one sheet's cells handed to a sink in document order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "preview/spreadsheet_grid.h"
#include "util/result.h"

namespace kendrivel::preview {

enum class SpreadsheetKind { kXls, kXlsx, kXlsb, kOds };

class SpreadsheetReader {
 public:
  virtual ~SpreadsheetReader() = default;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // Delivers the sheet's cells; when it returns, the kept cells hold no deferred values. A
  // damaged sheet fails with the reader's text; an XML part that breaks off ends the cells.
  virtual Status read_cells(size_t sheet, CellSink& sink) = 0;
};

// Opens the workbook as the given kind; a file of another kind fails with the reader's text.
Result<std::unique_ptr<SpreadsheetReader>> open_spreadsheet(SpreadsheetKind kind,
                                                            const std::string& path);

// One reader per format.
Result<std::unique_ptr<SpreadsheetReader>> open_xlsx(const std::string& path);
Result<std::unique_ptr<SpreadsheetReader>> open_xlsb(const std::string& path);
Result<std::unique_ptr<SpreadsheetReader>> open_ods(const std::string& path);
Result<std::unique_ptr<SpreadsheetReader>> open_xls(const std::string& path);

// The longest text kept of one cell, in bytes; a longer one is cut at a character boundary.
inline constexpr size_t kMaxCellText = 1 << 20;

}  // namespace kendrivel::preview
