// The xlsx reader (also xlsm and xlam): workbook.xml for the sheets and the date system, the
// styles for which cells hold dates, and a sheet's cells streamed out of its XML part.
#include <charconv>

#include "preview/office_package.h"
#include "preview/spreadsheet_reader.h"
#include "preview/xlsx_package.h"
#include "preview/xml_parser.h"

namespace kendrivel::preview {

namespace {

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
      formats_.emplace_back(number(tag.attribute("numFmtId")),
                            std::string(tag.attribute("formatCode").value_or("")));
    } else if (tag.local_name == "cellXfs") {
      in_cell_formats_ = !tag.empty;
    } else if (tag.local_name == "xf" && in_cell_formats_) {
      const uint32_t id = number(tag.attribute("numFmtId"));
      std::string_view code;
      for (const auto& [custom_id, custom_code] : formats_) {
        if (custom_id == id) code = custom_code;
      }
      date_styles.push_back(is_date_format(id, code));
    }
  }
  void end(std::string_view name, std::string_view) override {
    if (name == "cellXfs") in_cell_formats_ = false;
  }
  void text(std::string_view) override {}
  std::vector<bool> date_styles;

 private:
  static uint32_t number(std::optional<std::string_view> text) {
    uint32_t value = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
  }
  std::vector<std::pair<uint32_t, std::string>> formats_;
  bool in_cell_formats_ = false;
};

// The cells of one worksheet part, as the sink's cells.
class SheetHandler final : public XmlHandler {
 public:
  SheetHandler(CellSink& sink, const std::vector<bool>& date_styles, bool date_1904)
      : sink_(sink), date_styles_(date_styles), date_1904_(date_1904) {}

  void start(const XmlTag& tag) override {
    const std::string_view name = tag.local_name;
    if (name == "row") {
      row_ = next_row_;
      if (auto r = tag.attribute("r")) {
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), value);
        if (ec == std::errc() && value > 0) row_ = value - 1;
      }
      next_col_ = 0;
      if (tag.empty) next_row_ = row_ + 1;
    } else if (name == "c") {
      cell_row_ = row_, cell_col_ = next_col_;
      if (auto r = tag.attribute("r")) {
        if (auto at = parse_cell_reference(*r)) std::tie(cell_row_, cell_col_) = *at;
      }
      type_ = tag.attribute("t").value_or("n");
      style_ = 0;
      if (auto s = tag.attribute("s")) std::from_chars(s->data(), s->data() + s->size(), style_);
      text_.clear();
      has_value_ = false;
      in_cell_ = !tag.empty;
      if (tag.empty) end_cell();
    } else if (in_cell_ && (name == "v" || (name == "t" && in_inline_ && phonetic_ == 0))) {
      has_value_ = true;
      capturing_ = !tag.empty;
    } else if (in_cell_ && name == "is") {
      in_inline_ = !tag.empty;
      has_value_ = true;
    } else if (in_cell_ && name == "rPh" && !tag.empty) {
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
      stop();
    }
  }

  void text(std::string_view text) override {
    if (capturing_) text_.append(text);
  }

 private:
  void end_cell() {
    in_cell_ = capturing_ = in_inline_ = false;
    phonetic_ = 0;
    next_col_ = cell_col_ + 1;
    sink_.add(cell_row_, cell_col_, value());
  }

  CellValue value() {
    if (!has_value_) return EmptyCell{};
    std::string& text = text_.text();
    if (type_ == "s") {
      uint32_t index = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
      if (ec != std::errc() || end != text.data() + text.size()) return EmptyCell{};
      return SharedStringIndex{index};
    }
    if (type_ == "str" || type_ == "inlineStr") return std::move(text);
    if (type_ == "b") return text == "1" || text == "true";
    if (type_ == "e") {
      if (auto error = parse_cell_error(text)) return *error;
      return std::move(text);
    }
    if (text.empty()) return EmptyCell{};
    if (type_ == "d") return DateTimeText{std::move(text)};
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size()) return std::move(text);
    if (style_ < date_styles_.size() && date_styles_[style_]) {
      return SerialDateTime{number, date_1904_};
    }
    return number;
  }

  CellSink& sink_;
  const std::vector<bool>& date_styles_;
  bool date_1904_;
  uint32_t row_ = 0, next_row_ = 0, next_col_ = 0;
  uint32_t cell_row_ = 0, cell_col_ = 0, style_ = 0;
  std::string type_;
  CappedText text_;
  bool in_cell_ = false, has_value_ = false, capturing_ = false, in_inline_ = false;
  int phonetic_ = 0;
};

// The texts of the wanted shared strings (sorted indexes); the rest are read past.
class SharedStringsHandler final : public XmlHandler {
 public:
  explicit SharedStringsHandler(const std::vector<uint32_t>& wanted) : wanted_(wanted) {
    texts.resize(wanted.size());
  }
  void start(const XmlTag& tag) override {
    if (tag.local_name == "si") {
      keep_ = next_ < wanted_.size() && wanted_[next_] == index_;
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
    current_.clear();
    keep_ = capturing_ = false;
    phonetic_ = 0;
    ++index_;
    if (next_ == wanted_.size()) stop();
  }
  const std::vector<uint32_t>& wanted_;
  size_t next_ = 0;
  uint32_t index_ = 0;
  bool keep_ = false, capturing_ = false;
  int phonetic_ = 0;
  CappedText current_;
};

Status parse_part(const indexer::ZipReader& package, const std::string& name, XmlHandler& handler) {
  const indexer::ZipMember* member = package.find(name);
  if (!member) return fail("{} is missing", name);
  auto part = PartStream::open(package, *member);
  if (!part) return fail("{}: {}", name, part.error().message());
  return with_context(parse_xml(part->source(), handler), name);
}

class XlsxReader final : public SpreadsheetReader {
 public:
  static Result<std::unique_ptr<SpreadsheetReader>> open(const std::string& path) {
    auto package = open_package(path, "workbook");
    if (!package) return std::unexpected(package.error());
    auto reader = std::unique_ptr<XlsxReader>(new XlsxReader(std::move(*package)));
    if (auto status = reader->read_workbook(); !status) return std::unexpected(status.error());
    return reader;
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Status read_cells(size_t sheet, CellSink& sink) override {
    SheetHandler handler(sink, date_styles_, date_1904_);
    if (auto status = parse_part(package_, sheet_parts_.at(sheet), handler); !status) {
      return status;
    }
    return resolve_shared_strings(
        sink.kept(), [&](const std::vector<uint32_t>& wanted) -> Result<std::vector<std::string>> {
          SharedStringsHandler strings(wanted);
          if (!shared_strings_.empty()) {
            if (auto status = parse_part(package_, shared_strings_, strings); !status) {
              return std::unexpected(status.error());
            }
          }
          return std::move(strings.texts);
        });
  }

 private:
  explicit XlsxReader(indexer::ZipReader package) : package_(std::move(package)) {}

  Status read_workbook() {
    const std::string workbook = workbook_part(package_, "xl/workbook.xml");
    WorkbookHandler handler;
    if (auto status = parse_part(package_, workbook, handler); !status) return status;
    const auto relationships = read_relationships(package_, workbook);
    const std::string folder = workbook.substr(0, workbook.rfind('/') + 1);
    for (size_t i = 0; i < handler.names.size(); ++i) {
      auto it = std::find_if(relationships.begin(), relationships.end(),
                             [&](const Relationship& r) { return r.id == handler.ids[i]; });
      names_.push_back(handler.names[i]);
      sheet_parts_.push_back(it != relationships.end()
                                 ? it->target
                                 : folder + "worksheets/sheet" + std::to_string(i + 1) + ".xml");
    }
    date_1904_ = handler.date_1904;
    if (const Relationship* strings = find_relationship(relationships, "sharedStrings")) {
      shared_strings_ = strings->target;
    } else if (package_.find(folder + "sharedStrings.xml")) {
      shared_strings_ = folder + "sharedStrings.xml";
    }
    const Relationship* styles = find_relationship(relationships, "styles");
    StylesHandler style_handler;
    if (styles && parse_part(package_, styles->target, style_handler)) {
      date_styles_ = std::move(style_handler.date_styles);
    }
    return {};
  }

  indexer::ZipReader package_;
  std::vector<std::string> names_, sheet_parts_;
  std::string shared_strings_;
  std::vector<bool> date_styles_;
  bool date_1904_ = false;
};

}  // namespace

Result<std::unique_ptr<SpreadsheetReader>> open_xlsx(const std::string& path) {
  return XlsxReader::open(path);
}

}  // namespace kendrivel::preview
