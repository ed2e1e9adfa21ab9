// The spreadsheet preview against LibreOffice: the workbook that openpyxl wrote, converted by
// LibreOffice to ods and xls, previews with the same values, and LibreOffice's own CSV export
// of it agrees with the preview cell by cell; the results of formulas that LibreOffice computed
// show in the xls workbook it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "preview/spreadsheet_preview.h"
#include "support/process.h"
#include "support/spreadsheets.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;
using Grid = std::vector<std::vector<std::string>>;

// The rows of a CSV text: quoted fields with doubled quotes, commas, newlines.
Grid parse_csv(const std::string& text) {
  Grid rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"', ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back(1);
    } else if (c != '\r') {
      rows.back().back() += c;
    }
  }
  if (rows.back() == std::vector<std::string>(1)) rows.pop_back();
  return rows;
}

Grid grid_of(const SpreadsheetPreview& preview) {
  Grid grid{preview.headers};
  grid.insert(grid.end(), preview.rows.begin(), preview.rows.end());
  return grid;
}

class LibreOfficeAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new testing::TempDir();
    source = *folder / "fruit.xlsx";
    testing::make_spreadsheet("xlsx-basic", source);
    const fs::path formulas = *folder / "formulas.xlsx";
    testing::make_spreadsheet("xlsx-formulas", formulas);
    // One LibreOffice per conversion, each with a profile of its own so that they can run at
    // once.
    const std::vector<std::pair<std::string, fs::path>> conversions = {
        {"ods", source},
        {"xls", source},
        {"csv:Text - txt - csv (StarCalc):44,34,76,1", source},
        {"xls", formulas}};
    std::vector<std::unique_ptr<testing::ChildProcess>> converters;
    for (size_t i = 0; i < conversions.size(); ++i) {
      const fs::path profile = *folder / ("profile" + std::to_string(i));
      converters.push_back(std::make_unique<testing::ChildProcess>(std::vector<std::string>{
          "/usr/bin/soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
          "--convert-to", conversions[i].first, "--outdir", (*folder / "out").string(),
          conversions[i].second.string()}));
    }
    for (auto& converter : converters) {
      ASSERT_EQ(converter->wait(std::chrono::minutes(5)), 0) << converter->stderr_text();
    }
  }
  static void TearDownTestSuite() { delete folder; }
  static fs::path converted(const std::string& extension, const std::string& stem = "fruit") {
    return *folder / "out" / (stem + "." + extension);
  }

  static testing::TempDir* folder;
  static fs::path source;
};
testing::TempDir* LibreOfficeAgreement::folder = nullptr;
fs::path LibreOfficeAgreement::source;

TEST_F(LibreOfficeAgreement, CsvExportAndConvertedCopiesAgreeWithThePreview) {
  auto preview = preview_spreadsheet(source.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(preview) << preview.error().message();
  const std::string csv = testing::read_file(converted("csv"));
  const Grid exported = parse_csv(csv);
  const Grid shown = grid_of(*preview);
  ASSERT_EQ(exported.size(), shown.size()) << csv;
  // LibreOffice counts serial 1 as 1899-12-31 (it has no 29 February 1900) and writes the error
  // code itself ("#DIV/0!"), where the preview shows "#Div0".
  const std::set<std::pair<size_t, size_t>> differ = {{2, 2}, {2, 4}};
  for (size_t r = 0; r < shown.size(); ++r) {
    ASSERT_EQ(exported[r].size(), shown[r].size()) << "row " << r;
    for (size_t c = 0; c < shown[r].size(); ++c) {
      if (differ.contains({r, c})) continue;
      EXPECT_EQ(exported[r][c], shown[r][c]) << "row " << r << " column " << c;
    }
  }
  EXPECT_EQ(exported[2][4], "#DIV/0!");
  EXPECT_EQ(shown[2][4], "#Div0");

  // The copies LibreOffice made hold the same values. In xls a boolean is the result of a
  // TRUE() or FALSE() formula; in ods it is the number 1 or 0 of such a formula, and a date is
  // ISO text: there only the first two columns are compared.
  for (const std::string extension : {"ods", "xls"}) {
    auto copy = preview_spreadsheet(converted(extension).string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(copy) << extension << ": " << copy.error().message();
    EXPECT_EQ(copy->sheet_name, "Fruit") << extension;
    EXPECT_EQ(copy->total_rows, 4u) << extension;
    EXPECT_EQ(copy->total_cols, 5u) << extension;
    EXPECT_EQ(copy->headers, preview->headers) << extension;
    for (size_t r = 0; r < preview->rows.size(); ++r) {
      const size_t columns = extension == "xls" ? preview->rows[r].size() : 2;
      for (size_t c = 0; c < columns; ++c) {
        EXPECT_EQ(copy->rows[r][c], preview->rows[r][c])
            << extension << " row " << r << " column " << c;
      }
    }
  }
}

TEST_F(LibreOfficeAgreement, XlsFormulaResultsShowAsLibreOfficeComputedThem) {
  auto preview =
      preview_spreadsheet(converted("xls", "formulas").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(preview->headers,
            (std::vector<std::string>{"text", "number", "boolean", "error", "time"}));
  EXPECT_EQ(preview->rows, (Grid{{"abcd", "42", "TRUE", "#Div0", "1899-12-31 18:30:15"},
                                 {"2024-01-01 00:00:00", "2024-01-02 00:00:00", "", "", ""}}));
}

}  // namespace
}  // namespace kendrivel::preview
