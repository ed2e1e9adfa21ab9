// What the xlsx and xlsb readers share of an Office Open XML package: the relationships that
// lead from the workbook to its sheets, shared strings and styles, the workbook opened through
// them, and the shared strings of a sheet's kept cells looked up once the sheet has been read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/zip_reader.h"
#include "preview/number_formats.h"
#include "preview/office_package.h"
#include "preview/spreadsheet_reader.h"
#include "util/expected_macros.h"
#include "util/result.h"

namespace kendrivel::preview {

struct Relationship {
  std::string id;
  std::string type;    // the relationship type's last path segment, e.g. "worksheet"
  std::string target;  // the part's name in the package
};

// The relationships of `part` (read from its "_rels/{name}.rels"), targets resolved against the
// part's folder; none when the file is missing.
std::vector<Relationship> read_relationships(const indexer::ZipReader& package,
                                             std::string_view part);

// The name of the main workbook part: the package's officeDocument relationship, else
// `fallback`.
std::string workbook_part(const indexer::ZipReader& package, std::string_view fallback);

const Relationship* find_relationship(const std::vector<Relationship>& relationships,
                                      std::string_view type);

// A cell's text as it is parsed, held up to kMaxCellText bytes and cut at a character boundary.
class CappedText {
 public:
  void append(std::string_view more);
  void clear() { text_.clear(), full_ = false; }
  std::string& text() { return text_; }

 private:
  std::string text_;
  bool full_ = false;
};

// The 0-based row and column of a reference such as "AB12"; nothing when it is not one.
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_reference(std::string_view reference);

// A workbook package; the xlsx and xlsb readers differ only in how their parts are encoded (XML
// or binary records). The workbook part is the package's officeDocument relationship; a sheet
// without a relationship, and the shared strings without one, are looked for under the names
// that writers give them ("worksheets/sheet{n}.{extension}", "sharedStrings.{extension}").
class PackageWorkbook : public SpreadsheetReader {
 public:
  const std::vector<std::string>& sheet_names() const override { return names_; }
  // The sheet's cells, then the texts of the kept cells' shared strings.
  Status read_cells(size_t sheet, CellSink& sink) final;

 protected:
  struct Sheet {
    std::string name;
    std::string relationship_id;
  };
  struct WorkbookEntries {
    std::vector<Sheet> sheets;
    bool date_1904 = false;
  };

  PackageWorkbook(indexer::ZipReader package, std::string extension);

  // The sheets and the date system of the workbook part.
  virtual Result<WorkbookEntries> read_workbook(const std::string& part) = 0;
  // The date styles of the styles part; nothing when it cannot be read (every number then
  // stays a number).
  virtual std::optional<DateStyles> read_styles(const std::string& part) = 0;
  virtual Status read_sheet(const std::string& part, CellSink& sink) = 0;
  // The texts of the wanted strings (sorted indexes), a missing one as "".
  virtual Result<std::vector<std::string>> read_strings(const std::string& part,
                                                        const std::vector<uint32_t>& wanted) = 0;

  const indexer::ZipReader& package() const { return package_; }
  // The number as a cell of that style holds it: a serial date-time or the number.
  CellValue number(double value, uint32_t style) const {
    return date_styles_.number(value, style, date_1904_);
  }

 private:
  template <typename Reader>
  friend Result<std::unique_ptr<SpreadsheetReader>> open_package_workbook(const std::string&);
  Status open();

  indexer::ZipReader package_;
  std::string extension_;
  std::vector<std::string> names_, sheet_parts_;
  std::string shared_strings_;
  DateStyles date_styles_;
  bool date_1904_ = false;
};

// Opens the file as a package and reads its workbook with `Reader`, a PackageWorkbook.
template <typename Reader>
Result<std::unique_ptr<SpreadsheetReader>> open_package_workbook(const std::string& path) {
  ASSIGN_OR_RETURN(auto package, open_package(path, "workbook"));
  auto reader = std::make_unique<Reader>(std::move(package));
  RETURN_IF_ERROR(reader->open());
  return reader;
}

}  // namespace kendrivel::preview
