// The ods reader: the tables of content.xml, with repeated rows and cells passed on as blocks,
// so that a sheet declaring a million repeated rows costs no more than the rows shown.
#include <charconv>

#include "preview/office_package.h"
#include "preview/spreadsheet_reader.h"
#include "preview/xlsx_package.h"
#include "preview/xml_parser.h"
#include "util/expected_macros.h"

namespace kendrivel::preview {

namespace {

constexpr std::string_view kContent = "content.xml";

// A missing, unreadable, overflowing or zero count gives 1, since from_chars leaves `count`
// untouched when it fails.
uint32_t repeat_count(const XmlTag& tag, std::string_view attribute) {
  const auto text = tag.attribute(attribute);
  uint32_t count = 1;
  if (text) std::from_chars(text->data(), text->data() + text->size(), count);
  return count == 0 ? 1 : count;
}

// Stays at UINT32_MAX instead of wrapping, so that huge repeat counts cannot bring later cells
// back to low rows or columns.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// The names of the document's tables.
class TableNames final : public XmlHandler {
 public:
  void start(const XmlTag& tag) override {
    if (tag.local_name == "table" && tag.prefix == "table") {
      // A table without a name still gets an entry, which keeps the indexes here in step with the
      // tables that TableCells counts.
      names.emplace_back(tag.attribute("name").value_or(""));
    }
  }
  void end(std::string_view, std::string_view) override {}
  void text(std::string_view) override {}
  std::vector<std::string> names;
};

// The cells of one of the document's tables. A row's cells are gathered, then passed on as many
// times as the row repeats (as one block each where a cell repeats as well).
class TableCells final : public XmlHandler {
 public:
  // `target_` counts from one because `tables_` goes up at each table's start tag: sheet 0 is read
  // while `tables_` is 1, and 0 means that no table has begun.
  TableCells(CellSink& sink, size_t table) : sink_(sink), target_(table + 1) {}

  void start(const XmlTag& tag) override {
    const std::string_view name = tag.local_name;
    if (name == "table" && tag.prefix == "table") {
      if (++tables_ > target_) stop();
    } else if (tables_ != target_) {
      // Skips whatever lies outside the wanted table. The test has to come after the table branch,
      // or the tables before the target would not be counted.
      return;
    } else if (name == "table-row") {
      row_repeat_ = repeat_count(tag, "number-rows-repeated");
      cells_.clear();
      col_ = 0;
      // A self-closing row is ended here, and still moves `row_` on by its repeat count.
      if (tag.empty) end_row();
    } else if (name == "table-cell" || name == "covered-table-cell") {
      start_cell(tag);
      if (tag.empty) end_cell();
    } else if (in_cell_ && name == "p" && tag.prefix == "text") {
      // Puts a line break between the paragraphs of a cell but not before the first; a
      // self-closing paragraph counts too.
      if (paragraphs_++ > 0) text_.append("\n");
      in_paragraph_ = !tag.empty;
    } else if (in_paragraph_ && name == "s") {
      text_.append(std::string(repeat_count(tag, "c"), ' '));
    } else if (in_paragraph_ && name == "tab") {
      text_.append("\t");
    } else if (in_paragraph_ && name == "line-break") {
      text_.append("\n");
    }
  }

  void end(std::string_view name, std::string_view prefix) override {
    if (tables_ != target_) return;
    if (name == "p" && prefix == "text") {
      in_paragraph_ = false;
    } else if ((name == "table-cell" || name == "covered-table-cell") && in_cell_) {
      end_cell();
    } else if (name == "table-row") {
      end_row();
    } else if (name == "table" && prefix == "table") {
      stop();
    }
  }

  void text(std::string_view text) override {
    // Text outside a paragraph, such as the white space between tags, is not part of the cell.
    if (in_paragraph_) text_.append(text);
  }

 private:
  // A run of `repeat` equal cells in the current row, the first of them at `col`.
  struct RowCell {
    uint32_t col;
    uint32_t repeat;
    CellValue value;
  };

  // Resets the state of the previous cell and picks the one attribute that holds the value for
  // this type; cell_value() reads it once the cell has ended and its paragraphs are known.
  void start_cell(const XmlTag& tag) {
    in_cell_ = true;
    cell_repeat_ = repeat_count(tag, "number-columns-repeated");
    paragraphs_ = 0;
    text_.clear();
    type_ = tag.attribute("value-type").value_or("");
    auto attribute = [&](std::string_view key) {
      return std::string(tag.attribute(key).value_or(""));
    };
    if (type_ == "float" || type_ == "percentage" || type_ == "currency") {
      value_attribute_ = attribute("value");
    } else if (type_ == "date") {
      value_attribute_ = attribute("date-value");
    } else if (type_ == "time") {
      value_attribute_ = attribute("time-value");
    } else if (type_ == "boolean") {
      value_attribute_ = attribute("boolean-value");
    } else {
      value_attribute_ = attribute("string-value");
    }
    // Kept apart from the value because a present but empty attribute and an absent one both leave
    // `value_attribute_` empty, and only the first overrides the paragraphs.
    has_string_value_ = tag.attribute("string-value").has_value();
  }

  void end_cell() {
    in_cell_ = in_paragraph_ = false;
    CellValue value = cell_value();
    // Empty cells are not stored, but they still move the column: after an empty cell repeated 5
    // times from column 0, the next cell is at column 5.
    if (!is_empty(value)) cells_.push_back({col_, cell_repeat_, std::move(value)});
    col_ = saturating_add(col_, cell_repeat_);
  }

  CellValue cell_value() {
    if (type_ == "float" || type_ == "percentage" || type_ == "currency") {
      double number = 0;
      const std::string& text = value_attribute_;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // The number must use up the whole attribute. "1,5" stops at the comma, so the cell falls
      // back to its displayed text.
      if (ec == std::errc() && end == text.data() + text.size()) return number;
      return std::move(text_.text());
    }
    if (type_ == "date") return DateTimeText{value_attribute_};
    if (type_ == "time") return DurationText{value_attribute_};
    if (type_ == "boolean") return value_attribute_ == "true";
    // A cell without a type is empty only if it has no paragraph either; with one, its text is
    // shown.
    if (type_.empty() && paragraphs_ == 0) return EmptyCell{};
    if (has_string_value_) return value_attribute_;
    return std::move(text_.text());
  }

  // Passes the gathered cells on once the row is complete. In a row repeated 3 times, a cell
  // repeated twice becomes a single block of 3 rows by 2 columns instead of six calls, and a
  // repeated row without values costs one addition.
  void end_row() {
    for (const RowCell& cell : cells_) {
      if (row_repeat_ == 1 && cell.repeat == 1) {
        sink_.add(row_, cell.col, cell.value);
      } else {
        sink_.add_block(row_, cell.col, row_repeat_, cell.repeat, cell.value);
      }
    }
    cells_.clear();
    row_ = saturating_add(row_, row_repeat_);
  }

  CellSink& sink_;
  size_t target_;
  size_t tables_ = 0;
  uint32_t row_ = 0, row_repeat_ = 1, col_ = 0, cell_repeat_ = 1;
  std::vector<RowCell> cells_;
  bool in_cell_ = false, in_paragraph_ = false, has_string_value_ = false;
  int paragraphs_ = 0;
  std::string type_, value_attribute_;
  CappedText text_;
};

// Opens the part afresh on each call, as a stream can be read only once: open() parses it for the
// names, and each read_cells() parses it again for one table.
Status parse_content(const indexer::ZipReader& package, XmlHandler& handler) {
  const indexer::ZipMember* member = package.find(kContent);
  if (!member) return fail("not an OpenDocument spreadsheet (content.xml is missing)");
  ASSIGN_OR_RETURN(auto part, PartStream::open(package, *member));
  return parse_xml(part.source(), handler);
}

class OdsReader final : public SpreadsheetReader {
 public:
  static Result<std::unique_ptr<SpreadsheetReader>> open(const std::string& path) {
    ASSIGN_OR_RETURN(auto package, open_package(path, "workbook"));
    const auto mimetype = read_optional_part(package, "mimetype");
    // A package without the part is accepted. The prefix test also lets through longer types such
    // as the one for templates, and a trailing line break.
    if (mimetype && !mimetype->starts_with("application/vnd.oasis.opendocument.spreadsheet")) {
      return fail("not an OpenDocument spreadsheet ({})", *mimetype);
    }
    auto reader = std::unique_ptr<OdsReader>(new OdsReader(std::move(package)));
    TableNames names;
    RETURN_IF_ERROR(parse_content(reader->package_, names));
    reader->names_ = std::move(names.names);
    return reader;
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // Parses from the start of the content up to the end of the wanted table; an index past the last
  // table adds no cells.
  Status read_cells(size_t sheet, CellSink& sink) override {
    TableCells cells(sink, sheet);
    return parse_content(package_, cells);
  }

 private:
  explicit OdsReader(indexer::ZipReader package) : package_(std::move(package)) {}
  indexer::ZipReader package_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<SpreadsheetReader>> open_ods(const std::string& path) {
  return OdsReader::open(path);
}

}  // namespace kendrivel::preview
