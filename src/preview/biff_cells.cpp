#include "preview/biff_cells.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "preview/number_formats.h"
#include "preview/spreadsheet_reader.h"
#include "util/expected_macros.h"
#include "util/little_endian.h"
#include "util/utf8.h"

namespace kendrivel::preview {

namespace {

namespace record {
constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F,
                   kContinue = 0x003C, kBoundSheet = 0x0085, kMulRk = 0x00BD, kXf = 0x00E0,
                   kNumber = 0x0203, kBoolErr = 0x0205, kString = 0x0207, kRk = 0x027E,
                   kFormat = 0x041E, kBof = 0x0809, kSharedFormula = 0x04BC, kArray = 0x0221,
                   kTable = 0x0236;
}  // namespace record

constexpr uint16_t kBiff8 = 0x0600;

double f64(std::string_view bytes, size_t at) {
  return std::bit_cast<double>(uint64_t{read_u32le(bytes, at)} | uint64_t{read_u32le(bytes, at + 4)}
                                                                     << 32);
}

std::unexpected<Error> damaged() { return fail("damaged xls workbook stream"); }

// The records of the stream: a type and a size of two bytes each, then the body.
class Records {
 public:
  explicit Records(std::string_view stream) : stream_(stream) {}
  // The next record, or nothing at the end of the stream or at a record cut short.
  bool next(uint16_t& type, std::string_view& body) {
    if (stream_.size() - at_ < 4) return false;
    const uint16_t size = read_u16le(stream_, at_ + 2);
    if (stream_.size() - at_ - 4 < size) return false;
    type = read_u16le(stream_, at_);
    body = stream_.substr(at_ + 4, size);
    at_ += 4 + size;
    return true;
  }
  // The type of the next record, without reading it.
  std::optional<uint16_t> peek() const {
    if (stream_.size() - at_ < 4) return std::nullopt;
    return read_u16le(stream_, at_);
  }
  // The body of the next record when it continues the current one.
  std::optional<std::string_view> continuation() {
    if (peek() != record::kContinue) return std::nullopt;
    uint16_t type = 0;
    std::string_view body;
    if (!next(type, body)) return std::nullopt;
    return body;
  }
  bool seek(size_t at) {
    if (at > stream_.size()) return false;
    at_ = at;
    return true;
  }

 private:
  std::string_view stream_;
  size_t at_ = 0;
};

// `count` characters from `bytes` (after the flags byte), one byte each (Latin-1) or UTF-16LE
// as the flags say; when they run past the record, a continuing record takes over with a flags
// byte of its own. The text is held up to kMaxCellText bytes.
std::string characters(size_t count, uint8_t flags, std::string_view bytes, Records* more) {
  std::string units;
  for (;;) {
    const bool wide = flags & 1;
    const size_t n = std::min(count, bytes.size() / (wide ? 2 : 1));
    for (size_t i = 0; i < n; ++i) {
      units += wide ? bytes[2 * i] : bytes[i];
      units += wide ? bytes[2 * i + 1] : '\0';
    }
    count -= n;
    if (count == 0 || !more || units.size() > 2 * kMaxCellText) break;
    auto next = more->continuation();
    if (!next || next->empty()) break;
    flags = static_cast<uint8_t>((*next)[0]);
    bytes = next->substr(1);
  }
  return utf16le_to_utf8(units, kMaxCellText);
}

// A string of a record body at `at`: a count of `count_size` bytes, the flags, the characters.
std::string string_at(std::string_view body, size_t at, size_t count_size,
                      Records* more = nullptr) {
  if (body.size() < at + count_size + 1) return {};
  const size_t count = count_size == 1 ? static_cast<uint8_t>(body[at]) : read_u16le(body, at);
  const uint8_t flags = static_cast<uint8_t>(body[at + count_size]);
  return characters(count, flags, body.substr(at + count_size + 1), more);
}

struct Globals {
  DateStyles styles;
  bool date_1904 = false;
  std::optional<uint32_t> sheet_offset;
};

Result<Globals> read_globals(Records& records, std::string_view sheet_name) {
  Globals globals;
  uint16_t type = 0;
  std::string_view body;
  if (!records.next(type, body) || type != record::kBof || body.size() < 4) return damaged();
  if (read_u16le(body, 0) != kBiff8) return fail("not a BIFF8 workbook");
  while (records.next(type, body) && type != record::kEof) {
    if (type == record::kFilePass) return fail("encrypted workbook");
    if (type == record::kDateMode && body.size() >= 2) {
      globals.date_1904 = read_u16le(body, 0) == 1;
    } else if (type == record::kFormat && body.size() >= 2) {
      globals.styles.add_number_format(read_u16le(body, 0), string_at(body, 2, 2));
    } else if (type == record::kXf && body.size() >= 4) {
      globals.styles.add_cell_format(read_u16le(body, 2));
    } else if (type == record::kBoundSheet && body.size() >= 6 && !globals.sheet_offset &&
               string_at(body, 6, 1) == sheet_name) {
      globals.sheet_offset = read_u32le(body, 0);
    }
  }
  if (!globals.sheet_offset) return fail("no sheet {} in the workbook stream", sheet_name);
  return globals;
}

// The last result of a formula: a number unless its top two bytes are 0xFFFF, then a string (in
// the STRING record that follows), a boolean, an error or an empty string by its first byte.
std::optional<CellValue> formula_result(std::string_view result, uint32_t style,
                                        const Globals& globals, Records& records) {
  if (read_u16le(result, 6) != 0xFFFF)
    return globals.styles.number(f64(result, 0), style, globals.date_1904);
  switch (static_cast<uint8_t>(result[0])) {
    case 0: {
      // Shared, array and table formulas may come between the formula and its string.
      uint16_t type = 0;
      std::string_view body;
      for (auto next = records.peek(); next; next = records.peek()) {
        if (*next != record::kString && *next != record::kSharedFormula &&
            *next != record::kArray && *next != record::kTable) {
          return std::nullopt;
        }
        if (!records.next(type, body)) return std::nullopt;
        if (type == record::kString) return string_at(body, 0, 2, &records);
      }
      return std::nullopt;
    }
    case 1:
      return static_cast<uint8_t>(result[2]) != 0;
    case 2:
      if (auto error = cell_error_of_code(static_cast<uint8_t>(result[2]))) return *error;
      return std::nullopt;
    default:
      return std::nullopt;  // an empty string: no value
  }
}

}  // namespace

Result<std::vector<KeptCell>> read_biff_cells(std::string_view workbook_stream,
                                              std::string_view sheet_name) {
  Records records(workbook_stream);
  ASSIGN_OR_RETURN(const auto globals, read_globals(records, sheet_name));
  if (!records.seek(*globals.sheet_offset)) return damaged();
  uint16_t type = 0;
  std::string_view body;
  if (!records.next(type, body) || type != record::kBof) return damaged();

  std::vector<KeptCell> cells;
  // A plain number FreeXL reads well; one in a date or time style is kept as a serial number.
  const auto number = [&](uint32_t row, uint32_t col, uint16_t style, double value) {
    CellValue shown = globals.styles.number(value, style, globals.date_1904);
    if (std::holds_alternative<SerialDateTime>(shown)) cells.push_back({row, col, shown});
  };
  // Charts embedded in the sheet are substreams of their own, from a BOF to their EOF.
  for (int depth = 1; depth > 0 && records.next(type, body);) {
    if (type == record::kBof) ++depth;
    if (type == record::kEof) --depth;
    if (depth != 1 || body.size() < 6) continue;
    // Every cell record starts with its row, its column and its style.
    const uint32_t row = read_u16le(body, 0), col = read_u16le(body, 2);
    const uint16_t style = read_u16le(body, 4);
    if (type == record::kBoolErr && body.size() >= 8) {
      const uint8_t value = static_cast<uint8_t>(body[6]);
      if (body[7] == 0) {
        cells.push_back({row, col, value != 0});
      } else if (auto error = cell_error_of_code(value)) {
        cells.push_back({row, col, *error});
      }
    } else if (type == record::kFormula && body.size() >= 14) {
      if (auto value = formula_result(body.substr(6, 8), style, globals, records)) {
        cells.push_back({row, col, std::move(*value)});
      }
    } else if (type == record::kNumber && body.size() >= 14) {
      number(row, col, style, f64(body, 6));
    } else if (type == record::kRk && body.size() >= 10) {
      number(row, col, style, rk_number(read_u32le(body, 6)));
    } else if (type == record::kMulRk) {
      // After the first column: a style and an RK number per column, then the last column.
      for (size_t at = 4, c = col; at + 6 + 2 <= body.size(); at += 6, ++c) {
        number(row, static_cast<uint32_t>(c), read_u16le(body, at),
               rk_number(read_u32le(body, at + 2)));
      }
    }
  }
  std::stable_sort(cells.begin(), cells.end(), [](const KeptCell& a, const KeptCell& b) {
    return std::pair(a.row, a.col) < std::pair(b.row, b.col);
  });
  return cells;
}

}  // namespace kendrivel::preview
