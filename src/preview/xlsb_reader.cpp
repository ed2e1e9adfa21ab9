// The xlsb reader: the binary workbook records (BIFF12) of an Office Open XML package. Each
// part is a sequence of records, a variable-length type and size followed by the body; the
// workbook part names the sheets (BrtBundleSh) and the date system (BrtWbProp), the styles part
// the number formats (BrtFmt, BrtXF), the shared-strings part its strings (BrtSSTItem), and a
// sheet its rows (BrtRowHdr) and cells (BrtCell*, BrtFmla*).
#include <bit>
#include <cstring>

#include "preview/office_package.h"
#include "preview/spreadsheet_reader.h"
#include "preview/xlsx_package.h"
#include "util/utf8.h"

namespace kendrivel::preview {

namespace {

namespace record {
constexpr uint32_t kRowHeader = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4,
                   kCellReal = 5, kCellString = 6, kCellSharedString = 7, kFormulaString = 8,
                   kFormulaNumber = 9, kFormulaBool = 10, kFormulaError = 11,
                   kSharedStringItem = 19, kFormat = 44, kCellFormat = 47, kCellRichString = 62,
                   kEndSheetData = 146, kWorkbookProperties = 153, kSheet = 156,
                   kBeginCellFormats = 617, kEndCellFormats = 618;
}  // namespace record

// The largest record body read; real records stay far below it.
constexpr uint32_t kMaxRecord = 16u << 20;

// The fields of one record body, read in order; reading past its end marks it bad.
class Fields {
 public:
  explicit Fields(std::string_view body) : body_(body) {}
  uint8_t u8() { return static_cast<uint8_t>(take(1)[0]); }
  uint16_t u16() { return static_cast<uint16_t>(le(take(2))); }
  uint32_t u32() { return static_cast<uint32_t>(le(take(4))); }
  double f64() { return std::bit_cast<double>(le(take(8))); }
  // XLWideString: a count of UTF-16 units, then the units; 0xFFFFFFFF for none.
  std::string wide_string() {
    const uint32_t count = u32();
    if (count == 0xFFFFFFFF || bad_) return {};
    const std::string_view units =
        take(static_cast<size_t>(std::min<uint64_t>(count * 2ull, SIZE_MAX)));
    std::string text;
    for (size_t i = 0; i + 1 < units.size() && text.size() < kMaxCellText; i += 2) {
      char32_t c = static_cast<uint8_t>(units[i]) | static_cast<uint8_t>(units[i + 1]) << 8;
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < units.size()) {
        const char32_t low = static_cast<uint8_t>(units[i + 2]) | static_cast<uint8_t>(units[i + 3])
                                                                      << 8;
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
      append_utf8(text, c);
    }
    return text;
  }
  bool bad() const { return bad_; }

 private:
  static uint64_t le(std::string_view bytes) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[i]);
    return value;
  }
  std::string_view take(size_t n) {
    static constexpr char kZeros[8] = {};
    if (bad_ || body_.size() - at_ < n) {
      bad_ = true;
      return std::string_view(kZeros, std::min<size_t>(n, sizeof kZeros));
    }
    const std::string_view bytes = body_.substr(at_, n);
    at_ += n;
    return bytes;
  }
  std::string_view body_;
  size_t at_ = 0;
  bool bad_ = false;
};

// The records of one part, pulled from its ZIP member.
class Records {
 public:
  static Result<Records> open(const indexer::ZipReader& package, const std::string& name) {
    const indexer::ZipMember* member = package.find(name);
    if (!member) return fail("{} is missing", name);
    auto stream = package.open_member(*member);
    if (!stream) return fail("{}: {}", name, indexer::archive_error_message(stream.error()));
    return Records(name, std::move(*stream));
  }

  // The next record's type and body; false at the end of the part.
  Result<bool> next(uint32_t& type, std::string& body) {
    auto first = byte();
    if (!first) return std::unexpected(first.error());
    if (*first < 0) return false;
    type = static_cast<uint32_t>(*first & 0x7F);
    if (*first & 0x80) {
      auto second = byte();
      if (!second) return std::unexpected(second.error());
      if (*second < 0) return damaged();
      type |= static_cast<uint32_t>(*second & 0x7F) << 7;
    }
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
      auto b = byte();
      if (!b) return std::unexpected(b.error());
      if (*b < 0) return damaged();
      size |= static_cast<uint32_t>(*b & 0x7F) << (7 * i);
      if (!(*b & 0x80)) break;
    }
    if (size > kMaxRecord) return damaged();
    body.resize(size);
    for (uint32_t i = 0; i < size;) {
      if (at_ == end_ && !fill()) return std::unexpected(*error_);
      if (at_ == end_) return damaged();
      const size_t n = std::min<size_t>(size - i, end_ - at_);
      std::memcpy(body.data() + i, buffer_.data() + at_, n);
      at_ += n, i += static_cast<uint32_t>(n);
    }
    return true;
  }

 private:
  Records(std::string name, indexer::ZipMemberStream stream)
      : name_(std::move(name)), stream_(std::move(stream)), buffer_(64 * 1024) {}

  std::unexpected<Error> damaged() const { return fail("{}: damaged record", name_); }

  bool fill() {
    auto n = stream_.read(buffer_.data(), buffer_.size());
    if (!n) {
      error_ = Error(fmt::format("{}: {}", name_, indexer::archive_error_message(n.error())));
      return false;
    }
    at_ = 0, end_ = *n;
    return true;
  }

  // The next byte, or -1 at the end of the part.
  Result<int> byte() {
    if (at_ == end_) {
      if (!fill()) return std::unexpected(*error_);
      if (end_ == 0) return -1;
    }
    return static_cast<uint8_t>(buffer_[at_++]);
  }

  std::string name_;
  indexer::ZipMemberStream stream_;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  std::optional<Error> error_;
};

double rk_number(uint32_t rk) {
  double value = (rk & 2) ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                          : std::bit_cast<double>(static_cast<uint64_t>(rk & 0xFFFFFFFC) << 32);
  return (rk & 1) ? value / 100 : value;
}

CellValue error_value(uint8_t code) {
  switch (code) {
    case 0x00:
      return CellError::kNull;
    case 0x07:
      return CellError::kDiv0;
    case 0x0F:
      return CellError::kValue;
    case 0x17:
      return CellError::kRef;
    case 0x1D:
      return CellError::kName;
    case 0x24:
      return CellError::kNum;
    case 0x2A:
      return CellError::kNa;
    case 0x2B:
      return CellError::kGettingData;
    default:
      return EmptyCell{};
  }
}

class XlsbReader final : public SpreadsheetReader {
 public:
  static Result<std::unique_ptr<SpreadsheetReader>> open(const std::string& path) {
    auto package = open_package(path, "workbook");
    if (!package) return std::unexpected(package.error());
    auto reader = std::unique_ptr<XlsbReader>(new XlsbReader(std::move(*package)));
    if (auto status = reader->read_workbook(); !status) return std::unexpected(status.error());
    return reader;
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Status read_cells(size_t sheet, CellSink& sink) override {
    auto records = Records::open(package_, sheet_parts_.at(sheet));
    if (!records) return std::unexpected(records.error());
    uint32_t type = 0, row = 0;
    std::string body;
    for (;;) {
      auto more = records->next(type, body);
      if (!more) return std::unexpected(more.error());
      if (!*more || type == record::kEndSheetData) break;
      Fields fields(body);
      if (type == record::kRowHeader) {
        row = fields.u32();
        continue;
      }
      if (type > record::kFormulaError && type != record::kCellRichString) continue;
      const uint32_t col = fields.u32();
      const uint32_t style = fields.u32() & 0xFFFFFF;
      CellValue value = cell_value(type, style, fields);
      if (!fields.bad()) sink.add(row, col, std::move(value));
    }
    return resolve_shared_strings(sink.kept(), [&](const std::vector<uint32_t>& wanted) {
      return read_shared_strings(wanted);
    });
  }

 private:
  explicit XlsbReader(indexer::ZipReader package) : package_(std::move(package)) {}

  CellValue cell_value(uint32_t type, uint32_t style, Fields& fields) const {
    switch (type) {
      case record::kCellRk:
        return number(rk_number(fields.u32()), style);
      case record::kCellReal:
      case record::kFormulaNumber:
        return number(fields.f64(), style);
      case record::kCellBool:
      case record::kFormulaBool:
        return fields.u8() != 0;
      case record::kCellError:
      case record::kFormulaError:
        return error_value(fields.u8());
      case record::kCellString:
      case record::kFormulaString:
        return fields.wide_string();
      case record::kCellRichString:
        (void)fields.u8();
        return fields.wide_string();
      case record::kCellSharedString:
        return SharedStringIndex{fields.u32()};
      default:
        return EmptyCell{};
    }
  }

  CellValue number(double value, uint32_t style) const {
    if (style < date_styles_.size() && date_styles_[style])
      return SerialDateTime{value, date_1904_};
    return value;
  }

  Status read_workbook() {
    const std::string workbook = workbook_part(package_, "xl/workbook.bin");
    auto records = Records::open(package_, workbook);
    if (!records) return std::unexpected(records.error());
    const auto relationships = read_relationships(package_, workbook);
    uint32_t type = 0;
    std::string body;
    for (;;) {
      auto more = records->next(type, body);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      Fields fields(body);
      if (type == record::kWorkbookProperties) {
        date_1904_ = (fields.u32() & 1) != 0;
      } else if (type == record::kSheet) {
        (void)fields.u32(), (void)fields.u32();
        const std::string id = fields.wide_string();
        std::string name = fields.wide_string();
        auto it = std::find_if(relationships.begin(), relationships.end(),
                               [&](const Relationship& r) { return r.id == id; });
        if (fields.bad() || it == relationships.end()) return fail("damaged sheet list");
        names_.push_back(std::move(name));
        sheet_parts_.push_back(it->target);
      }
    }
    if (const Relationship* strings = find_relationship(relationships, "sharedStrings")) {
      shared_strings_ = strings->target;
    }
    if (const Relationship* styles = find_relationship(relationships, "styles")) {
      read_date_styles(styles->target);
    }
    return {};
  }

  // Which cell formats show dates; a damaged styles part leaves every number a number.
  void read_date_styles(const std::string& part) {
    auto records = Records::open(package_, part);
    if (!records) return;
    std::vector<std::pair<uint32_t, std::string>> formats;
    std::vector<bool> date_styles;
    bool in_cell_formats = false;
    uint32_t type = 0;
    std::string body;
    for (;;) {
      auto more = records->next(type, body);
      if (!more) return;
      if (!*more) break;
      Fields fields(body);
      if (type == record::kFormat) {
        const uint32_t id = fields.u16();
        formats.emplace_back(id, fields.wide_string());
      } else if (type == record::kBeginCellFormats) {
        in_cell_formats = true;
      } else if (type == record::kEndCellFormats) {
        in_cell_formats = false;
      } else if (type == record::kCellFormat && in_cell_formats) {
        (void)fields.u16();
        const uint32_t id = fields.u16();
        std::string_view code;
        for (const auto& [format_id, format_code] : formats) {
          if (format_id == id) code = format_code;
        }
        date_styles.push_back(is_date_format(id, code));
      }
    }
    date_styles_ = std::move(date_styles);
  }

  Result<std::vector<std::string>> read_shared_strings(const std::vector<uint32_t>& wanted) const {
    std::vector<std::string> texts(wanted.size());
    if (shared_strings_.empty()) return texts;
    auto records = Records::open(package_, shared_strings_);
    if (!records) return std::unexpected(records.error());
    uint32_t type = 0, index = 0;
    size_t next = 0;
    std::string body;
    while (next < wanted.size()) {
      auto more = records->next(type, body);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (type != record::kSharedStringItem) continue;
      if (wanted[next] == index) {
        Fields fields(body);
        (void)fields.u8();
        texts[next++] = fields.wide_string();
      }
      ++index;
    }
    return texts;
  }

  indexer::ZipReader package_;
  std::vector<std::string> names_, sheet_parts_;
  std::string shared_strings_;
  std::vector<bool> date_styles_;
  bool date_1904_ = false;
};

}  // namespace

Result<std::unique_ptr<SpreadsheetReader>> open_xlsb(const std::string& path) {
  return XlsbReader::open(path);
}

}  // namespace kendrivel::preview
