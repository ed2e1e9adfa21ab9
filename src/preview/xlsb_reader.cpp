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
#include "util/expected_macros.h"
#include "util/utf8.h"

namespace kendrivel::preview {

namespace {

namespace record {
// The cell and formula types run without a gap from 1 to 11, and read_sheet filters on that range,
// with the rich string type 62 let in separately.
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
  // Indexing [0] is valid even after a failed read, because take() then hands back a zero byte
  // rather than an empty view.
  uint8_t u8() { return static_cast<uint8_t>(take(1)[0]); }
  uint16_t u16() { return static_cast<uint16_t>(le(take(2))); }
  uint32_t u32() { return static_cast<uint32_t>(le(take(4))); }
  double f64() { return std::bit_cast<double>(le(take(8))); }
  // XLWideString: a count of UTF-16 units, then the units; 0xFFFFFFFF for none.
  std::string wide_string() {
    // The all-ones count yields an empty string without marking the body bad. The doubling is done
    // in 64 bits: in 32 bits a count of 0x80000001 would wrap to 2 bytes and pass the length check
    // in take().
    const uint32_t count = u32();
    if (count == 0xFFFFFFFF || bad_) return {};
    return utf16le_to_utf8(take(static_cast<size_t>(std::min<uint64_t>(count * 2ull, SIZE_MAX))),
                           kMaxCellText);
  }
  bool bad() const { return bad_; }

 private:
  // Little-endian: going from the last byte down, the bytes 34 12 give 0x12 and then 0x1234.
  static uint64_t le(std::string_view bytes) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[i]);
    return value;
  }
  // Hands out the next n bytes. A failed read returns zeros instead, enough for the widest fixed
  // field (8 bytes), and bad_ stays set, so later reads fail too even if bytes are left. Callers
  // can therefore read several fields and check bad() once at the end.
  std::string_view take(size_t n) {
    static constexpr char kZeros[8] = {};
    // at_ never passes the body's size, so the subtraction cannot wrap.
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
    ASSIGN_OR_RETURN(auto stream, package.open_member(*member), name);
    return Records(name, std::move(stream));
  }

  // The next record's type and body; false at the end of the part.
  Result<bool> next(uint32_t& type, std::string& body) {
    ASSIGN_OR_RETURN(auto first, byte());
    if (first < 0) return false;
    // The type takes one or two bytes, seven bits each, low bits first; the top bit of the first
    // says that a second follows. The bytes 9C 01 give 0x1C + 128 = 156, a sheet entry.
    type = static_cast<uint32_t>(first & 0x7F);
    if (first & 0x80) {
      ASSIGN_OR_RETURN(auto second, byte());
      if (second < 0) return damaged();
      type |= static_cast<uint32_t>(second & 0x7F) << 7;
    }
    uint32_t size = 0;
    // The size is coded the same way in up to four bytes, so it can reach 2^28 - 1. It is checked
    // against kMaxRecord before the body is resized, which keeps a damaged size from causing a
    // huge allocation.
    for (int i = 0; i < 4; ++i) {
      ASSIGN_OR_RETURN(auto b, byte());
      if (b < 0) return damaged();
      size |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    if (size > kMaxRecord) return damaged();
    body.resize(size);
    // A body may straddle buffer refills, so it is copied in pieces. A buffer still empty after a
    // successful fill() means that the part ended inside the record.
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

  // Overwrites the whole buffer, so it may be called only once at_ has reached end_. Zero bytes
  // read is success and leaves end_ at 0, the mark for the end of the part; a failed read leaves
  // its error in error_ for the caller to return.
  bool fill() {
    auto n = stream_.read(buffer_.data(), buffer_.size());
    if (!n) {
      error_ = n.error().context(name_);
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
    // The cast keeps bytes from 0x80 up positive where char is signed, so 0xFF comes out as 255
    // and not as the -1 that marks the end.
    return static_cast<uint8_t>(buffer_[at_++]);
  }

  std::string name_;
  indexer::ZipMemberStream stream_;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  std::optional<Error> error_;
};

// A code that is no known cell error gives an empty cell.
CellValue error_value(uint8_t code) {
  if (auto error = cell_error_of_code(code)) return *error;
  return EmptyCell{};
}

class XlsbReader final : public PackageWorkbook {
 public:
  explicit XlsbReader(indexer::ZipReader package) : PackageWorkbook(std::move(package), "bin") {}

 private:
  Result<WorkbookEntries> read_workbook(const std::string& part) override {
    ASSIGN_OR_RETURN(auto records, Records::open(package(), part));
    WorkbookEntries entries;
    uint32_t type = 0;
    std::string body;
    for (;;) {
      ASSIGN_OR_RETURN(auto more, records.next(type, body));
      if (!more) break;
      Fields fields(body);
      if (type == record::kWorkbookProperties) {
        // Only the lowest bit of the flags selects the 1904 date system.
        entries.date_1904 = (fields.u32() & 1) != 0;
      } else if (type == record::kSheet) {
        (void)fields.u32(), (void)fields.u32();
        // The record holds the relationship id before the name, the reverse of the order in Sheet,
        // so both are read into locals first.
        std::string id = fields.wide_string();
        std::string name = fields.wide_string();
        // One unreadable entry fails the whole workbook, as dropping it would shift the positions
        // by which sheets are addressed.
        if (fields.bad()) return fail("damaged sheet list");
        entries.sheets.push_back({std::move(name), std::move(id)});
      }
    }
    return entries;
  }

  // A damaged styles part leaves every number a number.
  std::optional<DateStyles> read_styles(const std::string& part) override {
    auto records = Records::open(package(), part);
    if (!records) return std::nullopt;
    DateStyles styles;
    // The same format records also occur outside the cell formats section. A cell's style number
    // is a position within that section alone, so counting the others would shift every style.
    bool in_cell_formats = false;
    uint32_t type = 0;
    std::string body;
    for (;;) {
      auto more = records->next(type, body);
      if (!more) return std::nullopt;
      if (!*more) return styles;
      Fields fields(body);
      if (type == record::kFormat) {
        // Read ahead of the call below, since the order in which a call's arguments are evaluated
        // is not fixed and the id must be taken before the string.
        const uint32_t id = fields.u16();
        styles.add_number_format(id, fields.wide_string());
      } else if (type == record::kBeginCellFormats) {
        in_cell_formats = true;
      } else if (type == record::kEndCellFormats) {
        in_cell_formats = false;
      } else if (type == record::kCellFormat && in_cell_formats) {
        (void)fields.u16();
        styles.add_cell_format(fields.u16());
      }
    }
  }

  // Cell records carry a column but no row, so each one belongs to the latest row header. Reading
  // ends at the end of the sheet data or of the part, whichever comes first.
  Status read_sheet(const std::string& part, CellSink& sink) override {
    ASSIGN_OR_RETURN(auto records, Records::open(package(), part));
    uint32_t type = 0, row = 0;
    std::string body;
    for (;;) {
      ASSIGN_OR_RETURN(auto more, records.next(type, body));
      if (!more || type == record::kEndSheetData) return {};
      Fields fields(body);
      if (type == record::kRowHeader) {
        row = fields.u32();
        continue;
      }
      if (type > record::kFormulaError && type != record::kCellRichString) continue;
      const uint32_t col = fields.u32();
      // The style is the low 24 bits; 0x01000005 means style 5.
      const uint32_t style = fields.u32() & 0xFFFFFF;
      CellValue value = cell_value(type, style, fields);
      // A cell whose body is too short is dropped, and reading goes on, because the next record's
      // start depends on the record size and not on the fields read.
      if (!fields.bad()) sink.add(row, col, std::move(value));
    }
  }

  // Expects the column and style to have been read already, leaving `fields` at the value.
  // Anything after the value is left unread.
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
        // Only the index is kept here; read_cells() swaps it for the text after the sheet has been
        // read.
        return SharedStringIndex{fields.u32()};
      default:
        return EmptyCell{};
    }
  }

  // Walks the items once, in step with `wanted`, which must be ascending and free of duplicates.
  // For {2, 5}, items 0 and 1 are passed over, item 2 fills texts[0], item 5 fills texts[1], and
  // the loop stops there. With {2, 2} the second entry would never match and would block those
  // after it. Indexes past the last item keep their empty text.
  Result<std::vector<std::string>> read_strings(const std::string& part,
                                                const std::vector<uint32_t>& wanted) override {
    std::vector<std::string> texts(wanted.size());
    ASSIGN_OR_RETURN(auto records, Records::open(package(), part));
    uint32_t type = 0, index = 0;
    size_t next = 0;
    std::string body;
    while (next < wanted.size()) {
      ASSIGN_OR_RETURN(auto more, records.next(type, body));
      if (!more) break;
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
};

}  // namespace

Result<std::unique_ptr<SpreadsheetReader>> open_xlsb(const std::string& path) {
  return open_package_workbook<XlsbReader>(path);
}

}  // namespace kendrivel::preview
