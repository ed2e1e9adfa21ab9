/*
 * Reads the S3 replies for listings, bulk deletes and errors, and writes the bulk delete request.
 * The three parsers share walk_elements, which first drops references the XML reader would refuse
 * and then calls a handler at the end of each element with its path and text. The handlers collect
 * fields into a current record and store it when the enclosing element closes, so the order of the
 * fields inside a record does not matter. If the reader reports an error, what was collected so
 * far is thrown away. The date functions at the end turn listed timestamps into Unix seconds.
 */
#include "network/s3_xml.h"

#include <algorithm>
#include <functional>

#include <spdlog/spdlog.h>

#include "net/url.h"
#include "network/connector.h"
#include "network/xml_pull_reader.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/xml_entity.h"

namespace kendrivel::network {

namespace {

using Kind = NetworkErrorKind;

// The names of the open elements, the closing one last, and its own text.
using ElementHandler = std::function<void(const std::vector<std::string>& open, std::string text)>;

// The document without the references that resolve to nothing (nbsp, "#0"): a reference
// contributes its replacement or nothing, where the XML reader would refuse the whole reply.
// CDATA sections and comments are left as they are, since "&" means itself there. Answers none
// when there is nothing to drop.
std::optional<std::string> without_unresolvable_references(std::string_view text) {
  static constexpr size_t kLongestName = 64;
  // Stays empty until the first reference is dropped, so a usual reply is not copied. From
  // "a&nbsp;b" the loop appends "a", sets copied to 7, and the final append adds "b".
  std::optional<std::string> out;
  size_t copied = 0;
  for (size_t at = 0; (at = text.find_first_of("&<", at)) != text.npos;) {
    if (text[at] == '<') {
      std::string_view close = text.substr(at).starts_with("<![CDATA[") ? "]]>"
                               : text.substr(at).starts_with("<!--")    ? "-->"
                                                                        : "";
      if (close.empty()) {
        ++at;
        continue;
      }
      const size_t end = text.find(close, at);
      // An unterminated section ends the scan; the rest of the text is kept as it is, for the
      // reader to judge.
      if (end == text.npos) break;
      at = end + close.size();
      continue;
    }
    const size_t semicolon = text.find(';', at);
    // A lone "&" with no ";" close by is left in place. The limit keeps a ";" far down the
    // document from being taken as its end.
    if (semicolon == text.npos || semicolon - at > kLongestName) {
      ++at;
      continue;
    }
    const std::string_view name = text.substr(at + 1, semicolon - at - 1);
    // Text with a space, "<" or another "&" in it is not a reference name. Moving on by one
    // character lets a real reference inside that stretch still be found.
    if (name.find_first_of("&< \t\r\n") != name.npos || resolve_xml_entity(name)) {
      ++at;
      continue;
    }
    if (!out) out.emplace();
    out->append(text, copied, at - copied);
    copied = semicolon + 1;
    at = semicolon + 1;
  }
  if (out) out->append(text, copied);
  return out;
}

// Walks the document, calling the handler at every element's end; the reader's error, if any.
std::optional<std::string> walk_elements(std::string_view text, const ElementHandler& handler) {
  const std::optional<std::string> cleaned = without_unresolvable_references(text);
  // The reader is given a view, so the cleaned string is declared before it and lives until the
  // walk is over.
  PullReader reader(cleaned ? std::string_view(*cleaned) : text);
  // The two vectors grow and shrink together: the last text belongs to the last open name. Text is
  // added to the innermost element only, so a parent never receives the text of its children.
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (;;) {
    int step = reader.next();
    if (step == 0) return std::nullopt;
    if (step < 0) return reader.error();
    switch (reader.type()) {
      case XML_READER_TYPE_ELEMENT:
        names.emplace_back(reader.local_name());
        texts.emplace_back();
        // The reader reports no end event for an element written as <Key/>, so the handler is
        // called and the entry removed right here. Without this the name would stay open and shift
        // the parent of all that follows.
        if (reader.is_empty()) {
          handler(names, {});
          names.pop_back();
          texts.pop_back();
        }
        break;
      case XML_READER_TYPE_END_ELEMENT:
        if (names.empty()) return reader.error();
        handler(names, std::move(texts.back()));
        names.pop_back();
        texts.pop_back();
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_WHITESPACE:
      // Whitespace counts as text, so a key made up of spaces alone keeps them.
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        if (!texts.empty()) texts.back() += reader.value();
        break;
      default:
        break;
    }
  }
}

// Whether the closing element is `name` directly inside `parent`.
bool closes(const std::vector<std::string>& open, std::string_view name,
            std::string_view parent) {
  // Checking the parent keeps equal names apart: the Prefix right under ListBucketResult repeats
  // the request and must not be taken for one inside CommonPrefixes.
  return open.size() >= 2 && open.back() == name && open[open.size() - 2] == parent;
}

std::unexpected<Error> malformed(const std::string& error) {
  return network_fail(Kind::kOther, "Malformed S3 XML: {}", error);
}

// XML 1.0's Char production.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// S3's URL encoding of listed names writes a space as "+" and a "+" as "%2B", as HTML forms do.
std::string decode_listed_name(std::string_view encoded) {
  std::string spaced(encoded);
  // The "+" signs must go before the percent decoding: "a+b%2Bc" becomes "a b%2Bc" and then "a
  // b+c". The other way round, the literal plus would turn into a space as well.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return net::percent_decode(spaced);
}

}  // namespace

Json object_summary_to_json(const ObjectSummary& object) {
  Json json = Json::object();
  json["key"] = object.key;
  json["size"] = object.size ? Json(*object.size) : Json(nullptr);
  json["modified_at"] = object.modified_at ? Json(*object.modified_at) : Json(nullptr);
  return json;
}

Result<ListPage> parse_list_bucket_result(std::string_view text) {
  ListPage page;
  bool url_encoded = false;
  ObjectSummary current;
  std::optional<std::string> unreadable_size;  // of the current object
  auto error = walk_elements(text, [&](const std::vector<std::string>& open, std::string value) {
    if (closes(open, "Key", "Contents")) {
      current.key = std::move(value);
    } else if (closes(open, "Size", "Contents")) {
      current.size = parse_listed_size(value);
      // The warning waits until Contents closes, because Size may come before Key and the message
      // names the key.
      if (!current.size) unreadable_size = std::move(value);
    } else if (closes(open, "LastModified", "Contents")) {
      current.modified_at = parse_iso8601_utc(trim_unicode_space(value));
    } else if (open.back() == "Contents") {
      if (unreadable_size) {
        spdlog::warn("s3: the size {} of {} cannot be read; it is unknown",
                     Json(*unreadable_size).dump(), Json(lossy_utf8(current.key)).dump());
      }
      page.objects.push_back(std::move(current));
      // A moved-from optional still holds a value, so without this reset an object lacking a Size
      // would take over the size of the one before it.
      current = {};
      unreadable_size.reset();
    } else if (closes(open, "Prefix", "CommonPrefixes")) {
      page.common_prefixes.push_back(std::move(value));
    } else if (closes(open, "NextContinuationToken", "ListBucketResult")) {
      page.next_continuation_token = std::move(value);
    } else if (closes(open, "IsTruncated", "ListBucketResult")) {
      page.is_truncated = trim_unicode_space(value) == "true";
    } else if (closes(open, "EncodingType", "ListBucketResult")) {
      url_encoded = trim_unicode_space(value) == "url";
    }
  });
  if (error) return malformed(*error);
  // Only a reply that says so is encoded: a store that ignores encoding-type sends keys as they
  // are, and a "%" in them is then a "%".
  if (url_encoded) {
    for (ObjectSummary& object : page.objects) object.key = decode_listed_name(object.key);
    for (std::string& prefix : page.common_prefixes) prefix = decode_listed_name(prefix);
  }
  return page;
}

// Returns one entry per Error in the reply. A reply that lists none gives an empty vector, which
// is a success.
Result<std::vector<DeleteError>> parse_delete_result(std::string_view text) {
  std::vector<DeleteError> errors;
  DeleteError current;
  auto error = walk_elements(text, [&](const std::vector<std::string>& open, std::string value) {
    if (closes(open, "Key", "Error")) {
      current.key = std::move(value);
    } else if (closes(open, "Code", "Error")) {
      current.code = std::move(value);
    } else if (closes(open, "Message", "Error")) {
      current.message = std::move(value);
    } else if (closes(open, "Error", "DeleteResult")) {
      errors.push_back(std::move(current));
      current = {};
    }
  });
  if (error) return malformed(*error);
  return errors;
}

std::optional<S3ErrorBody> parse_s3_error_body(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<std::string> code;
  std::string message;
  auto error = walk_elements(text, [&](const std::vector<std::string>& open, std::string value) {
    if (closes(open, "Code", "Error")) code = std::move(value);
    if (closes(open, "Message", "Error")) message = std::move(value);
  });
  // A document that breaks off after its Code still counts as unreadable. The optional tells a
  // missing Code from an empty one, and only the missing one is refused.
  if (error || !code) return std::nullopt;
  return S3ErrorBody{std::move(*code), std::move(message)};
}

bool xml_can_carry(std::string_view key) {
  for (size_t i = 0; i < key.size();) {
    Utf8Char c = decode_utf8_char(key, i);
    if (!c.valid || !is_xml_char(c.code_point)) return false;
    i += c.length;
  }
  return true;
}

// Produces the whole document or an error: one key that cannot be carried refuses the entire
// batch, so xml_can_carry can be used to sort such keys out beforehand. An "a&b" with a line feed
// after it is written as "a&amp;b&#10;".
Result<std::string> build_delete_body(const std::vector<std::string>& keys) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Delete>";
  for (const std::string& key : keys) {
    body += "<Object><Key>";
    for (size_t i = 0; i < key.size();) {
      Utf8Char c = decode_utf8_char(key, i);
      if (!c.valid || !is_xml_char(c.code_point)) {
        return network_fail(Kind::kOther,
                            "The object key cannot be sent in a delete request (it holds a "
                            "character XML cannot carry): {}",
                            lossy_utf8(key));
      }
      switch (c.code_point) {
        case '&': body += "&amp;"; break;
        case '<': body += "&lt;"; break;
        case '>': body += "&gt;"; break;
        case '\'': body += "&apos;"; break;
        case '"': body += "&quot;"; break;
        case '\r': body += "&#13;"; break;
        case '\n': body += "&#10;"; break;
        case '\t': body += "&#9;"; break;
        // Copies the original bytes of the character, so a multi-byte one passes through
        // unchanged.
        default: body.append(key, i, c.length);
      }
      i += c.length;
    }
    body += "</Key></Object>";
  }
  // In quiet mode S3 reports only the keys it failed to delete, which is what parse_delete_result
  // collects.
  body += "<Quiet>true</Quiet></Delete>";
  return body;
}

// The inverse of format_amz_date's calendar steps. It checks no ranges, so the caller must pass a
// month from 1 to 12. For 1 May 2024, era is 5, day_of_year 61 and day_of_era 8827, which makes
// 19844 days.
int64_t unix_seconds_from_civil(int64_t year, int64_t month, int64_t day, int64_t hour,
                                int64_t minute, int64_t second) {
  year -= month <= 2 ? 1 : 0;
  // Division rounds toward zero, so negative years are shifted by 399 to round down: year -1
  // belongs to era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t month_index = month > 2 ? month - 3 : month + 9;
  const int64_t day_of_year = (153 * month_index + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const int64_t days = era * 146097 + day_of_era - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<int64_t> parse_iso8601_utc(std::string_view text) {
  size_t t = text.find('T');
  if (t == text.npos || t + 1 == text.size()) return std::nullopt;
  std::string_view date = text.substr(0, t);
  std::string_view time = text.substr(t + 1);
  // Yields one entry per piece, with an empty one where the number cannot be read. A wrong number
  // of separators therefore shows up as a size other than 3.
  auto fields = [](std::string_view part, char separator) {
    std::vector<std::optional<int64_t>> out;
    for (size_t start = 0;;) {
      size_t end = part.find(separator, start);
      out.push_back(parse_decimal<int64_t>(
          part.substr(start, end == part.npos ? part.npos : end - start)));
      if (end == part.npos) return out;
      start = end + 1;
    }
  };
  auto ymd = fields(date, '-');
  if (ymd.size() != 3 || !ymd[0] || !ymd[1] || !ymd[2]) return std::nullopt;
  if (*ymd[1] < 1 || *ymd[1] > 12 || *ymd[2] < 1 || *ymd[2] > 31) return std::nullopt;
  // The zone must be taken off before the fraction is cut, because cutting at the "." would remove
  // the zone with it and leave nothing to check. Any offset other than zero is refused, not
  // converted.
  if (time.ends_with('Z')) {
    time.remove_suffix(1);
  } else if (time.ends_with("+00:00")) {
    time.remove_suffix(6);
  } else {
    return std::nullopt;
  }
  time = time.substr(0, time.find('.'));
  auto hms = fields(time, ':');
  if (hms.size() != 3 || !hms[0] || !hms[1] || !hms[2]) return std::nullopt;
  // A second of 60 is let through for leap seconds and counts as the first second of the next
  // minute.
  if (*hms[0] < 0 || *hms[0] >= 24 || *hms[1] < 0 || *hms[1] >= 60 || *hms[2] < 0 ||
      *hms[2] >= 61) {
    return std::nullopt;
  }
  return unix_seconds_from_civil(*ymd[0], *ymd[1], *ymd[2], *hms[0], *hms[1], *hms[2]);
}

}  // namespace kendrivel::network
