/*
 * Reads an RFC 3339 date-time by fixed character positions and gives it back as Unix seconds or as
 * normalized text. Both public functions start with parse_date_time, which checks the syntax and
 * ranges and fills a DateTime, so the steps after it work on valid fields only. The seconds come
 * from a day count plus the time of day, less the offset. The text form keeps the written clock
 * time and offset, and changes only the separator, the fraction and a zero offset.
 */
#include "util/rfc3339.h"

#include <algorithm>

#include <fmt/format.h>

namespace kendrivel {

namespace {

// Reads exactly `count` digits at `at`.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
  // A field that would run past the end gives none, so a successful read also proves that every
  // position before its end exists.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must already be within 1 to 12.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t year, int month, int day) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // March 1 is day 0 and January 1 is day 306: (153 * 10 + 2) / 5 + 1 - 1.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and day_of_era 135080, so
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::string_view fraction{};  // the digits after the point, as written
  char offset_sign = 'Z';       // 'Z', '+' or '-'
  int offset_hours = 0;
  int offset_minutes = 0;
};

// YYYY-MM-DD, "T", "t" or a blank, HH:MM:SS, an optional fraction, then Z or ±HH:MM.
std::optional<DateTime> parse_date_time(std::string_view text) {
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  // The digit checks come first: once the seconds are read, the text has at least 19 characters
  // and the separator indexes are in range.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  // The month is tested before days_in_month uses it. Second 60 is let through for leap seconds,
  // at any minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  DateTime parsed{.year = *year,
                  .month = *month,
                  .day = *day,
                  .hour = *hour,
                  .minute = *minute,
                  .second = *second};
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const size_t fraction_start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A point must be followed by at least one digit.
    if (at == fraction_start) return std::nullopt;
    // A view into the caller's text, valid only as long as that text is.
    parsed.fraction = text.substr(fraction_start, at - fraction_start);
  }
  if (at >= text.size()) return std::nullopt;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    auto offset_hours = digits(text, at + 1, 2);
    auto offset_minutes = digits(text, at + 4, 2);
    // Minutes read at `at + 4` prove that `at + 3` exists, so the colon test stays in bounds.
    if (!offset_hours || !offset_minutes || text[at + 3] != ':' || *offset_hours > 23 ||
        *offset_minutes > 59) {
      return std::nullopt;
    }
    parsed.offset_sign = text[at];
    parsed.offset_hours = *offset_hours;
    parsed.offset_minutes = *offset_minutes;
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the offset makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<int64_t> parse_rfc3339_unix_seconds(std::string_view text) {
  auto parsed = parse_date_time(text);
  if (!parsed) return std::nullopt;
  int64_t offset_seconds = (parsed->offset_hours * 60 + parsed->offset_minutes) * 60;
  if (parsed->offset_sign == '-') offset_seconds = -offset_seconds;
  // Second 60 simply adds up, so 23:59:60 equals 00:00:00 of the next day. A local time ahead of
  // UTC has its offset taken away: 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0.
  const int64_t local = days_from_civil(parsed->year, parsed->month, parsed->day) * 86400 +
                        parsed->hour * 3600 + parsed->minute * 60 + parsed->second;
  return local - offset_seconds;
}

std::optional<std::string> normalized_rfc3339(std::string_view text) {
  auto parsed = parse_date_time(text);
  if (!parsed) return std::nullopt;
  // Digits past the ninth are cut, not rounded, and then trailing zeros go: "1200" becomes "12",
  // and "000" becomes empty, which also drops the point.
  std::string_view fraction =
      parsed->fraction.substr(0, std::min<size_t>(parsed->fraction.size(), 9));
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  const bool utc =
      parsed->offset_sign == 'Z' || (parsed->offset_hours == 0 && parsed->offset_minutes == 0);
  const std::string offset = utc ? "Z"
                                 : fmt::format("{}{:02}:{:02}", parsed->offset_sign,
                                               parsed->offset_hours, parsed->offset_minutes);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{}", parsed->year, parsed->month,
                     parsed->day, parsed->hour, parsed->minute, parsed->second,
                     fraction.empty() ? "" : ".", fraction, offset);
}

}  // namespace kendrivel
