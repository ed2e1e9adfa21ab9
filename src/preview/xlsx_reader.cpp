// The xlsx reader (also xlsm and xlam): workbook.xml for the sheets and the date system, the
// styles for which cells hold dates, and a sheet's cells streamed out of its XML part.
#include <charconv>
#include <functional>

#include "preview/office_package.h"
#include "preview/spreadsheet_reader.h"
#include "preview/xlsx_package.h"
#include "preview/xml_parser.h"
#include "util/expected_macros.h"

namespace kendrivel::preview {

namespace {

// Gathers sheet names and relationship ids in step, so equal positions belong together. A missing
// attribute becomes "" to keep them so.
class WorkbookHandler final : public XmlHandler {
 public:
  void start(const XmlTag& tag) override {
    if (tag.local_name == "workbookPr") {
      const auto value = tag.attribute("date1904");
      date_1904 = value && (*value == "1" || *value == "true");
    } else if (tag.local_name == "sheet") {
      names.emplace_back(tag.attribute("name").value_or(""));
      ids.emplace_back(tag.attribute("id").value_or(""));
    }
  }
  void end(std::string_view, std::string_view) override {}
  void text(std::string_view) override {}
  std::vector<std::string> names, ids;
  bool date_1904 = false;
};

// The cell formats (cellXfs) that show dates.
class StylesHandler final : public XmlHandler {
 public:
  void start(const XmlTag& tag) override {
    if (tag.local_name == "numFmt") {
      styles.add_number_format(number(tag.attribute("numFmtId")),
                               std::string(tag.attribute("formatCode").value_or("")));
    } else if (tag.local_name == "cellXfs") {
      // Styles parts hold xf elements in other lists too, and a cell's style number counts only
      // those in cellXfs. An empty cellXfs leaves the flag off, so it does not depend on an end
      // call to clear it.
      in_cell_formats_ = !tag.empty;
    } else if (tag.local_name == "xf" && in_cell_formats_) {
      styles.add_cell_format(number(tag.attribute("numFmtId")));
    }
  }
  void end(std::string_view name, std::string_view) override {
    if (name == "cellXfs") in_cell_formats_ = false;
  }
  void text(std::string_view) override {}
  DateStyles styles;

 private:
  // A missing, malformed or overflowing number gives 0, since from_chars leaves the value alone on
  // failure.
  static uint32_t number(std::optional<std::string_view> text) {
    uint32_t value = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
  }
  bool in_cell_formats_ = false;
};

// The cells of one worksheet part, as the sink's cells.
class SheetHandler final : public XmlHandler {
 public:
  // `number` gives a number as a cell of the given style holds it.
  SheetHandler(CellSink& sink, std::function<CellValue(double, uint32_t)> number)
      : sink_(sink), number_(std::move(number)) {}

  void start(const XmlTag& tag) override {
    const std::string_view name = tag.local_name;
    if (name == "row") {
      // The row number is optional: a row without a usable one follows the row before it. After
      // r="5" (row_ 4), the next such row gets row_ 5.
      row_ = next_row_;
      if (auto r = tag.attribute("r")) {
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), value);
        if (ec == std::errc() && value > 0) row_ = value - 1;
      }
      next_col_ = 0;
      // An empty row has to advance the count here, as the other place that does so is the row's
      // end tag.
      if (tag.empty) next_row_ = row_ + 1;
    } else if (name == "c") {
      // A cell without a usable reference takes the column after the previous cell, so one
      // following "C1" lands in D. A usable reference replaces both row and column.
      cell_row_ = row_, cell_col_ = next_col_;
      if (auto r = tag.attribute("r")) {
        if (auto at = parse_cell_reference(*r)) std::tie(cell_row_, cell_col_) = *at;
      }
      // A cell without a type is a number.
      type_ = tag.attribute("t").value_or("n");
      style_ = 0;
      if (auto s = tag.attribute("s")) std::from_chars(s->data(), s->data() + s->size(), style_);
      // Text, type, style and has_value_ outlive the previous cell, so each is set afresh here.
      text_.clear();
      has_value_ = false;
      in_cell_ = !tag.empty;
      // An empty cell is finished at once. in_cell_ is off by then, so an end tag for it would not
      // add it twice.
      if (tag.empty) end_cell();
    } else if (in_cell_ && (name == "v" || (name == "t" && in_inline_ && phonetic_ == 0))) {
      has_value_ = true;
      capturing_ = !tag.empty;
    } else if (in_cell_ && name == "is") {
      in_inline_ = !tag.empty;
      has_value_ = true;
    } else if (in_cell_ && name == "rPh" && !tag.empty) {
      // Phonetic runs hold a reading aid for the text beside them, and their t elements must not
      // be mixed into the cell's own text.
      ++phonetic_;
    }
  }

  void end(std::string_view name, std::string_view) override {
    if (name == "v" || name == "t") {
      capturing_ = false;
    } else if (name == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (name == "is") {
      in_inline_ = false;
    } else if (name == "c" && in_cell_) {
      end_cell();
    } else if (name == "row") {
      next_row_ = row_ + 1;
    } else if (name == "sheetData") {
      // Cells occur only within sheetData, so whatever follows it need not be parsed.
      stop();
    }
  }

  void text(std::string_view text) override {
    // Pieces are appended, so the runs of a rich inline string join up: "ab" and "cd" give "abcd".
    // Formula text is left out, because only v and inline t elements turn capturing on.
    if (capturing_) text_.append(text);
  }

 private:
  // Clears the nesting flags, so that an unclosed child cannot leak into the next cell, and sets
  // the column from which a cell without a reference continues.
  void end_cell() {
    in_cell_ = capturing_ = in_inline_ = false;
    phonetic_ = 0;
    next_col_ = cell_col_ + 1;
    sink_.add(cell_row_, cell_col_, value());
  }

  // Turns the captured text into a value by the cell's type. The text may be moved out, so this
  // runs once per cell; the next cell's start clears what is left.
  CellValue value() {
    if (!has_value_) return EmptyCell{};
    std::string& text = text_.text();
    if (type_ == "s") {
      uint32_t index = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
      // The whole text must be a number: "12x" gives an empty cell rather than string 12.
      if (ec != std::errc() || end != text.data() + text.size()) return EmptyCell{};
      return SharedStringIndex{index};
    }
    if (type_ == "str" || type_ == "inlineStr") return std::move(text);
    if (type_ == "b") return text == "1" || text == "true";
    if (type_ == "e") {
      if (auto error = parse_cell_error(text)) return *error;
      // An error name that is not recognised is kept as text.
      return std::move(text);
    }
    // Placed after the string types, for which "" is a value; for dates and numbers it means no
    // value.
    if (text.empty()) return EmptyCell{};
    if (type_ == "d") return DateTimeText{std::move(text)};
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Text that is not wholly a number is shown as it stands: "1,5" parses only up to the comma,
    // so it stays text.
    if (ec != std::errc() || end != text.data() + text.size()) return std::move(text);
    return number_(number, style_);
  }

  CellSink& sink_;
  std::function<CellValue(double, uint32_t)> number_;
  uint32_t row_ = 0, next_row_ = 0, next_col_ = 0;
  uint32_t cell_row_ = 0, cell_col_ = 0, style_ = 0;
  std::string type_;
  CappedText text_;
  bool in_cell_ = false, has_value_ = false, capturing_ = false, in_inline_ = false;
  // A depth rather than a flag, so an inner end tag does not end an outer run.
  int phonetic_ = 0;
};

// The texts of the wanted shared strings (sorted indexes); the rest are read past.
class SharedStringsHandler final : public XmlHandler {
 public:
  // Keeps a reference to `wanted`, which must outlive the handler and be ascending without
  // duplicates, because end_item() moves to the next entry only after a match. texts gets its full
  // size now, so strings never reached stay "".
  explicit SharedStringsHandler(const std::vector<uint32_t>& wanted) : wanted_(wanted) {
    texts.resize(wanted.size());
  }
  void start(const XmlTag& tag) override {
    if (tag.local_name == "si") {
      keep_ = next_ < wanted_.size() && wanted_[next_] == index_;
      // An empty item still takes up an index; not counting it would shift all later strings.
      if (tag.empty) end_item();
    } else if (tag.local_name == "rPh" && !tag.empty) {
      ++phonetic_;
    } else if (tag.local_name == "t" && keep_ && phonetic_ == 0) {
      capturing_ = !tag.empty;
    }
  }
  void end(std::string_view name, std::string_view) override {
    if (name == "t") {
      capturing_ = false;
    } else if (name == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (name == "si") {
      end_item();
    }
  }
  void text(std::string_view text) override {
    if (capturing_) current_.append(text);
  }
  std::vector<std::string> texts;

 private:
  void end_item() {
    if (keep_) texts[next_++] = std::move(current_.text());
    // Done for skipped and kept items alike: it gives the moved-from string a known state and
    // lifts the cap, so the next item starts with full room.
    current_.clear();
    keep_ = capturing_ = false;
    phonetic_ = 0;
    ++index_;
    // With the last wanted string found, the rest of the part is not parsed.
    if (next_ == wanted_.size()) stop();
  }
  const std::vector<uint32_t>& wanted_;
  size_t next_ = 0;
  uint32_t index_ = 0;
  bool keep_ = false, capturing_ = false;
  int phonetic_ = 0;
  CappedText current_;
};

// A part that is absent is an error here; callers that can do without it, such as read_styles,
// turn the failure into nothing.
Status parse_part(const indexer::ZipReader& package, const std::string& name, XmlHandler& handler) {
  const indexer::ZipMember* member = package.find(name);
  if (!member) return fail("{} is missing", name);
  ASSIGN_OR_RETURN(auto part, PartStream::open(package, *member), name);
  return with_context(parse_xml(part.source(), handler), name);
}

class XlsxReader final : public PackageWorkbook {
 public:
  explicit XlsxReader(indexer::ZipReader package) : PackageWorkbook(std::move(package), "xml") {}

 private:
  Result<WorkbookEntries> read_workbook(const std::string& part) override {
    WorkbookHandler handler;
    RETURN_IF_ERROR(parse_part(package(), part, handler));
    WorkbookEntries entries;
    entries.date_1904 = handler.date_1904;
    for (size_t i = 0; i < handler.names.size(); ++i) {
      entries.sheets.push_back({std::move(handler.names[i]), std::move(handler.ids[i])});
    }
    return entries;
  }

  std::optional<DateStyles> read_styles(const std::string& part) override {
    StylesHandler handler;
    // A failure part way discards the styles gathered so far, so dates are not recognised from an
    // incomplete list.
    if (!parse_part(package(), part, handler)) return std::nullopt;
    return std::move(handler.styles);
  }

  Status read_sheet(const std::string& part, CellSink& sink) override {
    // The handler asks back through number(), which uses the date styles and date system that
    // open() has stored by the time a sheet is read. It holds `sink` by reference and lives only
    // for this call.
    SheetHandler handler(sink,
                         [this](double value, uint32_t style) { return number(value, style); });
    return parse_part(package(), part, handler);
  }

  Result<std::vector<std::string>> read_strings(const std::string& part,
                                                const std::vector<uint32_t>& wanted) override {
    SharedStringsHandler strings(wanted);
    RETURN_IF_ERROR(parse_part(package(), part, strings));
    // The move is needed because a member of a local is not moved from implicitly on return.
    return std::move(strings.texts);
  }
};

}  // namespace

Result<std::unique_ptr<SpreadsheetReader>> open_xlsx(const std::string& path) {
  return open_package_workbook<XlsxReader>(path);
}

}  // namespace kendrivel::preview
