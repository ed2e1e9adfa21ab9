/*
 * Judges failed remote calls and supplies the pauses for the loop in run_with_retry. A status or
 * an Error becomes a RetryVerdict; a Retry-After header is read as seconds or, through http_date,
 * as a date. The date readers share one cursor, `at`, which moves only past matched text, so a
 * form is read by calling them in its order. SleepingWaiter does the waiting between attempts.
 */
#include "net/retry_policy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <span>
#include <thread>

#include <spdlog/spdlog.h>

#include "net/redact.h"

namespace kendrivel::net {

namespace {

using std::chrono::seconds;

class SleepingWaiter final : public RetryWaiter {
 public:
  bool wait(std::chrono::milliseconds duration, const CancellationToken& cancel) override {
    // The token is a flag without a wake-up: the wait looks at it in short slices.
    constexpr std::chrono::milliseconds kSlice{50};
    const auto end = std::chrono::steady_clock::now() + duration;
    // The token is looked at before the clock, so a cancelled one answers false even when the
    // duration is zero or has just run out.
    while (!cancel.is_cancelled()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return true;
      // The last slice is cut to what is left: 120 ms is slept as about 50, 50 and 20.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, end - now));
    }
    return false;
  }
};

// Reads `count` decimal digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, size_t& at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool literal(std::string_view text, size_t& at, std::string_view expected) {
  // substr clamps at the text's end, so a text that is too short compares unequal. It would throw
  // for a start beyond the end, which `at` never reaches.
  if (text.substr(at, expected.size()) != expected) return false;
  at += expected.size();
  return true;
}

std::optional<int> month(std::string_view text, size_t& at) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < kMonths.size(); ++i) {
    // The index is the month as tm_mon counts it, from 0: "Nov" gives 10.
    if (literal(text, at, kMonths[i])) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool day_name(std::string_view text, size_t& at, bool long_form) {
  static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu",
                                                              "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 7> kLong = {
      "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  for (std::string_view name : long_form ? std::span<const std::string_view>(kLong)
                                         : std::span<const std::string_view>(kShort)) {
    if (literal(text, at, name)) return true;
  }
  return false;
}

// "08:49:37" into the record.
bool time_of_day(std::string_view text, size_t& at, std::tm& out) {
  auto hour = digits(text, at, 2);
  if (!hour || !literal(text, at, ":")) return false;
  auto minute = digits(text, at, 2);
  if (!minute || !literal(text, at, ":")) return false;
  auto second = digits(text, at, 2);
  // Second 60 is a leap second; timegm carries it into the next minute.
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return false;
  out.tm_hour = *hour;
  out.tm_min = *minute;
  out.tm_sec = *second;
  return true;
}

// The three forms of RFC 9110 section 5.6.7, as a time in UTC:
//   IMF-fixdate  "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850      "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit year within 50 years from now)
//   asctime      "Sun Nov  6 08:49:37 1994"
// In seconds since the epoch: a date centuries away is beyond a time_point's nanoseconds.
std::optional<int64_t> http_date(std::string_view text, std::chrono::system_clock::time_point now) {
  std::tm parts{};
  size_t at = 0;
  std::optional<int> day;
  std::optional<int> mon;
  std::optional<int> year;
  // For "Sunday, " the short name "Sun" matches but ", " then does not, which leaves `at` at 3;
  // hence each later form first sets it back to 0.
  if (day_name(text, at, false) && literal(text, at, ", ")) {
    day = digits(text, at, 2);
    if (!day || !literal(text, at, " ") || !(mon = month(text, at)) || !literal(text, at, " ")) {
      return std::nullopt;
    }
    year = digits(text, at, 4);
    if (!year || !literal(text, at, " ") || !time_of_day(text, at, parts) ||
        !literal(text, at, " GMT")) {
      return std::nullopt;
    }
  } else if (at = 0; day_name(text, at, true) && literal(text, at, ", ")) {
    day = digits(text, at, 2);
    if (!day || !literal(text, at, "-") || !(mon = month(text, at)) || !literal(text, at, "-")) {
      return std::nullopt;
    }
    auto short_year = digits(text, at, 2);
    if (!short_year || !literal(text, at, " ") || !time_of_day(text, at, parts) ||
        !literal(text, at, " GMT")) {
      return std::nullopt;
    }
    const std::time_t now_time = std::chrono::system_clock::to_time_t(now);
    std::tm now_parts{};
    gmtime_r(&now_time, &now_parts);
    const int this_year = now_parts.tm_year + 1900;
    // The two digits are first put in the current century: in 2024, "94" gives 2094, which is past
    // 2074 and becomes 1994, while "70" stays 2070.
    year = this_year - this_year % 100 + *short_year;
    if (*year > this_year + 50) *year -= 100;
  } else if (at = 0; day_name(text, at, false) && literal(text, at, " ")) {
    if (!(mon = month(text, at)) || !literal(text, at, " ")) return std::nullopt;
    // The space after the month is already taken, so a second one pads a one-digit day: "Nov  6"
    // reads one digit, "Nov 16" two.
    if (literal(text, at, " ")) {
      day = digits(text, at, 1);
    } else {
      day = digits(text, at, 2);
    }
    if (!day || !literal(text, at, " ") || !time_of_day(text, at, parts) ||
        !literal(text, at, " ")) {
      return std::nullopt;
    }
    year = digits(text, at, 4);
    if (!year) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (at != text.size() || *day < 1 || *day > 31) return std::nullopt;
  parts.tm_mday = *day;
  parts.tm_mon = *mon;
  parts.tm_year = *year - 1900;
  const std::time_t when = timegm(&parts);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return int64_t{when};
}

}  // namespace

RetryVerdict classify_http_status(int status, std::optional<seconds> retry_after) {
  switch (status) {
    case 408:
    case 500:
    case 502:
    case 504:
      return RetryVerdict::retry();
    case 429:
    case 503:
      // Only 429 and 503 pass the server's wait on; for the statuses above it is ignored and the
      // policy's own pause applies.
      return retry_after ? RetryVerdict::wait_then_retry(*retry_after) : RetryVerdict::retry();
    default:
      return RetryVerdict::final_answer();
  }
}

RetryVerdict retry_verdict(const Error& error) {
  if (const auto& remote = error.remote()) {
    // A remote failure decides by itself; the error's code counts only when there is none.
    if (remote->remedy != RemoteFailure::Remedy::kRetry) return RetryVerdict::final_answer();
    if (remote->retry_after) return RetryVerdict::wait_then_retry(*remote->retry_after);
    return RetryVerdict::retry();
  }
  switch (error.code()) {
    case ErrorCode::kUnavailable:       // refused, unreachable, no name
    case ErrorCode::kDeadlineExceeded:  // timed out or stalled
    case ErrorCode::kDataLoss:          // the connection broke under way
      return RetryVerdict::retry();
    default:
      return RetryVerdict::final_answer();
  }
}

// Anything beyond what a duration holds is as good as for ever; the policy's ceiling answers it.
constexpr uint64_t kForever = uint64_t{1} << 40;

std::optional<seconds> retry_after(const Headers& headers,
                                   std::chrono::system_clock::time_point now) {
  auto value = find_header(headers, "Retry-After");
  if (!value || value->empty()) return std::nullopt;
  std::string_view text = *value;
  // A "+" before the digits is not in the grammar, but said nothing else to anyone who sent it.
  if (std::string_view number = text.starts_with('+') ? text.substr(1) : text;
      !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos) {
    text = number;
    uint64_t count = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // The cap comes before the cast to a signed count: 2^63 would turn negative and slip under the
    // policy's longest_wait.
    return seconds(static_cast<seconds::rep>(std::min(count, kForever)));
  }
  auto when = http_date(text, now);
  if (!when) return std::nullopt;
  // The whole seconds until then, rounded up: the date less the whole seconds of now.
  const int64_t now_seconds = std::chrono::floor<seconds>(now.time_since_epoch()).count();
  // With now at 100.4 s and the date at 103 s this gives 3, so the repeat does not come early. A
  // past date gives 0, and run_with_retry then uses its own pause, the longer of the two.
  return seconds(std::clamp<int64_t>(*when - now_seconds, 0, kForever));
}

RetryWaiter& sleeping_waiter() {
  // One instance serves every caller: it has no fields, and a wait keeps its state in locals, so
  // threads can wait on it at the same time.
  static SleepingWaiter waiter;
  return waiter;
}

void log_transient_failure(std::string_view label, int attempt, std::string_view failure) {
  spdlog::warn("network op '{}' transient failure (attempt {}): {}", label, attempt,
               redact_urls(failure));
}

}  // namespace kendrivel::net
