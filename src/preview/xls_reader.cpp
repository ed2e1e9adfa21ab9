// The xls reader (also xla): BIFF workbooks read through FreeXL, with the cells that FreeXL
// misreads taken from the BIFF8 workbook stream itself (booleans, errors, formula results, and
// dates and times as serial numbers). Where that stream cannot be read so (an older BIFF
// version), FreeXL's dates, date-times and times, which it hands back as text, are turned back
// into serial numbers so that they show like the dates of the other formats.
#include <freexl.h>

#include <charconv>
#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "preview/biff_cells.h"
#include "preview/compound_file.h"
#include "preview/size_guard.h"
#include "preview/spreadsheet_reader.h"

namespace kendrivel::preview {

namespace {

std::string freexl_error(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND:
      return "file not found";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
      return "not an xls workbook";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "no workbook stream in the file";
    case FREEXL_CRAFTED_FILE:
      return "the file is damaged beyond reading";
    default:
      return fmt::format("damaged xls workbook (FreeXL error {})", code);
  }
}

int number(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" as a serial number of the 1900 system.
std::optional<double> serial_of(std::string_view text) {
  double serial = 0;
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    using namespace std::chrono;
    const year_month_day date(year(number(text.substr(0, 4))),
                              month(static_cast<unsigned>(number(text.substr(5, 2)))),
                              day(static_cast<unsigned>(number(text.substr(8, 2)))));
    if (!date.ok()) return std::nullopt;
    serial = static_cast<double>((sys_days(date) - sys_days(year{1899} / December / 30)).count());
    if (serial < 61) serial -= 1;  // before the fictitious 29 February 1900
    text.remove_prefix(std::min<size_t>(11, text.size()));
  }
  if (text.size() >= 8 && text[2] == ':' && text[5] == ':') {
    serial += (number(text.substr(0, 2)) * 3600 + number(text.substr(3, 2)) * 60 +
               number(text.substr(6, 2))) /
              86'400.0;
  } else if (!text.empty()) {
    return std::nullopt;
  }
  return serial;
}

// The cells of the sheet that the workbook stream gives better than FreeXL, by row and column;
// none when the file is larger than a full parse reads, or not a BIFF8 workbook that can be
// read so. Memory follows the file's size: the file and its workbook stream are held.
std::vector<KeptCell> own_cells(const std::string& path, std::string_view sheet_name) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kFullSpreadsheetLimit) return {};
  std::string file(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(file.data(), size)) return {};
  auto stream = read_compound_stream(file, "Workbook");
  if (!stream) return {};
  auto cells = read_biff_cells(*stream, sheet_name);
  return cells ? std::move(*cells) : std::vector<KeptCell>{};
}

bool before(const KeptCell& cell, uint32_t row, uint32_t col) {
  return std::pair(cell.row, cell.col) < std::pair(row, col);
}

class XlsReader final : public SpreadsheetReader {
 public:
  static Result<std::unique_ptr<SpreadsheetReader>> open(const std::string& path) {
    const void* handle = nullptr;
    const int opened = freexl_open(path.c_str(), &handle);
    auto reader = std::unique_ptr<XlsReader>(new XlsReader(handle, path));
    if (opened != FREEXL_OK) return fail(freexl_error(opened));
    unsigned int count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) {
      return fail("cannot list the sheets");
    }
    for (unsigned short i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle, i, &name) != FREEXL_OK) {
        return fail("cannot list the sheets");
      }
      reader->names_.emplace_back(name ? name : "");
    }
    return reader;
  }
  ~XlsReader() override { freexl_close(handle_); }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Status read_cells(size_t sheet, CellSink& sink) override {
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (const int status =
            freexl_select_active_worksheet(handle_, static_cast<unsigned short>(sheet));
        status != FREEXL_OK) {
      return fail(freexl_error(status));
    }
    if (const int status = freexl_worksheet_dimensions(handle_, &rows, &cols);
        status != FREEXL_OK) {
      return fail(freexl_error(status));
    }
    // FreeXL's cells and the workbook stream's own, merged in document order.
    std::vector<KeptCell> own = own_cells(path_, names_.at(sheet));
    auto next = own.begin();
    for (unsigned int row = 0; row < rows; ++row) {
      for (unsigned short col = 0; col < cols; ++col) {
        for (; next != own.end() && before(*next, row, col); ++next) {
          sink.add(next->row, next->col, std::move(next->value));
        }
        if (next != own.end() && next->row == row && next->col == col) {
          sink.add(row, col, std::move(next->value));
          ++next;
          continue;
        }
        FreeXL_CellValue cell;
        if (const int status = freexl_get_cell_value(handle_, row, col, &cell);
            status != FREEXL_OK) {
          return fail(freexl_error(status));
        }
        sink.add(row, col, value_of(cell));
      }
    }
    for (; next != own.end(); ++next) sink.add(next->row, next->col, std::move(next->value));
    return {};
  }

 private:
  XlsReader(const void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  static CellValue value_of(const FreeXL_CellValue& cell) {
    switch (cell.type) {
      case FREEXL_CELL_INT:
        return int64_t{cell.value.int_value};
      case FREEXL_CELL_DOUBLE:
        return cell.value.double_value;
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT:
        return std::string(cell.value.text_value ? cell.value.text_value : "");
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
      case FREEXL_CELL_TIME: {
        const std::string_view text = cell.value.text_value ? cell.value.text_value : "";
        if (auto serial = serial_of(text)) return SerialDateTime{*serial, false};
        return std::string(text);
      }
      default:
        return EmptyCell{};
    }
  }

  const void* handle_;
  std::string path_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<SpreadsheetReader>> open_xls(const std::string& path) {
  return XlsReader::open(path);
}

}  // namespace kendrivel::preview
