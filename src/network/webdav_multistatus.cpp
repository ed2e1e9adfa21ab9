/*
 * Reads what a WebDAV server sends back: multistatus bodies, the hrefs and dates in them, and the
 * error bodies of refused requests. parse_multistatus drives a pull parser and feeds each node to
 * a MultistatusReader, which gathers one response at a time and keeps it only if a propstat with a
 * 2xx status came with it. href_to_relative_path then maps an href to a path below the source's
 * root, and parse_http_date turns an HTTP date into Unix seconds. The last two functions scan a
 * body only for a failed member or for one precondition. Elements are matched by local name, so
 * the namespace prefix a server picks does not matter.
 */
#include "network/webdav_multistatus.h"

#include <array>
#include <charconv>
#include <memory>

#include <spdlog/spdlog.h>

#include "network/connector.h"
#include "network/xml_pull_reader.h"
#include "util/text.h"
#include "util/event_sink.h"
#include "util/utf8.h"

namespace kendrivel::network {

namespace {

// Takes the first blank-separated token that is wholly a number from 100 to 599. In "HTTP/1.1 200
// OK" the token "HTTP/1.1" fails at its first letter and "200" is returned; a bare "200" works
// too.
std::optional<int> read_status_code(std::string_view text) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of(" \t\r\n", start);
    if (end == text.npos) end = text.size();
    std::string_view token = text.substr(start, end - start);
    unsigned value = 0;
    auto [stop, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The parse must stop at the token's end, or "200x" would pass as 200.
    if (!token.empty() && error == std::errc() && stop == token.data() + token.size() &&
        value >= 100 && value <= 599) {
      return static_cast<int>(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

enum class Capture { kNone, kHref, kLength, kModified, kEtag, kStatus };

// The values of one propstat, held back until its end because the status that decides whether they
// count usually follows them.
struct Propstat {
  std::string length_text;
  std::optional<uint64_t> content_length;
  std::optional<std::string> last_modified;
  std::string etag;
  bool collection = false;
  std::optional<int> status;
};

// The state of one pass over a multistatus body.
class MultistatusReader {
 public:
  // Opens a response or propstat, or chooses where the text that follows goes. It relies on end()
  // to close what it opens.
  void start(std::string_view name, bool empty) {
    // Handled before the check for empty elements, since a folder is normally marked by an empty
    // collection element. It counts only inside resourcetype, not where the name turns up
    // elsewhere.
    if (name == "collection") {
      if (in_resourcetype_) propstat_.collection = true;
      return;
    }
    // The parser reports no end for an empty element, so opening a capture here would let it
    // swallow the text of later elements.
    if (empty) return;
    if (name == "response") {
      current_ = MultistatusResponse{};
      accepted_ = false;
      propstat_ = {};
    } else if (name == "propstat") {
      propstat_ = {};
    } else if (name == "href") {
      capture_ = Capture::kHref;
    } else if (name == "getcontentlength") {
      capture_ = Capture::kLength;
    } else if (name == "getlastmodified") {
      capture_ = Capture::kModified;
    } else if (name == "getetag") {
      capture_ = Capture::kEtag;
    } else if (name == "status") {
      status_text_.clear();
      capture_ = Capture::kStatus;
    } else if (name == "resourcetype") {
      in_resourcetype_ = true;
    }
  }

  void text(std::string_view text) {
    switch (capture_) {
      case Capture::kHref:
        // Text is appended because one element's content can arrive in several pieces, for
        // instance around a comment; end() trims the joined result.
        if (current_) current_->href += text;
        break;
      case Capture::kLength:
        propstat_.length_text += text;
        break;
      case Capture::kModified:
        propstat_.last_modified = std::string(trim_unicode_space(text));
        break;
      case Capture::kEtag:
        propstat_.etag += text;
        break;
      case Capture::kStatus:
        status_text_ += text;
        break;
      case Capture::kNone:
        break;
    }
  }

  void end(std::string_view name) {
    if (name == "href") {
      if (current_) current_->href = std::string(trim_unicode_space(current_->href));
      capture_ = Capture::kNone;
    } else if (name == "status") {
      propstat_.status = read_status_code(status_text_);
      capture_ = Capture::kNone;
    } else if (name == "getcontentlength") {
      // Converted only here, when all digits have arrived. A text that cannot be read leaves the
      // size unknown and is kept for the warning at the end of the response.
      propstat_.content_length = parse_listed_size(propstat_.length_text);
      if (!propstat_.content_length) unreadable_length_ = std::move(propstat_.length_text);
      capture_ = Capture::kNone;
    } else if (name == "getetag" || name == "getlastmodified") {
      capture_ = Capture::kNone;
    } else if (name == "resourcetype") {
      in_resourcetype_ = false;
    } else if (name == "propstat") {
      end_propstat();
    } else if (name == "response") {
      // A response without an href, or without a 2xx propstat, is dropped: one that carries only a
      // 404 status gives no entry.
      if (current_ && accepted_ && !current_->href.empty()) {
        // The warning waits until now because the href and the folder mark may come after the
        // length. A folder's size is of no interest, so it is not reported.
        if (unreadable_length_ && !current_->is_collection) {
          spdlog::warn("webdav: the size {} of {} cannot be read; it is unknown",
                       Json(*unreadable_length_).dump(), Json(current_->href).dump());
        }
        responses_.push_back(std::move(*current_));
      }
      unreadable_length_.reset();
      current_.reset();
      accepted_ = false;
    }
  }

  // Moves the list out, so it is called once, after the last node.
  std::vector<MultistatusResponse> take() { return std::move(responses_); }

 private:
  // Merges a propstat into its response if its status is 2xx. Servers group properties by status:
  // with a length under 200 and an entity tag under 404, the length is taken and the tag is not. A
  // missing or unreadable status counts as a refusal.
  void end_propstat() {
    if (propstat_.status && *propstat_.status >= 200 && *propstat_.status <= 299) {
      accepted_ = true;
      if (current_) {
        // Each value is set only when this propstat has it, so a second accepted propstat adds to
        // the first and does not clear it.
        if (propstat_.collection) current_->is_collection = true;
        if (propstat_.content_length) current_->content_length = propstat_.content_length;
        if (propstat_.last_modified) current_->last_modified = propstat_.last_modified;
        std::string etag(trim_unicode_space(propstat_.etag));
        if (!etag.empty()) current_->etag = std::move(etag);
      }
    }
    // Cleared whether accepted or not, so nothing leaks into the next propstat.
    propstat_ = {};
  }

  std::optional<MultistatusResponse> current_;
  // Whether the current response has had a propstat with a 2xx status.
  bool accepted_ = false;
  Propstat propstat_;
  std::optional<std::string> unreadable_length_;  // of the current response
  std::string status_text_;
  bool in_resourcetype_ = false;
  Capture capture_ = Capture::kNone;
  std::vector<MultistatusResponse> responses_;
};

}  // namespace

// An empty or blank body is an empty list and not an error. A body that breaks off or is malformed
// fails as a whole, and the responses read up to then are discarded.
Result<std::vector<MultistatusResponse>> parse_multistatus(std::string_view body) {
  if (trim_unicode_space(body).empty()) return std::vector<MultistatusResponse>{};
  // Bytes that are not UTF-8 become U+FFFD rather than failing the whole reply.
  const std::string text = find_invalid_utf8(body) ? lossy_utf8(body) : std::string();
  // The reader works on a view, so `text` is declared before it and outlives it; it is empty when
  // the body was valid UTF-8 and is read as it came.
  PullReader reader(text.empty() ? body : text);
  MultistatusReader state;
  for (;;) {
    int read = reader.next();
    if (read == 0) break;
    if (read < 0) {
      return network_fail(NetworkErrorKind::kOther, "Malformed WebDAV multistatus response: {}",
                          reader.error());
    }
    switch (reader.type()) {
      case XML_READER_TYPE_ELEMENT:
        state.start(reader.local_name(), reader.is_empty());
        break;
      case XML_READER_TYPE_END_ELEMENT:
        state.end(reader.local_name());
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        state.text(reader.value());
        break;
      default:  // CDATA, comments, processing instructions, the document type
        break;
    }
  }
  return state.take();
}

// Hrefs may be full URLs or relative ones, so they are resolved against the request first. With
// the root path "/dav/", the href "/dav/My%20Docs/" gives "/My Docs", and the root itself gives an
// empty path.
HrefPath href_to_relative_path(const net::Url& root_url, const net::Url& request_url,
                               std::string_view href) {
  auto resolved = request_url.resolve(trim_unicode_space(href));
  // An href of another origin or outside the root gets the default HrefPath, not an entry. The
  // root path ends in "/", so "/dav2/x" does not pass as lying below "/dav/".
  if (!resolved || !resolved->same_origin(root_url)) return {};
  const std::string& path = resolved->path();
  const std::string& root_path = root_url.path();
  if (!path.starts_with(root_path)) return {};

  std::string relative;
  std::string_view rest = std::string_view(path).substr(root_path.size());
  for (size_t start = 0; start <= rest.size();) {
    size_t slash = rest.find('/', start);
    std::string_view piece = rest.substr(start, slash == rest.npos ? rest.npos : slash - start);
    if (!piece.empty()) {
      // Decoded piece by piece after the split: decoding the whole path first would turn an
      // encoded "%2F" into a separator and invent a folder.
      std::string decoded = net::percent_decode(piece);
      // A name that does not decode to UTF-8 keeps its percent-encoded spelling, so the result
      // remains valid text.
      if (find_invalid_utf8(decoded)) decoded = std::string(piece);
      // An encoded "/" or zero byte, or a whole "." or "..", names nothing a local disk can
      // hold under that name, and ".." would climb above the source's root.
      if (decoded.find_first_of(std::string_view("/\0", 2)) != decoded.npos || decoded == "." ||
          decoded == "..") {
        spdlog::warn(
            "webdav: skipping entry whose name holds '/', a zero byte, or is '.' or '..', and "
            "cannot be addressed unambiguously (href {})",
            Json(std::string(href)).dump());
        return {HrefPath::Outcome::kUnaddressable, {}};
      }
      relative += "/" + decoded;
    }
    if (slash == rest.npos) break;
    // After a trailing "/" this equals rest.size(), which the loop condition admits; the piece is
    // then empty and is skipped, as are those between doubled slashes.
    start = slash + 1;
  }
  return {HrefPath::Outcome::kPath, std::move(relative)};
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before. 1970-01-01 becomes year 1969 with era 4, year of era 369, day of year 306
  // and day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

// Exactly `count` ASCII digits, with no sign or blank; anything else, or a field past the end,
// gives no value.
std::optional<int> read_digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// Accepts only the fixed-length form with GMT, and only a date that exists and whose weekday
// agrees with it; otherwise the time is unknown. "Tue, 15 Apr 2025 10:00:00 GMT" is day 20193,
// giving 20193 * 86400 + 36000 = 1744711200.
std::optional<int64_t> parse_http_date(std::string_view text) {
  // Begins with Thursday because 1970-01-01, day 0, was one.
  static constexpr std::array<std::string_view, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                            "Mon", "Tue", "Wed"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  text = trim_unicode_space(text);
  // "Tue, 15 Apr 2025 10:00:00 GMT": 29 characters in fixed places.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  auto day = read_digits(text, 5, 2);
  auto year = read_digits(text, 12, 4);
  auto hour = read_digits(text, 17, 2);
  auto minute = read_digits(text, 20, 2);
  auto second = read_digits(text, 23, 2);
  size_t month = 0;
  while (month < kMonths.size() && kMonths[month] != text.substr(8, 3)) ++month;
  // A month not found must be turned away here, since `month` indexes kMonthDays below. Second 60
  // is let through for leap seconds and counts as the first second of the next minute.
  if (!day || !year || !hour || !minute || !second || month == kMonths.size() || *day < 1 ||
      *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  static constexpr std::array<int, 12> kMonthDays = {31, 29, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  // kMonthDays allows 29 days in February, so the 29th of a common year needs its own test.
  if (*day > kMonthDays[month] || (month == 1 && *day == 29 && !leap)) return std::nullopt;
  const int64_t days = days_from_civil(*year, static_cast<unsigned>(month + 1),
                                       static_cast<unsigned>(*day));
  // The remainder is made non-negative for dates before 1970. Day 20193 leaves 5, which is "Tue".
  if (kDays[static_cast<size_t>(((days % 7) + 7) % 7)] != text.substr(0, 3)) return std::nullopt;
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

// Finds the status that explains why a change failed on some member. A 424 only says that another
// member's failure got in the way, so it is returned only if no other failing status is found: 424
// followed by 423 gives 423.
std::optional<int> failed_member_status(std::string_view body) {
  PullReader reader(body);
  bool in_status = false;
  std::optional<int> dependency;
  // Malformed XML ends the scan like the end of the body does, and what was found up to then is
  // the answer.
  while (reader.next() == 1) {
    const int type = reader.type();
    if (type == XML_READER_TYPE_ELEMENT) {
      in_status = reader.local_name() == "status" && !reader.is_empty();
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      in_status = false;
    } else if (in_status && type == XML_READER_TYPE_TEXT) {
      const std::optional<int> status = read_status_code(reader.value());
      if (!status || (*status >= 200 && *status <= 299)) continue;
      if (*status != 424) return status;
      dependency = status;
    }
  }
  return dependency;
}

// Looks for the RFC 4918 precondition with which a server refuses a PROPFIND of infinite depth. A
// body that is not XML, such as an HTML error page, simply ends the scan if the parser rejects it,
// and the element seen before that point still counts.
bool has_finite_depth_precondition(std::string_view body) {
  PullReader reader(body);
  while (reader.next() == 1) {
    if (reader.type() == XML_READER_TYPE_ELEMENT &&
        reader.local_name() == "propfind-finite-depth") {
      return true;
    }
  }
  return false;
}

}  // namespace kendrivel::network
