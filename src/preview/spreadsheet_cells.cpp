/*
 * Turns cell values into display text and decodes the error and number forms that workbooks store.
 * cell_to_text visits the variant with TextOf, which leaves floats to float_text and serial dates
 * to date_time_text. The table kErrors serves both directions, from a sheet's error text to
 * CellError and from CellError to the displayed name.
 */
#include "preview/spreadsheet_cells.h"

#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace kendrivel::preview {

namespace {

// The order must match the enumerators of CellError: TextOf indexes this table by the enum's
// value, and parse_cell_error casts an index back. Entry 1, "#N/A", is kNa.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kErrors = {{
    {"#DIV/0!", "Div0"},
    {"#N/A", "NA"},
    {"#NAME?", "Name"},
    {"#NULL!", "Null"},
    {"#NUM!", "Num"},
    {"#REF!", "Ref"},
    {"#VALUE!", "Value"},
    {"#GETTING_DATA", "GettingData"},
}};

// The exact decimal value of a whole double, however large (2^62 has 19 digits, 1e20 has 21).
std::string whole_number_text(double value) {
  if (value == 0) return "0";
  // The bound lies just below 2^63 (about 9.22e18), so the cast cannot overflow.
  if (std::fabs(value) < 9.2e18) return fmt::format("{}", static_cast<int64_t>(value));
  return fmt::format("{:.0f}", value);
}

// The shortest text that reads back as `value`, written out without an exponent.
std::string float_text(double value) {
  // NaN and the infinities must go first: an infinity equals its own trunc() and would pass as a
  // whole number.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == std::trunc(value)) return whole_number_text(value);
  std::array<char, 64> buffer;
  // Without a precision, to_chars writes the shortest digits that round-trip. They fit well within
  // 64 bytes, so the error code is not needed.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  (void)ec;
  const std::string_view scientific(buffer.data(), end);
  const size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars does not accept a leading plus sign.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  std::string sign;
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The value is digits[0].digits[1..] × 10^exponent.
  const int point = exponent + 1;  // digits before the decimal point
  std::string text;
  // 0.00125 is 1.25e-03: digits "125" and point -2 give "0." + "00" + "125". 1234.5 is 1.2345e+03:
  // point 4 splits "12345" into "1234.5".
  if (point <= 0) {
    text = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    text = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    text = digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return sign + text;
}

std::optional<std::string> date_time_text(const SerialDateTime& date) {
  double v = date.serial;
  // 1462 days separate 1899-12-30 from 1904-01-01, so serial 0 of the 1904 system becomes
  // 1904-01-01.
  if (date.date_1904) v += 1462;
  // The 1900 system counts a 29 February 1900 that never was, as serial 60. Serials below it need
  // one more day from this epoch: serial 1 becomes 2, which is 1900-01-01.
  if (v < 60) v += 1;
  // Milliseconds since 1899-12-30, halves away from zero.
  const double millis = std::round(v * 86'400'000.0);
  // Years 1 to 9999 (what the pattern can show).
  constexpr double kLow = -693'593.0 * 86'400'000.0, kHigh = 2'958'465.0 * 86'400'000.0;
  // Has to come before the cast to int64_t, which is undefined for NaN and for values out of its
  // range.
  if (!std::isfinite(millis) || millis < kLow || millis >= kHigh) return std::nullopt;
  using namespace std::chrono;
  const sys_days epoch = year{1899} / December / 30;
  const auto moment = epoch + milliseconds(static_cast<int64_t>(millis));
  // floor rounds down for moments before 1970 too, where the count is negative, so the time of day
  // is never negative.
  const sys_days day = floor<days>(moment);
  const year_month_day ymd(day);
  const hh_mm_ss time(floor<seconds>(moment - day));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

struct TextOf {
  std::string operator()(const EmptyCell&) const { return {}; }
  std::string operator()(int64_t value) const { return fmt::format("{}", value); }
  std::string operator()(double value) const { return float_text(value); }
  std::string operator()(const std::string& value) const { return value; }
  std::string operator()(bool value) const { return value ? "TRUE" : "FALSE"; }
  std::string operator()(const SerialDateTime& value) const {
    // A serial outside the range that can be shown appears as its plain number.
    return date_time_text(value).value_or(float_text(value.serial));
  }
  std::string operator()(const DateTimeText& value) const { return value.iso; }
  std::string operator()(const DurationText& value) const { return value.iso; }
  std::string operator()(CellError error) const {
    return fmt::format("#{}", kErrors[static_cast<size_t>(error)].second);
  }
  std::string operator()(const SharedStringIndex&) const { return {}; }
};

}  // namespace

std::string cell_to_text(const CellValue& value) { return std::visit(TextOf{}, value); }

std::optional<CellError> parse_cell_error(std::string_view code) {
  for (size_t i = 0; i < kErrors.size(); ++i) {
    if (kErrors[i].first == code) return static_cast<CellError>(i);
  }
  return std::nullopt;
}

double rk_number(uint32_t rk) {
  // Bit 1 marks a signed 30-bit integer in the upper bits, and the shift keeps its sign. Otherwise
  // those bits are the top of a double whose other bits are zero. Bit 0 asks for a division by
  // 100: 4939 is 1234 << 2 with both flags set, hence 12.34.
  const double value = (rk & 2) ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                                : std::bit_cast<double>(uint64_t{rk & 0xFFFFFFFC} << 32);
  return (rk & 1) ? value / 100 : value;
}

std::optional<CellError> cell_error_of_code(uint8_t code) {
  switch (code) {
    // Zero is a real error code here, not the absence of an error.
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
      return std::nullopt;
  }
}

}  // namespace kendrivel::preview
