// The spreadsheet preview on workbooks written by real writers (openpyxl, xlwt) and hand-built
// packages: the grid, the totals and truncation, both date systems, the choice of reader, the
// size guards and the fallback, and broken and hostile files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "preview/spreadsheet_preview.h"
#include "support/spreadsheets.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;
using testing::make_spreadsheet;
using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class SpreadsheetPreviewTest : public ::testing::Test {
 protected:
  std::string make(const std::string& fixture, const std::string& name,
                   const std::vector<std::string>& extra = {}) {
    const fs::path out = folder / name;
    make_spreadsheet(fixture, out, extra);
    return out.string();
  }
  // A copy of `path` under another name.
  std::string copy_as(const std::string& path, const std::string& name) {
    fs::copy_file(path, folder / name, fs::copy_options::overwrite_existing);
    return (folder / name).string();
  }
  SpreadsheetPreview preview(const std::string& path, std::optional<uint64_t> rows = {},
                             std::optional<uint64_t> cols = {}) {
    auto result = preview_spreadsheet(path, rows, cols);
    EXPECT_TRUE(result) << path << ": " << result.error().message();
    return result ? *result : SpreadsheetPreview{};
  }
  std::string error_of(const std::string& path) {
    auto result = preview_spreadsheet(path, std::nullopt, std::nullopt);
    EXPECT_FALSE(result) << path;
    return result ? std::string() : result.error().message();
  }
  testing::TempDir folder;
};

TEST_F(SpreadsheetPreviewTest, ShowsTheFirstSheetThatOpenpyxlWrote) {
  const SpreadsheetPreview sheet = preview(make("xlsx-basic", "fruit.xlsx"));
  EXPECT_EQ(sheet.sheet_name, "Fruit");
  EXPECT_EQ(sheet.headers, (Texts{"Name", "Amount", "When", "OK", "Note"}));
  EXPECT_EQ(sheet.rows, (Rows{{"apple", "3", "2024-01-01 12:00:00", "TRUE", "caf\u00e9 \u20ac"},
                              {"pear", "0.1", "1900-01-01 00:00:00", "FALSE", "#Div0"},
                              {"plum", "-2.5", "2023-12-31 18:30:15", "", "apple"}}));
  EXPECT_EQ(sheet.total_rows, 4u);
  EXPECT_EQ(sheet.total_cols, 5u);
  EXPECT_FALSE(sheet.truncated);

  const SpreadsheetPreview mac = preview(make("xlsx-1904", "mac.xlsx"));
  EXPECT_EQ(mac.rows, (Rows{{"2024-01-01 12:00:00"}}));

  Json json = sheet;
  EXPECT_EQ(json.dump().substr(0, 60),
            R"({"sheetName":"Fruit","headers":["Name","Amount","When","OK",)");
}

TEST_F(SpreadsheetPreviewTest, LimitsTheGridAndReportsTruncation) {
  const std::string grid = make("xlsx-grid", "grid.xlsx");  // 150 rows × 30 columns
  struct Case {
    std::optional<uint64_t> rows, cols;
    size_t data_rows, width;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 100, 26, true},
      {20'000, 5'000, 149, 30, false},  // capped at 10,000 and 1,000
      {149, 30, 149, 30, false},        // totalRows == R + 1, totalCols == C
      {148, 30, 148, 30, true},         // totalRows == R + 2
      {149, 29, 149, 29, true},
      {0, 3, 0, 3, true},
      {2, 0, 2, 0, true},
  };
  for (const std::string& path : {grid, copy_as(grid, "grid.xlam")}) {  // streamed, read whole
    for (const Case& c : cases) {
      const SpreadsheetPreview sheet = preview(path, c.rows, c.cols);
      EXPECT_EQ(sheet.headers.size(), c.width);
      ASSERT_EQ(sheet.rows.size(), c.data_rows);
      for (const auto& row : sheet.rows) ASSERT_EQ(row.size(), c.width);
      EXPECT_EQ(sheet.total_rows, 150u);
      EXPECT_EQ(sheet.total_cols, 30u);
      EXPECT_EQ(sheet.truncated, c.truncated) << c.data_rows << " " << c.width;
      if (c.data_rows > 1 && c.width > 2) {
        EXPECT_EQ(sheet.headers[2], "2");
        EXPECT_EQ(sheet.rows[1][2], "2002");
      }
    }
  }
}

TEST_F(SpreadsheetPreviewTest, StreamingAndFullReadsPlaceTheGridDifferently) {
  // Values in D4, E4, D5 and F6: the streamed grid starts at the first row with a value and
  // spans the columns of the rows shown; the whole-sheet read spans the used range.
  const std::string offset = make("xlsx-offset", "offset.xlsx");
  const SpreadsheetPreview streamed = preview(copy_as(offset, "Report.XLSX"), 0);
  EXPECT_EQ(streamed.headers, (Texts{"head", "second"}));
  EXPECT_EQ(streamed.total_rows, 3u);
  EXPECT_EQ(streamed.total_cols, 3u);
  EXPECT_TRUE(streamed.truncated);
  // "XLS" matches no reader by name: the readers are tried in turn and the xlsx one opens it.
  const SpreadsheetPreview full = preview(copy_as(offset, "Data.XLS"), 0);
  EXPECT_EQ(full.headers, (Texts{"head", "second", ""}));
  EXPECT_EQ(full.total_rows, 3u);

  const SpreadsheetPreview whole = preview(offset);
  EXPECT_EQ(whole.headers, (Texts{"head", "second", ""}));
  EXPECT_EQ(whole.rows, (Rows{{"1", "", ""}, {"", "", "2"}}));

  const SpreadsheetPreview blank = preview(make("xlsx-empty", "blank.xlsx"));
  EXPECT_EQ(blank.sheet_name, "Blank");
  EXPECT_TRUE(blank.headers.empty());
  EXPECT_TRUE(blank.rows.empty());
  EXPECT_EQ(blank.total_rows, 0u);
  EXPECT_EQ(blank.total_cols, 0u);
  EXPECT_FALSE(blank.truncated);
}

TEST_F(SpreadsheetPreviewTest, ReadsXlsAndXlsbAndOdsWorkbooks) {
  const SpreadsheetPreview xls = preview(make("xls-basic", "old.xls"));
  EXPECT_EQ(xls.sheet_name, "Sheet A");
  EXPECT_EQ(xls.headers, (Texts{"Name", "Amount", "When"}));
  EXPECT_EQ(xls.rows,
            (Rows{{"apple", "3", "2024-01-01 12:00:00"}, {"pear", "0.1", "1900-01-01 00:00:00"}}));

  const std::string xlsb = make("xlsb-basic", "binary.xlsb");
  const SpreadsheetPreview binary = preview(xlsb);
  EXPECT_EQ(binary.sheet_name, "Binary");
  EXPECT_EQ(binary.headers, (Texts{"shared one", "inline", "rich", "caf\u00e9 \U0001F600"}));
  EXPECT_EQ(binary.rows, (Rows{{"-7", "0.01", "0.1", "TRUE"},
                               {"2024-01-01 12:00:00", "1899-12-31 18:00:00", "#Div0", ""},
                               {"", "", "", ""},
                               {"FALSE", "42", "formula text", "#NA"}}));
  EXPECT_EQ(binary.total_rows, 5u);
  EXPECT_EQ(binary.total_cols, 4u);
  EXPECT_EQ(preview(make("xlsb-basic", "mac.xlsb", {"1"})).rows[1][0], "2028-01-02 12:00:00");
  // No extension: the readers are tried in turn.
  EXPECT_EQ(preview(copy_as(xlsb, "binary")).headers, binary.headers);

  // A million repeated rows of 16,384 equal cells cost only the rows shown.
  const SpreadsheetPreview repeated = preview(make("ods-repeated", "repeated.ods"), 2, 5);
  EXPECT_EQ(repeated.sheet_name, "Repeated");
  EXPECT_EQ(repeated.headers, (Texts{"head", "", "", "7", ""}));
  EXPECT_EQ(repeated.rows, (Rows(2, Texts(5, "TRUE"))));
  EXPECT_EQ(repeated.total_rows, 1'048'576u);
  EXPECT_EQ(repeated.total_cols, 16'384u);
  EXPECT_TRUE(repeated.truncated);
}

TEST_F(SpreadsheetPreviewTest, ReadsXlsBooleansErrorsAndTimesAsTheyAre) {
  struct Case {
    std::string date_1904;
    Texts time;
  };
  // A time of day and an elapsed time of a day and a half, in either date system.
  for (const Case& c : {Case{"0", {"time", "1899-12-31 18:30:15", "1900-01-01 12:00:00"}},
                        Case{"1", {"time", "1904-01-01 18:30:15", "1904-01-02 12:00:00"}}}) {
    const SpreadsheetPreview kinds =
        preview(make("xls-kinds", "kinds" + c.date_1904 + ".xls", {c.date_1904}));
    EXPECT_EQ(kinds.headers, (Texts{"Kind", "Value", "Second"}));
    EXPECT_EQ(kinds.rows, (Rows{{"boolean", "TRUE", "FALSE"},
                                {"error", "#Div0", "#NA"},
                                c.time,
                                {"date", "2024-01-01 00:00:00", "45292.5"},
                                {"number", "3", "-2.5"}}))
        << "1904 system: " << c.date_1904;
  }
}

TEST_F(SpreadsheetPreviewTest, HostileSheetsStayWithinBoundedMemory) {
  const SpreadsheetPreview huge = preview(make("xlsx-declared-huge", "huge.xlsx"));
  EXPECT_EQ(huge.total_rows, 1'048'576u);
  EXPECT_EQ(huge.total_cols, 16'384u);
  EXPECT_TRUE(huge.truncated);
  EXPECT_EQ(huge.headers, (Texts{"1"}));
  EXPECT_EQ(huge.rows.size(), 100u);

  // Entities are never expanded: the reading ends at the amplification, with the sheet's error.
  const std::string laughs = error_of(make("xlsx-laughs", "laughs.xlsx"));
  EXPECT_TRUE(laughs.starts_with("Cannot read sheet: ")) << laughs;

  // Hundreds of megabytes of shared strings, of which only the two used are held.
  const std::string bomb = make("xlsx-strings-bomb", "strings.xlsx");
  ASSERT_LT(fs::file_size(bomb), 10'485'760u);
  const SpreadsheetPreview strings = preview(bomb);
  EXPECT_EQ(strings.headers, (Texts{"first", "last"}));
  EXPECT_LT(peak_rss_kib(), 200 * 1024) << "peak resident set in KiB";
}

// A sheet whose XML breaks off is no grid to show as if it were whole: the streaming read ends
// with the sheet's error, the full read finds the same break, and its error is the answer.
TEST_F(SpreadsheetPreviewTest, ASheetThatIsNotWellFormedIsReportedNotShownInPart) {
  const std::string error = error_of(make("xlsx-broken", "broken.xlsx"));
  EXPECT_TRUE(error.starts_with("Cannot read sheet: ")) << error;
  EXPECT_NE(error.find("line "), std::string::npos) << error;
}

TEST_F(SpreadsheetPreviewTest, RefusesWhatItCannotRead) {
  const fs::path text = folder / "notes.xlsx";
  std::ofstream(text) << "just text";
  const std::string truncated = (folder / "half.xlsx").string();
  {
    const std::string bytes = testing::read_file(make("xlsx-basic", "whole.xlsx"));
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const std::string real_xlsx = make("xlsx-basic", "real.xlsx");
  struct Case {
    std::string path;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {(folder / "missing.xlsx").string(), "File not found"},
      {(folder / "missing.ods").string(), "File not found"},
      {text.string(), "Cannot open spreadsheet: "},
      {truncated, "Cannot open spreadsheet: "},
      {copy_as(text.string(), "notes.dat"), "Cannot open spreadsheet: Cannot detect file format"},
      {copy_as(real_xlsx, "real.xlsb"), "Cannot open spreadsheet: "},
      {copy_as(real_xlsx, "real.ods"), "Cannot open spreadsheet: "},
      {copy_as(real_xlsx, "real.xls"), "Cannot open spreadsheet: not an xls workbook"},
      {make("xlsx-deflate64", "method.xlsx"), "Cannot read sheet: "},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(c.path);
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.path << ": " << error;
  }
}

TEST_F(SpreadsheetPreviewTest, GuardsTheSizeOfEachPath) {
  const fs::path big = folder / "big.xlsx";
  std::ofstream(big) << "";
  fs::resize_file(big, 60'000'000);
  EXPECT_EQ(error_of(big.string()), "Spreadsheet is too large to preview (57.2 MB, limit 50 MB)");
  const fs::path old = folder / "big.xls";
  std::ofstream(old) << "";
  fs::resize_file(old, 11'534'336);
  EXPECT_EQ(error_of(old.string()), "Spreadsheet is too large to preview (11.0 MB, limit 10 MB)");

  // A streamed file whose reading fails falls back to the full parse only when it is small.
  const std::string padded = make("xlsx-deflate64", "padded.xlsx", {"12582912"});
  ASSERT_EQ(fs::file_size(padded), 12'582'912u);
  const std::string error = error_of(padded);
  EXPECT_TRUE(error.starts_with("Cannot preview spreadsheet: Cannot read sheet: ")) << error;
  EXPECT_TRUE(
      error.ends_with(" (the fallback reader is limited to 10 MB and this file is 12.0 MB)"))
      << error;
}

}  // namespace
}  // namespace kendrivel::preview
